// The challenge screen on the offscreen platform: what each stage shows, the face stage's
// widget per attempt, cancelling and closing. The controller's own rules are covered by
// challenge_test.cpp; here the screen is driven through its widgets.
#include "Quillbox/Features/deletion/ui/DeletionChallengeView.h"
#include "Quillbox/Features/deletion/ui/FaceStageHook.h"

#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <deque>

using namespace Quillbox;
using Stage = DeletionChallengeController::Stage;

namespace {

// Reads each byte string as UTF-8, so expected texts holding marks such as ✓, ●, ✗, ⊘ or "…"
// become single characters and compare equal to the texts the widgets hold.
QStringList utf8List(const std::vector<const char*>& texts)
{
    QStringList list;
    for (const char* text : texts)
        list << QString::fromUtf8(text);
    return list;
}

// A face stage that waits for the test to report its outcome.
class HeldFaceStage final : public DeletionFaceStage {
public:
    // Adds itself to the fixture's live list here and removes itself in the destructor, so faces
    // holds exactly the stages still alive. Tests use faces.back() to reach the current attempt
    // and faces.size() to see that an earlier stage was dropped.
    HeldFaceStage(Callbacks callbacks, int attempt, std::vector<HeldFaceStage*>& live)
        : callbacks(std::move(callbacks))
        , attempt(attempt)
        , m_live(live)
    {
        m_live.push_back(this);
    }
    // std::erase removes every entry equal to this, so a destroyed stage never stays in the list.
    ~HeldFaceStage() override { std::erase(m_live, this); }
    // begin and end only count calls. The outcome comes from the test, which calls the stored
    // callbacks directly as if a real stage had finished.
    void begin() override { ++begun; }
    void end() override { ++ended; }

    // Public so tests and the placeholder widget can call onVerified, onAttemptFailed or
    // onUseFallback on the current stage.
    Callbacks callbacks;
    // The attempt number the controller passed to makeFaceStage. The placeholder shows it as "face
    // attempt N", which is how tests tell one attempt's widget from the next.
    int attempt;
    int begun = 0;
    int ended = 0;

private:
    // Refers to the fixture's faces vector, so a stage must be destroyed before the fixture that
    // owns that vector.
    std::vector<HeldFaceStage*>& m_live;
};

// Builds the screen from a controller whose services are lambdas over the fixture's fields. Each
// lambda reads its flag when it is called, not in SetUp, so a row can change touchAvailable,
// touchSucceeds or backupFails after SetUp, before the step that uses it.
class ChallengeViewTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // Runs work and then its continuation at once. When holdBackground is set it queues the
        // pair in held instead, so a test can look at the screen while a check or the deletion is
        // still running, and then drain the queue by hand in order.
        s.runInBackground = [this](std::function<void()> work, std::function<void()> then) {
            if (holdBackground) {
                held.emplace_back(std::move(work), std::move(then));
                return;
            }
            work();
            then();
        };
        // Only the exact text "right password" passes. Any other input gives a false result, not
        // an error.
        s.verifyPassword = [this](const QString& p) -> Result<bool> { return p == QLatin1String("right password"); };
        s.isTouchIDAvailable = [this] { return touchAvailable; };
        // Reports touchSucceeds synchronously, so one click on the fingerprint button settles the
        // attempt before click() returns.
        s.authenticateWithTouchID = [this](const QString&, std::function<void(Result<bool>)> done) { done(touchSucceeds); };
        s.verifyPhrase = [](const QString& p) { return p == QLatin1String("right phrase"); };
        s.hasBackupKey = [this] { return backupKey; };
        // Each attempt builds a fresh HeldFaceStage, which registers itself in faces. The
        // controller owns it through the returned unique_ptr.
        s.makeFaceStage = [this](int attempt, DeletionFaceStage::Callbacks callbacks) -> std::unique_ptr<DeletionFaceStage> {
            return std::make_unique<HeldFaceStage>(std::move(callbacks), attempt, faces);
        };
        s.closeOtherInstances = [] {};
        // With backupFails set, this returns the error text that the "backup failed" row expects
        // on the failed page. Otherwise it returns the fixed path that the finished page and the
        // reveal button must show.
        s.createBackup = [this]() -> Result<QString> {
            if (backupFails)
                return Error::platform(QStringLiteral("The backup could not be created: disk full"));
            return QStringLiteral("/home/u/Downloads/QELT-Vault-Backup-1");
        };
        s.trashOriginalApp = [] { return Status(); };
        s.uninstallAfterDeletion = [] {};
        // Records the delay passed on a confirmed cancel. The cancel and close tests expect 60,
        // and the ending tests expect it to stay 0.
        s.deferChallenge = [this](int minutes) { deferredMinutes = minutes; };
        s.quit = [this] { ++quits; };
        s.revealInFileBrowser = [this](const QString& folder) { revealed = folder; };
    }

    // The face view: a placeholder per attempt, with a button that chooses the phrase
    // from inside the widget (as the real stage's link does).
    DeletionChallengeView::FaceViewFactory placeholderFaces()
    {
        // The static_cast holds only while makeFaceStage builds HeldFaceStage. The test that plugs
        // in the real stage factory also passes its own view factory, so this one is not used
        // there.
        return [this](DeletionFaceStage& stage, QWidget* parent) -> QWidget* {
            auto* held = static_cast<HeldFaceStage*>(&stage);
            auto* widget = new QWidget(parent);
            widget->setObjectName(QStringLiteral("facePlaceholder"));
            auto* layout = new QVBoxLayout(widget);
            layout->addWidget(new QLabel(QStringLiteral("face attempt %1").arg(held->attempt), widget));
            auto* fallback = new QPushButton(QStringLiteral("Use recovery phrase instead"), widget);
            fallback->setObjectName(QStringLiteral("faceFallback"));
            layout->addWidget(fallback);
            // The widget is the connection's context, so the slot is cut when the widget is
            // deleted. The click ends the stage that owns the widget, from inside that widget.
            // FaceStageWidgetPerAttempt checks that the widget is deleted only later, through
            // deferred deletion.
            QObject::connect(fallback, &QPushButton::clicked, widget, [held] {
                held->callbacks.onUseFallback(QStringLiteral("Face verification is unavailable. The recovery phrase is required."));
            });
            // Counts the widgets built. The per-attempt test expects 2: one for each attempt.
            ++faceViewsMade;
            return widget;
        };
    }

    // The old view is destroyed first because it was built on the old controller, which the next
    // line replaces. An empty factory falls back to the placeholder faces.
    void open(DeletionChallengeView::FaceViewFactory faceView = {})
    {
        view.reset();
        controller = std::make_unique<DeletionChallengeController>(s, session);
        view = std::make_unique<DeletionChallengeView>(*controller, session, faceView ? std::move(faceView) : placeholderFaces());
        view->show();
        // An ASSERT in a void helper returns only from open, so the calling test goes on after a
        // failure.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    // Looks a widget up by objectName and records a failure naming it when none is found.
    template <typename T>
    T* child(const char* name) const
    {
        T* found = view->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    void click(const char* name)
    {
        auto* b = child<QPushButton>(name);
        // Clicks only buttons a user could press, so a test cannot reach a stage through a hidden
        // or disabled button.
        ASSERT_TRUE(b->isVisible() && b->isEnabled()) << name;
        QTest::mouseClick(b, Qt::LeftButton);
        // Lets posted events run, such as queued signals and layout updates, before the next check
        // reads the screen.
        QCoreApplication::processEvents();
    }
    void type(const char* field, const QString& text)
    {
        // keyClicks sends one key event per character, so the field's change signals fire just as
        // they would for a user. This is what enables the verify button.
        QTest::keyClicks(child<QLineEdit>(field), text);
    }
    void enterPassword(const QString& password)
    {
        type("passwordField", password);
        click("verifyPasswordButton");
    }
    void enterPhrase(const QString& phrase)
    {
        type("phraseField", phrase);
        click("authorizeButton");
    }
    // Pages are named by objectName, for example "passwordPage". This reads the first
    // QStackedWidget found under the view.
    QString currentPage() const { return view->findChild<QStackedWidget*>()->currentWidget()->objectName(); }
    // Every text a user can see now, labels and buttons.
    QStringList visibleTexts() const
    {
        QStringList texts;
        for (const QLabel* l : view->findChildren<QLabel*>())
            if (l->isVisible() && !l->text().isEmpty())
                texts << l->text();
        for (const QPushButton* b : view->findChildren<QPushButton*>())
            if (b->isVisible())
                texts << shownText(b);
        return texts;
    }
    // A button's text as it is drawn: "&&" is one "&", a lone "&" marks a shortcut and is
    // not drawn.
    static QString shownText(const QPushButton* b)
    {
        QString shown;
        const QString text = b->text();
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] == QLatin1Char('&') && i + 1 < text.size())
                ++i;
            else if (text[i] == QLatin1Char('&'))
                continue;
            shown += text[i];
        }
        return shown;
    }
    // Reads the labels step0 to step3 in order, skipping names that are not found and ignoring
    // visibility. A row that lists three marks therefore expects no step3 label.
    QStringList steps() const
    {
        QStringList texts;
        for (int i = 0; i < 4; ++i)
            if (const auto* l = view->findChild<QLabel*>(QStringLiteral("step%1").arg(i)))
                texts << l->text();
        return texts;
    }

    DeletionChallengeController::Services s;
    // Shared by reference with the controller and the view. Tests read handledExit and isDeleting
    // from it, and reset it with session = {} before reopening.
    DeletionChallengeSession session;
    bool touchAvailable = true;
    bool touchSucceeds = true;
    bool backupKey = true;
    bool backupFails = false;
    bool holdBackground = false;
    // Paused background jobs, oldest first. Each is a pair of work and its continuation, and tests
    // run them in FIFO order.
    std::deque<std::pair<std::function<void()>, std::function<void()>>> held;
    std::vector<HeldFaceStage*> faces;
    int faceViewsMade = 0;
    int deferredMinutes = 0;
    int quits = 0;
    QString revealed;
    std::unique_ptr<DeletionChallengeController> controller;
    std::unique_ptr<DeletionChallengeView> view;
};

// Each stage reached through the screen, with the texts of its page, the step row and
// the footer.
TEST_F(ChallengeViewTest, StagesShowTheirTexts)
{
    // reach drives a freshly opened screen to the stage under test. Each text in shown must equal
    // one visible text. No visible text may contain any text in hidden. cancelShown is the
    // expected visibility of the main cancel button.
    struct Row {
        const char* name;
        std::function<void(ChallengeViewTest&)> reach;
        const char* page;
        std::vector<const char*> steps;
        std::vector<const char*> shown;
        std::vector<const char*> hidden = {};
        bool cancelShown = true;
    };
    const char* header = "QELT Vault Deletion Challenge";
    const char* footer = "QELT Vault cannot prevent deletion, but it can require this challenge and keep an encrypted backup.";
    // A correct password ends the password stage and starts face attempt 1.
    auto toFace = [](ChallengeViewTest& t) { t.enterPassword(QStringLiteral("right password")); };
    // Reports success on the newest face stage. processEvents then lets the screen move to the
    // fingerprint page.
    auto toTouch = [toFace](ChallengeViewTest& t) {
        toFace(t);
        t.faces.back()->callbacks.onVerified();
        QCoreApplication::processEvents();
    };
    // Three wrong passwords use up every password attempt, which moves the challenge to the
    // recovery phrase.
    auto toPhrase = [](ChallengeViewTest& t) {
        for (int i = 0; i < 3; ++i)
            t.enterPassword(QStringLiteral("wrong"));
    };
    // Uses touchSucceeds as it stands, which is true unless a row cleared it before calling.
    auto toReady = [toTouch](ChallengeViewTest& t) {
        toTouch(t);
        t.click("verifyTouchIDButton");
    };
    const std::vector<Row> rows = {
        { "password", [](ChallengeViewTest&) {}, "passwordPage",
          { "● Password", "○ Face", "○ Fingerprint" },
          { header, "A deletion attempt was detected. Verify your identity to continue.", "Step 1 of 3 · Vault password",
            "Enter your QELT Vault master password.", "Attempt 1 of 3", "Verify Password", footer, "Cancel Challenge" },
          { "Recovery phrase", "Cancel deletion challenge?" } },
        { "wrong password", [](ChallengeViewTest& t) { t.enterPassword(QStringLiteral("wrong")); }, "passwordPage",
          { "● Password", "○ Face", "○ Fingerprint" },
          { "Attempt 2 of 3", "Incorrect vault password. 2 attempts left." } },
        { "face", toFace, "facePage", { "✓ Password", "● Face", "○ Fingerprint" },
          { "face attempt 1", "Face verification is matched on this computer only. Photos are never stored." },
          { "Step 1 of 3 · Vault password" } },
        { "Fingerprint", toTouch, "touchIDPage", { "✓ Password", "✓ Face", "● Fingerprint" },
          { "Step 3 of 3 · Fingerprint", "Authenticate with fingerprint to authorize deletion.", "Attempt 1 of 3", "Verify with Fingerprint",
            "Use recovery phrase" },
          { "face attempt 1" } },
        { "Fingerprint failed once", [toTouch](ChallengeViewTest& t) { t.touchSucceeds = false; toTouch(t); t.click("verifyTouchIDButton"); },
          "touchIDPage", { "✓ Password", "✓ Face", "● Fingerprint" },
          { "Attempt 2 of 3", "Fingerprint was not successful. 2 attempts left." } },
        { "no fingerprint: no phrase link", [toTouch](ChallengeViewTest& t) { t.touchAvailable = false; toTouch(t); },
          "touchIDPage", { "✓ Password", "✓ Face", "● Fingerprint" }, { "Verify with Fingerprint" }, { "Use recovery phrase" } },
        { "phrase", toPhrase, "phrasePage", { "✗ Password", "⊘ Face", "⊘ Fingerprint", "● Recovery phrase" },
          { "Deletion recovery phrase", "Verification did not succeed. Enter the deletion recovery phrase to continue.",
            "Attempt 1 of 3", "Password verification failed 3 times. Enter the deletion recovery phrase.", "Authorize Deletion" } },
        { "wrong phrase", [toPhrase](ChallengeViewTest& t) { toPhrase(t); t.enterPhrase(QStringLiteral("wrong")); }, "phrasePage",
          { "✗ Password", "⊘ Face", "⊘ Fingerprint", "● Recovery phrase" },
          { "Attempt 2 of 3", "Incorrect recovery phrase. 2 attempts left." } },
        { "ready", toReady, "readyPage", { "✓ Password", "✓ Face", "✓ Fingerprint" },
          { "Identity verified", "A verified encrypted backup is written to Downloads.",
            "The backup includes a copy of QELT Vault.app and can be opened with fingerprint or your login password.",
            "QELT Vault.app is moved to the Trash. The encrypted vault in the data folder stays in place.",
            "The background deletion guardian is removed.", "Create Backup & Delete QELT Vault", "Cancel Challenge" },
          { "The Keychain backup key is unavailable, so this backup will have to be opened with the original vault password.",
            "Recovery phrase" } },
        { "ready by phrase without a backup key",
          [toPhrase](ChallengeViewTest& t) { t.backupKey = false; t.open(); toPhrase(t); t.enterPhrase(QStringLiteral("right phrase")); },
          "readyPage", { "✗ Password", "⊘ Face", "⊘ Fingerprint" },
          { "Authorized by recovery phrase",
            "The Keychain backup key is unavailable, so this backup will have to be opened with the original vault password." },
          { "Identity verified" } },
        { "working", [toReady](ChallengeViewTest& t) { toReady(t); t.holdBackground = true; t.click("deleteButton"); },
          "workingPage", { "✓ Password", "✓ Face", "✓ Fingerprint" },
          { "Finishing authorized deletion…", "Do not quit QELT Vault until this finishes.", footer },
          { "Cancel Challenge" }, false },
        { "finished", [toReady](ChallengeViewTest& t) { toReady(t); t.click("deleteButton"); }, "finishedPage",
          { "✓ Password", "✓ Face", "✓ Fingerprint" },
          { "Backup complete", "QELT Vault.app was moved to the Trash. The encrypted backup is ready in Downloads.",
            "/home/u/Downloads/QELT-Vault-Backup-1",
            "To open the backup later, launch QELT Vault.app inside the backup folder and authenticate with fingerprint or your login password.",
            "Show Backup in File Manager", "Done" },
          { "Cancel Challenge" }, false },
        { "backup failed", [toReady](ChallengeViewTest& t) { t.backupFails = true; toReady(t); t.click("deleteButton"); }, "failedPage",
          { "✓ Password", "✓ Face", "✓ Fingerprint", "● Recovery phrase" },
          { "Deletion was not completed", "The backup could not be created: disk full", "Close", "Cancel Challenge" },
          { "Show Backup in File Manager", "A verified backup was created at:" } },
        { "three wrong phrases", [toPhrase](ChallengeViewTest& t) { toPhrase(t); for (int i = 0; i < 3; ++i) t.enterPhrase(QStringLiteral("wrong")); },
          "failedPage", { "✗ Password", "⊘ Face", "⊘ Fingerprint", "✗ Recovery phrase" },
          { "Deletion was not completed", "The recovery phrase was entered incorrectly 3 times. Deletion was cancelled.", "Close" } },
        // Marks follow results: a check never passed is never ticked.
        { "no fingerprint: phrase", [toTouch](ChallengeViewTest& t) { t.touchAvailable = false; toTouch(t); t.click("verifyTouchIDButton"); },
          "phrasePage", { "✓ Password", "✓ Face", "⊘ Fingerprint", "● Recovery phrase" }, { "Authorize Deletion" } },
        { "fingerprint failed 3 times",
          [toTouch](ChallengeViewTest& t) { t.touchSucceeds = false; toTouch(t); for (int i = 0; i < 3; ++i) t.click("verifyTouchIDButton"); },
          "phrasePage", { "✓ Password", "✓ Face", "✗ Fingerprint", "● Recovery phrase" }, { "Fingerprint failed 3 times. Enter the deletion recovery phrase." } },
        { "face failed 3 times, then the phrase",
          [toFace](ChallengeViewTest& t) {
              // Three failed face attempts, each followed by processEvents so the next attempt's
              // widget is built. A correct phrase then authorizes the deletion, so the face step
              // is marked ✗ and fingerprint ⊘.
              toFace(t);
              for (int i = 0; i < 3; ++i) {
                  t.faces.back()->callbacks.onAttemptFailed(QStringLiteral("No match."));
                  QCoreApplication::processEvents();
              }
              t.enterPhrase(QStringLiteral("right phrase"));
          },
          "readyPage", { "✓ Password", "✗ Face", "⊘ Fingerprint" }, { "Authorized by recovery phrase" } },
    };
    // Every flag and the held queue are reset, and a fresh screen is opened for each row. Without
    // this, a flag one row sets, such as touchSucceeds = false, would carry into the next.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        touchAvailable = true;
        touchSucceeds = true;
        backupKey = true;
        backupFails = false;
        holdBackground = false;
        held.clear();
        open();
        row.reach(*this);
        EXPECT_EQ(currentPage(), QLatin1String(row.page));
        EXPECT_EQ(steps(), utf8List(row.steps));
        const QStringList texts = visibleTexts();
        for (const QString& text : utf8List(row.shown))
            EXPECT_TRUE(texts.contains(text)) << "missing: " << text.toStdString() << "\nshown: " << texts.join(QStringLiteral(" | ")).toStdString();
        for (const QString& text : utf8List(row.hidden))
            EXPECT_FALSE(std::any_of(texts.begin(), texts.end(), [&](const QString& t) { return t.contains(text); }))
                << "shown: " << text.toStdString();
        EXPECT_EQ(child<QPushButton>("cancelChallengeButton")->isVisible(), row.cancelShown);
        // Nothing was typed into a field that is still shown with its secret.
        EXPECT_TRUE(child<QLineEdit>("passwordField")->text().isEmpty() || currentPage() == QLatin1String("passwordPage"));
        // The view goes before its controller. Queued jobs are then dropped so none of them runs
        // against the next row's screen.
        view.reset();
        controller.reset();
        held.clear();
    }
}

TEST_F(ChallengeViewTest, SecretFieldsHideTypingAndButtonsWaitForInput)
{
    open();
    auto* field = child<QLineEdit>("passwordField");
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(child<QPushButton>("verifyPasswordButton")->isEnabled());
    type("passwordField", QStringLiteral("x"));
    EXPECT_TRUE(child<QPushButton>("verifyPasswordButton")->isEnabled());
    // While the check runs the field and the button are off.
    holdBackground = true;
    click("verifyPasswordButton");
    EXPECT_FALSE(field->isEnabled());
    EXPECT_FALSE(child<QPushButton>("verifyPasswordButton")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("cancelChallengeButton")->isEnabled());
    // The pair is moved out before pop_front. The moved-from pair is what gets removed, and the
    // callables survive in work and then.
    auto [work, then] = std::move(held.front());
    held.pop_front();
    work();
    then();
    EXPECT_TRUE(field->isEnabled());
    EXPECT_TRUE(field->text().isEmpty()); // the typed password is not kept
    EXPECT_EQ(child<QLineEdit>("phraseField")->echoMode(), QLineEdit::Password);
}

// Every face attempt gets its own widget in the face page; the previous one goes with its
// stage, also when the widget itself reported the outcome.
TEST_F(ChallengeViewTest, FaceStageWidgetPerAttempt)
{
    open();
    enterPassword(QStringLiteral("right password"));
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_EQ(faces.back()->begun, 1);
    // A QPointer becomes null once its widget is deleted. That is how the test sees the old
    // placeholder go.
    QPointer<QWidget> first = view->findChild<QWidget*>(QStringLiteral("facePlaceholder"));
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(child<QWidget>("facePage")->isAncestorOf(first));

    // A failed attempt ends stage 1 and starts stage 2 with a new widget. The old widget is
    // deleted later, so deferred deletes must be sent before first is checked for null.
    faces.back()->callbacks.onAttemptFailed(QStringLiteral("Face verification timed out."));
    QCoreApplication::processEvents();
    EXPECT_EQ(currentPage(), QLatin1String("facePage"));
    EXPECT_TRUE(visibleTexts().contains(QStringLiteral("Face verification timed out.")));
    EXPECT_TRUE(visibleTexts().contains(QStringLiteral("face attempt 2")));
    EXPECT_FALSE(visibleTexts().contains(QStringLiteral("face attempt 1")));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first);
    EXPECT_EQ(view->findChildren<QWidget*>(QStringLiteral("facePlaceholder")).size(), 1);
    // Still one entry, because stage 1's destructor removed itself and stage 2 added itself.
    ASSERT_EQ(faces.size(), 1u); // the first stage was ended and dropped
    EXPECT_EQ(faces.back()->attempt, 2);

    // The widget's own link chooses the phrase: the widget goes, safely, after its click.
    QPointer<QWidget> second = view->findChild<QWidget*>(QStringLiteral("facePlaceholder"));
    // The fallback is chosen from inside the second widget. After deferred deletes run, that
    // widget is gone. faces is empty because the phrase stage builds no face stage, and
    // faceViewsMade stays 2.
    click("faceFallback");
    EXPECT_EQ(currentPage(), QLatin1String("phrasePage"));
    EXPECT_TRUE(visibleTexts().contains(QStringLiteral("Face verification is unavailable. The recovery phrase is required.")));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(second);
    EXPECT_TRUE(faces.empty());
    EXPECT_EQ(faceViewsMade, 2);
}

// What the program plugs in today: no camera stage, so the face step moves on to Touch
// ID with the stage's own message, and no face widget is shown.
TEST_F(ChallengeViewTest, PluggedInFaceStageSkipsToTouchID)
{
    // Uses the stage factory and view the program supplies. The face step then reports itself
    // unavailable, and the screen moves straight to the fingerprint page with that step marked ⊘.
    s.makeFaceStage = deletionFaceStageFactory();
    open(&deletionFaceStageView);
    enterPassword(QStringLiteral("right password"));
    EXPECT_EQ(currentPage(), QLatin1String("touchIDPage"));
    EXPECT_EQ(steps(), utf8List({ "✓ Password", "⊘ Face", "● Fingerprint" })) << "an unavailable face check is not a passed one";
    EXPECT_TRUE(visibleTexts().contains(QStringLiteral("The face model is unavailable. Continuing with fingerprint.")));
    EXPECT_EQ(child<QLabel>("touchIDError")->styleSheet(), QStringLiteral("color: red;"));
}

TEST_F(ChallengeViewTest, CancelAsksFirstThenDefers)
{
    // The first cancel click only shows the confirmation. Keep Verifying hides it without
    // deferring or quitting. Only confirmCancelButton defers by 60 minutes, quits once and marks
    // the session as handledExit.
    open();
    EXPECT_FALSE(child<QWidget>("cancelConfirmation")->isVisible());
    click("cancelChallengeButton");
    ASSERT_TRUE(child<QWidget>("cancelConfirmation")->isVisible());
    EXPECT_EQ(visibleTexts().count(QStringLiteral("Cancel Challenge")), 1) << "one Cancel Challenge button at a time";
    for (const char* text : { "Cancel deletion challenge?",
                              "QELT Vault will stay installed. If the app is already in the Trash, move it back to keep using it.",
                              "Keep Verifying" })
        EXPECT_TRUE(visibleTexts().contains(QString::fromUtf8(text))) << text;
    click("keepVerifyingButton");
    EXPECT_FALSE(child<QWidget>("cancelConfirmation")->isVisible());
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(deferredMinutes, 0);

    click("cancelChallengeButton");
    click("confirmCancelButton");
    EXPECT_EQ(deferredMinutes, 60);
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(session.handledExit);
}

// Design texts with "&" show it: no button turns it into a shortcut mark.
TEST_F(ChallengeViewTest, ButtonTextsShowEveryAmpersand)
{
    open();
    auto* remove = child<QPushButton>("deleteButton");
    EXPECT_EQ(shownText(remove), QStringLiteral("Create Backup & Delete QELT Vault"));
    for (const QPushButton* b : view->findChildren<QPushButton*>())
        EXPECT_TRUE(QKeySequence::mnemonic(b->text()).isEmpty()) << b->objectName().toStdString() << ": " << b->text().toStdString();
    // Every '&' is doubled: "A & B && C" becomes "A && B &&&& C", which shownText draws back as "A
    // & B && C".
    EXPECT_EQ(DeletionChallengeView::literalButtonText(QStringLiteral("A & B && C")), QStringLiteral("A && B &&&& C"));
}

TEST_F(ChallengeViewTest, EndingButtons)
{
    struct Row {
        const char* name;
        bool backupFails;
        const char* button;
        bool revealShown;
    };
    // Both endings quit once, set handledExit and defer nothing. Only the finished page's reveal
    // button is visible, and it passes the backup path to revealInFileBrowser.
    for (const Row& row : { Row { "finished: Done", false, "doneButton", true }, Row { "failed: Close", true, "closeButton", false } }) {
        SCOPED_TRACE(row.name);
        quits = 0;
        deferredMinutes = 0;
        revealed.clear();
        // The session is shared with the previous row's controller, so it is cleared before a new
        // one is built on it.
        session = {};
        backupFails = row.backupFails;
        open();
        enterPassword(QStringLiteral("right password"));
        faces.back()->callbacks.onVerified();
        click("verifyTouchIDButton");
        click("deleteButton");
        const char* reveal = row.backupFails ? "failedShowBackup" : "finishedShowBackup";
        EXPECT_EQ(child<QPushButton>(reveal)->isVisible(), row.revealShown);
        if (row.revealShown) {
            click(reveal);
            EXPECT_EQ(revealed, QStringLiteral("/home/u/Downloads/QELT-Vault-Backup-1"));
        }
        click(row.button);
        EXPECT_EQ(quits, 1);
        EXPECT_TRUE(session.handledExit); // quitting now does not postpone the challenge
        EXPECT_EQ(deferredMinutes, 0);
        view.reset();
        controller.reset();
    }
}

// With hidden apps to put back: the ready page says so, the working page shows the step,
// and the ending page lists each app with where it is now or where its copy stays. Names
// and paths are shown as they are, never as markup.
TEST_F(ChallengeViewTest, HiddenAppsReportOnTheEndingPage)
{
    using Return = DeletionChallengeController::HiddenAppReturn;
    // Runs once with the Trash step succeeding and once failing. The report must appear on
    // whichever ending page results, finished or failed.
    for (const bool trashFails : { false, true }) {
        SCOPED_TRACE(trashFails);
        session = {};
        s.restoreHiddenApps = [] {
            // One app restored to a path and one not restored, with a reason and the path of its
            // copy. The first name holds markup so the test can check that the label shows it as
            // plain text.
            return std::vector<Return> {
                { QStringLiteral("<i>Editor</i>"), QStringLiteral("/home/u/Applications/Editor.app"), {}, {} },
                { QStringLiteral("Tool"), std::nullopt, QStringLiteral("The app did not quit. Quit it manually and try again."),
                  QStringLiteral("/home/u/.local/share/Quillbox/HiddenApps/0A.app") },
            };
        };
        s.trashOriginalApp = [trashFails]() -> Status {
            if (trashFails)
                return Error::platform(QStringLiteral("QELT Vault.app could not be moved to the Trash."));
            return {};
        };
        open();
        enterPassword(QStringLiteral("right password"));
        faces.back()->callbacks.onVerified();
        click("verifyTouchIDButton");
        ASSERT_EQ(currentPage(), QStringLiteral("readyPage"));
        EXPECT_TRUE(visibleTexts().contains(DeletionChallengeController::hiddenAppsReadyText));

        holdBackground = true;
        click("deleteButton");
        // Runs queued jobs one at a time until the controller's status reaches the restoring step.
        // This stops the deletion midway so the working page's status label can be checked.
        while (!held.empty() && controller->statusMessage() != DeletionChallengeController::restoringHiddenAppsStatus) {
            auto [work, then] = std::move(held.front());
            held.pop_front();
            work();
            then();
        }
        EXPECT_EQ(currentPage(), QStringLiteral("workingPage"));
        EXPECT_EQ(child<QLabel>("statusMessage")->text(), DeletionChallengeController::restoringHiddenAppsStatus);
        // From here jobs run at once, and any still held are drained in order, so the deletion
        // reaches its ending page.
        holdBackground = false;
        while (!held.empty()) {
            auto [work, then] = std::move(held.front());
            held.pop_front();
            work();
            then();
        }
        QCoreApplication::processEvents();

        const char* page = trashFails ? "failedPage" : "finishedPage";
        const char* report = trashFails ? "failedHiddenApps" : "finishedHiddenApps";
        EXPECT_EQ(currentPage(), QString::fromLatin1(page));
        auto* label = child<QLabel>(report);
        ASSERT_TRUE(label->isVisible());
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(label->text(), controller->hiddenAppsReport());
        EXPECT_TRUE(label->text().contains(QStringLiteral("✓ <i>Editor</i> — restored to /home/u/Applications/Editor.app")));
        EXPECT_TRUE(label->text().contains(QStringLiteral("✗ Tool — not restored: The app did not quit. Quit it manually and try again. "
                                                          "Its copy is in the vault folder at /home/u/.local/share/Quillbox/HiddenApps/0A.app")));
        view.reset();
        controller.reset();
    }

    // Built without hidden apps: no row, no report.
    s.restoreHiddenApps = nullptr;
    s.trashOriginalApp = [] { return Status(); };
    session = {};
    open();
    enterPassword(QStringLiteral("right password"));
    faces.back()->callbacks.onVerified();
    click("verifyTouchIDButton");
    EXPECT_FALSE(visibleTexts().contains(DeletionChallengeController::hiddenAppsReadyText));
    click("deleteButton");
    EXPECT_EQ(currentPage(), QStringLiteral("finishedPage"));
    EXPECT_FALSE(child<QLabel>("finishedHiddenApps")->isVisible());
}

// Closing the window asks the Cancel question first; it is never possible while the
// deletion runs; once the challenge has ended it just closes.
TEST_F(ChallengeViewTest, ClosingTheWindow)
{
    open();
    // close() is refused and opens the confirmation instead. After Keep Verifying it is refused
    // again. Once the cancel is confirmed, the window may close.
    EXPECT_FALSE(view->close());
    EXPECT_TRUE(view->isVisible());
    ASSERT_TRUE(child<QWidget>("cancelConfirmation")->isVisible());
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(deferredMinutes, 0);
    click("keepVerifyingButton");
    EXPECT_TRUE(view->isVisible());
    EXPECT_FALSE(view->close());
    click("confirmCancelButton");
    EXPECT_EQ(deferredMinutes, 60);
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(view->close()) << "answered: the window goes";

    quits = 0;
    session = {};
    open();
    enterPassword(QStringLiteral("right password"));
    faces.back()->callbacks.onVerified();
    click("verifyTouchIDButton");
    // Holding the background jobs keeps the deletion running, with session.isDeleting set. Both
    // close() and a confirmed cancel are refused while it runs.
    holdBackground = true;
    click("deleteButton");
    ASSERT_TRUE(session.isDeleting);
    EXPECT_FALSE(view->close());
    EXPECT_TRUE(view->isVisible());
    // Nor can the confirmation's button stop it.
    controller->requestCancel();
    controller->confirmCancel();
    EXPECT_EQ(quits, 0);
    // Draining the held jobs finishes the deletion. isDeleting is then cleared and close() is
    // allowed.
    while (!held.empty()) {
        auto [work, then] = std::move(held.front());
        held.pop_front();
        work();
        then();
    }
    EXPECT_EQ(currentPage(), QLatin1String("finishedPage"));
    EXPECT_FALSE(session.isDeleting);
    EXPECT_TRUE(view->close());
}

} // namespace
