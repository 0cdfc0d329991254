// The three face screens as widgets over a fake camera: each shows the permission panel
// with the right text when the camera cannot be used, and releases the camera however
// it is left.
#include "FaceFlowRig.h"

#include "Quillbox/Features/face/ui/DeletionFaceStageView.h"
#include "Quillbox/Features/face/ui/FaceEnrollmentView.h"
#include "Quillbox/Features/face/ui/FaceUnlockView.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Quillbox;
using namespace Quillbox::Testing;

namespace {

// The three screens under test. sheetName labels them in trace messages.
enum class Sheet { unlock, enrollment, deletionStage };

const char* sheetName(Sheet sheet)
{
    switch (sheet) {
    case Sheet::unlock:
        return "unlock";
    case Sheet::enrollment:
        return "enrollment";
    case Sheet::deletionStage:
        return "deletion stage";
    }
    // Never reached when the switch covers every enumerator.
    return "";
}

// Lets queued closes and deferred deletions run.
void settle()
{
    // Objects passed to deleteLater are not deleted by processEvents outside a running event loop,
    // so DeferredDelete events are sent explicitly. Three rounds let a close that queues further
    // work finish.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The rig supplies the fake camera source, authorization, clock and held analysis jobs. outcomes
// records every callback a screen fires, so a test can require that none fired.
class FaceSheetsTest : public ::testing::Test {
protected:
    FaceFlowRig rig;
    QStringList outcomes;

    // Opens a screen the way the application does; the deletion stage is shown in a host
    // window's layout.
    QPointer<QWidget> open(Sheet sheet)
    {
        switch (sheet) {
        case Sheet::unlock:
            // Unlock and enrollment open as parentless top-level sheets, and the unlock callback
            // is recorded as "unlocked".
            return FaceUnlockView::open(nullptr, rig.services(), [this] { outcomes << QStringLiteral("unlocked"); });
        case Sheet::enrollment:
            return FaceEnrollmentView::open(nullptr, rig.services());
        case Sheet::deletionStage: {
            m_host = std::make_unique<QWidget>();
            auto* layout = new QVBoxLayout(m_host.get());
            // The 2 shows on screen as "Attempt 2 of 3". The host is kept in m_host so TearDown
            // can destroy it first.
            auto* view = DeletionFaceStageView::create(2, stageCallbacks(), rig.services(), m_host.get());
            layout->addWidget(view);
            m_host->show();
            return view;
        }
        }
        return nullptr;
    }

    // Each callback appends its own prefix and the text it was given, so a recorded line tells
    // which way the stage was left.
    DeletionFaceStageController::Callbacks stageCallbacks()
    {
        DeletionFaceStageController::Callbacks callbacks;
        callbacks.onVerified = [this] { outcomes << QStringLiteral("verified"); };
        callbacks.onAttemptFailed = [this](const QString& t) { outcomes << QStringLiteral("failed: ") + t; };
        callbacks.onSkip = [this](const QString& t) { outcomes << QStringLiteral("skip: ") + t; };
        callbacks.onUseFallback = [this](const QString& t) { outcomes << QStringLiteral("fallback: ") + t; };
        return callbacks;
    }

    static QString shownCameraPage(QWidget* screen)
    {
        auto* area = screen->findChild<QStackedWidget*>(QStringLiteral("faceCameraArea"));
        // An empty string when the stack is absent, so a missing widget fails the comparison
        // instead of crashing.
        return area && area->currentWidget() ? area->currentWidget()->objectName() : QString();
    }
    static QString panelMessage(QWidget* screen)
    {
        auto* label = screen->findChild<QLabel*>(QStringLiteral("cameraPermissionMessage"));
        return label ? label->text() : QString();
    }
    static bool buttonShown(QWidget* screen, const char* name)
    {
        auto* button = screen->findChild<QPushButton*>(QLatin1String(name));
        // Visibility is judged relative to the screen, so it holds even though the screen's own
        // window state may differ.
        return button && button->isVisibleTo(screen);
    }

    // Destroy the host, which holds the deletion view, then queue every remaining top-level window
    // for deletion and settle. The loop tests call this by hand so each case starts with no
    // windows left.
    void TearDown() override
    {
        m_host.reset();
        for (QWidget* window : QApplication::topLevelWidgets())
            window->deleteLater();
        settle();
    }

    std::unique_ptr<QWidget> m_host;
};

TEST_F(FaceSheetsTest, ShowsThePanelWhenTheCameraCannotBeUsed)
{
    enum class Trouble { none, noCamera, denied, refusesAtStart, vanishes };
    struct Case {
        Trouble trouble;
        QString page;
        QString message;
    };
    const QString gone = QStringLiteral("The camera was disconnected.");
    const Case cases[] = {
        { Trouble::none, QStringLiteral("cameraPreview"), QString() },
        { Trouble::noCamera, QStringLiteral("cameraPermissionPanel"), QStringLiteral("No camera is available on this computer.") },
        { Trouble::denied, QStringLiteral("cameraPermissionPanel"),
          QStringLiteral("Camera access is required for face unlock. Enable it in System Settings.") },
        { Trouble::refusesAtStart, QStringLiteral("cameraPermissionPanel"), QStringLiteral("Device busy.") },
        { Trouble::vanishes, QStringLiteral("cameraPermissionPanel"), gone },
    };
    // Five camera situations for each of the three screens, 15 runs in all.
    for (Sheet sheet : { Sheet::unlock, Sheet::enrollment, Sheet::deletionStage }) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << sheetName(sheet) << ", case " << int(c.trouble));
            // A fresh source state for each case, so its flags and start/stop counters don't carry
            // over.
            rig.source = std::make_shared<FakeFrameSource::State>();
            rig.source->hasCamera = c.trouble != Trouble::noCamera;
            rig.authorization->access = c.trouble == Trouble::denied ? CameraAccess::denied : CameraAccess::authorized;
            if (c.trouble == Trouble::refusesAtStart)
                rig.source->failOnStart = std::make_pair(FrameSourceFailure::failed, QStringLiteral("Device busy."));
            outcomes.clear();

            QPointer<QWidget> screen = open(sheet);
            ASSERT_TRUE(screen);
            rig.source->deliverBlank();
            // The disconnect comes after a first frame, so the camera had really started.
            if (c.trouble == Trouble::vanishes)
                rig.source->fail(FrameSourceFailure::failed, gone);
            settle();

            EXPECT_EQ(shownCameraPage(screen), c.page);
            // The untroubled case has no message to check.
            if (!c.message.isEmpty()) {
                EXPECT_EQ(panelMessage(screen), c.message);
            }
            // Every trouble leaves the camera released, and only the untroubled case keeps it
            // running.
            EXPECT_EQ(rig.source->active, c.trouble == Trouble::none);
            if (sheet == Sheet::deletionStage) {
                // The way on is offered at once, with no time-out to wait for.
                const bool offered = c.trouble != Trouble::none;
                // With the camera unusable, the deletion stage offers its two exits at once.
                EXPECT_EQ(buttonShown(screen, "continueWithTouchIdButton"), offered);
                EXPECT_EQ(buttonShown(screen, "useRecoveryPhraseButton"), offered);
            }
            if (sheet == Sheet::unlock) {
                // Scanning again is disabled while the camera cannot be used.
                EXPECT_EQ(screen->findChild<QPushButton*>(QStringLiteral("scanAgainButton"))->isEnabled(), c.trouble == Trouble::none);
            }
            // Camera trouble alone must never trigger an outcome callback.
            EXPECT_TRUE(outcomes.isEmpty()) << outcomes.join(QLatin1Char('\n')).toStdString();
            TearDown();
        }
    }
}

TEST_F(FaceSheetsTest, EveryWayOutOfASheetReleasesTheCamera)
{
    enum class Way { escape, closeButton, cancel, usePassword };
    struct Case {
        Sheet sheet;
        Way way;
    };
    // Unlock additionally has usePassword. The deletion stage is left through its own buttons,
    // tested below.
    const Case cases[] = {
        { Sheet::unlock, Way::escape },      { Sheet::unlock, Way::closeButton },     { Sheet::unlock, Way::cancel },
        { Sheet::unlock, Way::usePassword }, { Sheet::enrollment, Way::escape },      { Sheet::enrollment, Way::closeButton },
        { Sheet::enrollment, Way::cancel },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << sheetName(c.sheet) << ", way " << int(c.way));
        rig.source = std::make_shared<FakeFrameSource::State>();
        QPointer<QWidget> sheet = open(c.sheet);
        ASSERT_TRUE(sheet);
        // The sheet must have started the camera before it is left, or the release would prove
        // nothing.
        ASSERT_TRUE(rig.source->deliverBlank());
        ASSERT_TRUE(rig.source->active);
        switch (c.way) {
        case Way::escape:
            QTest::keyClick(sheet, Qt::Key_Escape);
            break;
        case Way::closeButton:
            sheet->close();
            break;
        case Way::cancel:
            sheet->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
            break;
        case Way::usePassword:
            sheet->findChild<QPushButton*>(QStringLiteral("usePasswordButton"))->click();
            break;
        }
        // Released at once, before the sheet has even gone.
        EXPECT_FALSE(rig.source->active);
        // Exactly one stop: every way out releases the camera once and no more.
        EXPECT_EQ(rig.source->stops, 1);
        settle();
        // The QPointer becomes null once the widget is deleted.
        EXPECT_TRUE(sheet.isNull()) << "the sheet deletes itself when closed";
        // Leaving never restarts the camera.
        EXPECT_EQ(rig.source->starts, 1);
        EXPECT_TRUE(outcomes.isEmpty());
    }
}

TEST_F(FaceSheetsTest, SheetClosingWithAnAnalysisRunningDropsItsResult)
{
    QPointer<QWidget> sheet = open(Sheet::unlock);
    ASSERT_TRUE(rig.source->deliverBlank());
    // The rig holds analysis jobs until runAnalyses, which stands in for work still in flight on
    // the analysis thread.
    ASSERT_EQ(rig.analysisJobs.size(), 1u); // the analysis is "running" on its thread
    sheet->close();
    settle();
    EXPECT_TRUE(sheet.isNull());
    EXPECT_FALSE(rig.source->active);
    // The result of that held job must not reach the unlock callback once the sheet is gone.
    rig.runAnalyses(); // finishes after the sheet has gone: nothing to deliver it to
    EXPECT_TRUE(outcomes.isEmpty());
}

TEST_F(FaceSheetsTest, DeletionStageLeavesWithItsButtonsAndReleasesTheCamera)
{
    struct Case {
        const char* button;
        QString outcome;
    };
    const Case cases[] = {
        { "continueWithTouchIdButton", QStringLiteral("skip: The camera is unavailable. Continuing with fingerprint.") },
        { "useRecoveryPhraseButton", QStringLiteral("fallback: Face verification is unavailable. The recovery phrase is required.") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        rig.source = std::make_shared<FakeFrameSource::State>();
        outcomes.clear();
        QPointer<QWidget> view = open(Sheet::deletionStage);
        ASSERT_TRUE(rig.source->deliverBlank());
        // The failure after a first frame brings up the panel with both buttons.
        rig.source->fail(FrameSourceFailure::failed, QStringLiteral("The camera was disconnected."));
        settle();
        auto* button = view->findChild<QPushButton*>(QLatin1String(c.button));
        ASSERT_TRUE(button && button->isVisibleTo(view));
        button->click();
        // One click reports exactly its outcome and releases the camera synchronously.
        EXPECT_EQ(outcomes, QStringList { c.outcome });
        EXPECT_FALSE(rig.source->active);
        // A second click cannot report a second outcome.
        button->click();
        EXPECT_EQ(outcomes.size(), 1);
        TearDown();
    }
}

TEST_F(FaceSheetsTest, HostLeavingTheDeletionStageReleasesTheCameraAndSilencesIt)
{
    // The host owns the attempt and puts the panel in its own layout.
    auto stage = std::make_unique<DeletionFaceStageController>(1, stageCallbacks(), rig.services());
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    // The controller lives in its own unique_ptr, so deleting the view leaves the stage object
    // alive to be ticked afterwards.
    QPointer<DeletionFaceStageView> view = new DeletionFaceStageView(*stage, &host);
    layout->addWidget(view);
    host.show();
    // begin() starts the attempt, and with it the camera, before any frame arrives.
    stage->begin();
    ASSERT_TRUE(rig.source->deliverBlank());
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("faceStageAttempt"))->text(), QStringLiteral("Attempt 1 of 3"));
    EXPECT_EQ(shownCameraPage(view), QStringLiteral("cameraPreview"));

    // Deleting the view alone must release the camera, without any call on the controller.
    delete view;
    EXPECT_FALSE(rig.source->active);
    EXPECT_EQ(rig.source->stops, 1);
    // Past the attempt's limit: the stage that was left reports nothing.
    rig.advance(25);
    stage->tick();
    rig.runAnalyses();
    EXPECT_TRUE(outcomes.isEmpty());
    EXPECT_TRUE(stage->finished());
}

TEST_F(FaceSheetsTest, DeletionStageShowsTheBlinkPromptInItsPanel)
{
    QPointer<QWidget> view = open(Sheet::deletionStage);
    ASSERT_TRUE(rig.source->deliverBlank());
    // For the deletion stage, open() returns the DeletionFaceStageView it created.
    auto* stage = static_cast<DeletionFaceStageView*>(view.data())->stage();
    ASSERT_TRUE(stage);
    // requiredStreak usable frames, 0.1 apart, are what it takes to reach the blink prompt.
    for (int i = 0; i < DeletionFaceStageController::requiredStreak; ++i) {
        rig.advance(0.1);
        stage->handle(usableFrame(true));
    }
    EXPECT_TRUE(view->findChild<QLabel*>(QStringLiteral("blinkNowLabel"))->isVisibleTo(view));
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("faceStageStatus"))->text(), DeletionFaceStageController::blinkText);
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("faceStageStep"))->text(), QStringLiteral("Step 2 of 3 · Face verification"));
    // The attempt number is the 2 passed to create() in open().
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("faceStageAttempt"))->text(), QStringLiteral("Attempt 2 of 3"));
}

} // namespace
