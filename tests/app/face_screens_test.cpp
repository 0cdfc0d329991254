// The face sheets as the application opens them: from the lock screen's "Face Unlock"
// button and from the main window (toolbar, sidebar card, face-setup hand-over), over a
// fake camera. A lock, an unlock or the screen going away closes them and releases the
// camera.
#include "ShellFixture.h"
#include "face/FaceFlowRig.h"

#include "Quillbox/Features/app/screens/LockScreenController.h"
#include "Quillbox/Features/app/ui/FaceSheets.h"
#include "Quillbox/Features/app/ui/LockScreenView.h"
#include "Quillbox/Features/app/ui/MainWindowView.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace Quillbox;
using namespace Quillbox::Testing;

namespace {

// Each test starts from a created vault and a face model reported as available. Enrollment is read
// from the rig, and the face sheets are wired to the rig's services.
class FaceScreensTest : public ShellFixture {
protected:
    void SetUp() override
    {
        createVault();
        shell.isFaceModelAvailable = [] { return true; };
        // The lambda captures this, so the shell reads rig.enrolled each time it asks, not the
        // value it had during SetUp.
        shell.isFaceEnrolled = [this] { return rig.enrolled; };
        makeState();
        // This must come after makeState, because it dereferences state.
        useFaceSheets(shell, *state, rig.services());
    }
    // The sheets hold the rig's services: they go before it does.
    void TearDown() override
    {
        window.reset();
        // Settling lets deferred deletions of the window's sheets run now, before the fixture's
        // members, the rig among them, are destroyed.
        settle();
    }

    // Returns the first visible top-level widget with this object name, cast to QDialog. A sheet
    // that is closed but not yet deleted is hidden, so it is not found. Returns nullptr when no
    // widget matches or the match is not a dialog.
    QDialog* sheet(const char* name) const
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String(name) && w->isVisible())
                return qobject_cast<QDialog*>(w);
        }
        return nullptr;
    }
    // Whether the fake camera source is streaming right now, read from its active flag.
    bool cameraStreams() const { return rig.source->active; }

    FaceFlowRig rig;
};

TEST_F(FaceScreensTest, FaceUnlockButtonOpensTheSheetAndAPasswordUnlockClosesIt)
{
    temp.vault->lock();
    makeWindow();
    ASSERT_EQ(window->currentScreen(), RootScreen::locked);
    // The lock screen alone must not start the camera; only the sheet does.
    EXPECT_EQ(rig.source->starts, 0) << "no camera before the sheet";
    auto* face = find<QPushButton>(QStringLiteral("faceButton"));
    ASSERT_TRUE(face && face->isVisible());
    face->click();
    settle();
    // A QPointer becomes null when the dialog is deleted, which lets the test check later that the
    // unlock deleted the sheet.
    QPointer<QDialog> unlockSheet = sheet("faceUnlockSheet");
    ASSERT_TRUE(unlockSheet);
    EXPECT_EQ(unlockSheet->windowModality(), Qt::WindowModal);
    // The test waits here rather than checking once, because the stream may start only after the
    // sheet has shown.
    ASSERT_TRUE(waitUntil([&] { return cameraStreams(); }));
    EXPECT_TRUE(qobject_cast<LockScreenView*>(window->currentScreenWidget())->controller().showFaceUnlock());

    // The password wins in the meantime: the lock screen goes, and the sheet with it.
    QTest::keyClicks(find<QLineEdit>(QStringLiteral("passwordField")), kTestPassword);
    find<QPushButton>(QStringLiteral("unlockButton"))->click();
    ASSERT_TRUE(waitUntil([&] { return window->currentScreen() == RootScreen::main; }));
    settle();
    EXPECT_FALSE(unlockSheet) << "the sheet is deleted";
    EXPECT_FALSE(cameraStreams());
    // Exactly one stop: leaving the lock screen stopped the camera once, not once for the sheet
    // and again for the screen.
    EXPECT_EQ(rig.source->stops, 1);
}

TEST_F(FaceScreensTest, ClosingTheUnlockSheetLetsTheButtonOpenItAgain)
{
    temp.vault->lock();
    makeWindow();
    auto* face = find<QPushButton>(QStringLiteral("faceButton"));
    face->click();
    settle();
    QPointer<QDialog> first = sheet("faceUnlockSheet");
    ASSERT_TRUE(first);
    // reject() is what Escape does to a QDialog.
    first->reject(); // Escape
    settle();
    EXPECT_FALSE(first);
    EXPECT_FALSE(cameraStreams());
    // The controller's flag must be cleared as well, or a second click of the button could not
    // open a new sheet.
    EXPECT_FALSE(qobject_cast<LockScreenView*>(window->currentScreenWidget())->controller().showFaceUnlock());

    face->click();
    settle();
    EXPECT_NE(sheet("faceUnlockSheet"), nullptr);
}

TEST_F(FaceScreensTest, EnrollmentSheetStaysOpenUntilALockClosesIt)
{
    // Each case opens the enrollment sheet by a different route; the rest of the loop body is
    // shared.
    struct Case {
        const char* name;
        std::function<void()> open;
    };
    const Case cases[] = {
        { "toolbar", [this] { find<QToolButton>(QStringLiteral("toolbarFaceButton"))->click(); } },
        { "sidebar card", [this] { find<QPushButton>(QStringLiteral("faceCardButton"))->click(); } },
        { "after onboarding",
          [this] {
              // Setting the pending request schedules exactly one task, and running it opens the
              // sheet, which ends the request.
              state->setPendingFaceSetup(true);
              ASSERT_EQ(scheduled.size(), 1u);
              runScheduled();
          } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case ends with a lock, so every case after the first must open the vault again.
        if (!temp.vault->isUnlocked()) {
            ASSERT_TRUE(temp.vault->unlockVault(kTestPassword));
        }
        state->unlock();
        makeWindow();
        ASSERT_EQ(window->currentScreen(), RootScreen::main);
        // The start counter keeps counting across cases, so each case compares against its own
        // baseline.
        const int starts = rig.source->starts;

        c.open();
        settle();
        // A second settle checks that the sheet is still there one event turn later, not just at
        // the moment it opened.
        settle();
        QPointer<QDialog> enrollment = sheet("faceEnrollmentSheet");
        ASSERT_TRUE(enrollment) << "the sheet opens and stays open";
        EXPECT_FALSE(state->pendingFaceSetup());
        ASSERT_TRUE(waitUntil([&] { return cameraStreams(); }));
        EXPECT_EQ(rig.source->starts, starts + 1);

        find<QToolButton>(QStringLiteral("toolbarLockButton"))->click();
        settle();
        EXPECT_EQ(window->currentScreen(), RootScreen::locked);
        EXPECT_FALSE(enrollment) << "closed and deleted with the screen";
        EXPECT_FALSE(cameraStreams());
        EXPECT_FALSE(state->pendingFaceSetup()) << "the request does not come back at the next unlock";
    }
}

TEST_F(FaceScreensTest, WithoutSheetsTheEnrollmentRequestEnds)
{
    // With no hook to open a sheet, the toolbar request must be dropped rather than left pending,
    // and the camera never starts.
    shell.openFaceEnrollment = nullptr;
    state->unlock();
    makeWindow();
    find<QToolButton>(QStringLiteral("toolbarFaceButton"))->click();
    settle();
    auto* main = qobject_cast<MainWindowView*>(window->currentScreenWidget());
    ASSERT_NE(main, nullptr);
    EXPECT_FALSE(main->controller().showFaceEnrollment());
    EXPECT_EQ(rig.source->starts, 0);
}

} // namespace
