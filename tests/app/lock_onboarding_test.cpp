/*
 * Drives onboarding, the lock screen and root routing through a ShellFixture. Most tests build a
 * RootWindow with makeWindow and find its widgets by object name; others call OnboardingController
 * or routeFor directly against the fixture's state and shell. The tests set the fixture's vault,
 * auth manager, fingerprint reader, prompt presenter, shell hooks, preferences and clock first,
 * then build or re-show a window and check what the widgets show. Work that finishes later is
 * awaited with waitUntil, and settle lets queued events run before a check.
 */
#include "ShellFixture.h"

#include "Quillbox/Features/app/screens/LockScreenController.h"
#include "Quillbox/Features/app/screens/OnboardingController.h"
#include "Quillbox/Features/app/screens/RootRouting.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

using namespace Quillbox;
using namespace Quillbox::Testing;
using namespace std::chrono_literals;

namespace {

using Verify = FingerprintReader::VerifyResult;

// Both fixtures add nothing to ShellFixture; the two names only group the tests.
class OnboardingTest : public ShellFixture {};
class LockScreenTest : public ShellFixture {};

// Replaces a field's text the way a user would, so the field's edit signals fire for each
// character.
void type(QLineEdit* field, const QString& text)
{
    // Without this clear, keyClicks would append to the text left by the previous case.
    field->clear();
    QTest::keyClicks(field, text);
}

TEST_F(OnboardingTest, StepsValidateThenCreateTheVaultOffTheUIThread)
{
    RootWindow& w = makeWindow();
    // A fresh fixture has no vault, so the root routes to onboarding first.
    ASSERT_EQ(w.currentScreen(), RootScreen::onboarding) << "no vault yet";
    auto* pages = find<QStackedWidget>(QStringLiteral("onboardingPages"));
    auto* back = find<QPushButton>(QStringLiteral("backButton"));
    auto* next = find<QPushButton>(QStringLiteral("nextButton"));
    auto* create = find<QPushButton>(QStringLiteral("createVaultButton"));
    ASSERT_TRUE(pages && back && next && create);
    // Step 0 shows neither Back nor Create; Next is the way forward.
    EXPECT_EQ(pages->currentIndex(), 0);
    EXPECT_FALSE(back->isVisible());
    EXPECT_FALSE(create->isVisible());

    next->click();
    ASSERT_EQ(pages->currentIndex(), 1);
    auto* password = find<QLineEdit>(QStringLiteral("newPasswordField"));
    auto* confirm = find<QLineEdit>(QStringLiteral("confirmPasswordField"));
    auto* error = find<QLabel>(QStringLiteral("passwordErrorLabel"));
    ASSERT_TRUE(password && confirm && error);

    struct Case {
        QString password;
        QString confirm;
        QString message;
    };
    // Each case must be refused on step 1. "elevenchars" has 11 characters and trips the length
    // rule. The other two have 12 characters, and the confirmation differs by one letter or only
    // by the case of one letter, so the comparison is case-sensitive.
    const Case cases[] = {
        { QStringLiteral("elevenchars"), QStringLiteral("elevenchars"), OnboardingController::tooShortMessage },
        { QStringLiteral("twelve chars"), QStringLiteral("twelve charz"), OnboardingController::mismatchMessage },
        { QStringLiteral("twelve chars"), QStringLiteral("Twelve chars"), OnboardingController::mismatchMessage },
    };
    for (const Case& c : cases) {
        type(password, c.password);
        type(confirm, c.confirm);
        // Return in a field checks like "Next", and so does the button.
        QTest::keyClick(confirm, Qt::Key_Return);
        // Return is tried first and then the Next button; both must keep step 1 and show the same
        // message.
        EXPECT_EQ(pages->currentIndex(), 1);
        EXPECT_EQ(error->text(), c.message);
        next->click();
        // The streamed password names the failing case in the test output.
        EXPECT_EQ(pages->currentIndex(), 1) << c.password.toStdString();
        EXPECT_EQ(error->text(), c.message);
        EXPECT_TRUE(error->isVisible());
    }

    // kTestPassword passes both rules, so Next now reaches step 2.
    type(password, kTestPassword);
    type(confirm, kTestPassword);
    next->click();
    ASSERT_EQ(pages->currentIndex(), 2);
    // On the last step Back appears and Create takes Next's place, enabled.
    EXPECT_TRUE(back->isVisible());
    EXPECT_FALSE(next->isVisible());
    ASSERT_TRUE(create->isVisible());
    EXPECT_TRUE(create->isEnabled());

    create->click();
    // Key derivation runs on a worker: the window is still ours and shows progress.
    auto* progress = find<QProgressBar>(QStringLiteral("createProgress"));
    ASSERT_NE(progress, nullptr);
    // These checks run straight after the click, before any event loop turn, so they see creation
    // still in progress: progress shown, Back disabled, vault locked.
    EXPECT_TRUE(progress->isVisible());
    EXPECT_FALSE(back->isEnabled());
    EXPECT_FALSE(temp.vault->isUnlocked());

    // waitUntil spins the event loop until creation ends and the root routes to main; the vault
    // then exists, is unlocked and onboarding is no longer required.
    ASSERT_TRUE(waitUntil([&] { return w.currentScreen() == RootScreen::main; }));
    EXPECT_TRUE(temp.vault->vaultExists());
    EXPECT_TRUE(temp.vault->isUnlocked());
    EXPECT_FALSE(state->isOnboardingRequired());
    EXPECT_FALSE(state->pendingFaceSetup()) << "no face model, no face setup";
}

TEST_F(OnboardingTest, FailedCreationStaysOnTheLastStepAndBackClearsIt)
{
    // Uses the controller without a window: makeState builds the state, and shell.createVault is
    // replaced to fail with a platform error.
    makeState();
    shell.createVault = [](const QString&) -> Status { return Error::platform(QStringLiteral("Disk full")); };
    OnboardingController c(*state, shell);
    // next() takes step 0 to step 1; with both passwords set, the second next() reaches step 2.
    c.next();
    c.setPassword(kTestPassword);
    c.setConfirmPassword(kTestPassword);
    c.next();
    ASSERT_EQ(c.currentStep(), 2);
    c.createVault();
    // Right after createVault the controller reports creating and refuses a second create.
    EXPECT_TRUE(c.isCreating());
    EXPECT_FALSE(c.canCreate());
    ASSERT_TRUE(waitUntil([&] { return !c.isCreating(); }));
    // The error's message becomes createError, the step stays at 2 and onboarding is still
    // required.
    EXPECT_EQ(c.createError(), QStringLiteral("Disk full"));
    EXPECT_EQ(c.currentStep(), 2);
    EXPECT_TRUE(state->isOnboardingRequired());

    // back() leaves the last step and clears createError.
    c.back();
    EXPECT_EQ(c.currentStep(), 1);
    EXPECT_FALSE(c.createError().has_value());
}

TEST_F(OnboardingTest, FaceModelArmsFaceSetupAfterCreation)
{
    makeState();
    shell.isFaceModelAvailable = [] { return true; };
    OnboardingController c(*state, shell);
    // No next() calls: createVault is called from step 0 and still creates the vault and unlocks
    // the state.
    c.setPassword(kTestPassword);
    c.setConfirmPassword(kTestPassword);
    c.createVault();
    ASSERT_TRUE(waitUntil([&] { return !c.isCreating(); }));
    EXPECT_FALSE(state->isLocked());
    // With a face model available, a successful creation arms face setup; the first test shows the
    // opposite with no model.
    EXPECT_TRUE(state->pendingFaceSetup());
}

TEST_F(LockScreenTest, PasswordUnlockCountsFailuresAndLocksOut)
{
    // A vault that is created and then locked routes to the lock screen.
    createVault();
    temp.vault->lock();
    RootWindow& w = makeWindow();
    ASSERT_EQ(w.currentScreen(), RootScreen::locked);
    auto* field = find<QLineEdit>(QStringLiteral("passwordField"));
    auto* unlock = find<QPushButton>(QStringLiteral("unlockButton"));
    auto* error = find<QLabel>(QStringLiteral("lockErrorLabel"));
    ASSERT_TRUE(field && unlock && error);
    EXPECT_FALSE(unlock->isEnabled()) << "empty password";
    EXPECT_FALSE(error->isVisible());

    // Return in the empty field still asks the vault manager, which refuses.
    QTest::keyClick(field, Qt::Key_Return);
    // Right after Return the field is disabled; waitUntil then waits for the unlock attempt to end
    // and re-enable it.
    EXPECT_FALSE(field->isEnabled()) << "disabled while the unlock runs";
    ASSERT_TRUE(waitUntil([&] { return field->isEnabled(); }));
    EXPECT_EQ(error->text(), QStringLiteral("Incorrect master password"));
    // The refused empty attempt is the first failure, so the loop below starts at attempt 2.
    EXPECT_EQ(auth.failedAttempts(), 1);

    QTest::keyClicks(field, QStringLiteral("not the password"));
    EXPECT_TRUE(unlock->isEnabled());
    // The loop brings the count up to AuthManager::maxFailedAttempts; the later check expects 5,
    // tying the constant to that number.
    for (int attempt = 2; attempt <= AuthManager::maxFailedAttempts; ++attempt) {
        unlock->click();
        ASSERT_TRUE(waitUntil([&] { return field->isEnabled(); }));
        EXPECT_EQ(field->text(), QStringLiteral("not the password")) << "the field keeps its text";
    }
    EXPECT_EQ(auth.failedAttempts(), 5);

    // Locked out: refused at once, even with the right password.
    type(field, kTestPassword);
    unlock->click();
    // The field is enabled straight after the click, so no unlock attempt started; the lockout
    // message replaces the incorrect-password one.
    EXPECT_TRUE(field->isEnabled());
    EXPECT_EQ(error->text(), LockScreenController::lockedOutMessage);
    // settle lets any queued routing run before the check that the screen stays locked.
    settle();
    EXPECT_EQ(w.currentScreen(), RootScreen::locked);

    // Moving the fake clock on by 301 seconds ends the lockout; the same click then unlocks, and
    // success resets the failure count to zero.
    clock->advance(301s);
    unlock->click();
    ASSERT_TRUE(waitUntil([&] { return w.currentScreen() == RootScreen::main; }));
    EXPECT_TRUE(temp.vault->isUnlocked());
    EXPECT_EQ(auth.failedAttempts(), 0);
}

TEST_F(LockScreenTest, TouchIDButtonNeedsAReaderAndAKeychainCopy)
{
    createVault();
    // The master key is taken while the vault is open, so that a keychain copy can be stored later
    // in the test.
    const auto key = temp.vault->getMasterKey();
    ASSERT_TRUE(key);
    temp.vault->lock();

    // Each makeWindow builds a new window, so the lock screen reads the keychain and the reader
    // again.
    makeWindow();
    // With no stored key both the Touch ID button and the alternativeUnlocks group are hidden.
    EXPECT_EQ(find<QPushButton>(QStringLiteral("touchIDButton"))->isVisible(), false) << "no keychain copy";
    EXPECT_FALSE(find<QWidget>(QStringLiteral("alternativeUnlocks"))->isVisible());

    // A stored key alone is not enough: with the reader unavailable the button stays hidden.
    ASSERT_TRUE(auth.storeBiometricKey(*key));
    reader.available = false;
    makeWindow();
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("touchIDButton"))->isVisible()) << "no usable reader";

    reader.available = true;
    RootWindow& w = makeWindow();
    auto* touchID = find<QPushButton>(QStringLiteral("touchIDButton"));
    auto* error = find<QLabel>(QStringLiteral("lockErrorLabel"));
    ASSERT_TRUE(touchID->isVisible());
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("faceButton"))->isVisible()) << "no face model";

    // A cancelled prompt says nothing; an unrecognised finger says why.
    presenter.fingerprintAction = FakeAuthPromptPresenter::FingerprintAction::cancel;
    // With the presenter set to cancel, the attempt ends and re-enables the button without showing
    // an error.
    touchID->click();
    ASSERT_TRUE(waitUntil([&] { return touchID->isEnabled(); }));
    EXPECT_FALSE(error->isVisible());
    // With the presenter waiting, the reader's script answers; it holds three noMatch results, and
    // the attempt ends with the failure text.
    presenter.fingerprintAction = FakeAuthPromptPresenter::FingerprintAction::wait;
    reader.script = { { Verify::noMatch, {} }, { Verify::noMatch, {} }, { Verify::noMatch, {} } };
    touchID->click();
    ASSERT_TRUE(waitUntil([&] { return touchID->isEnabled(); }));
    EXPECT_EQ(error->text(), QStringLiteral("Fingerprint authentication failed: Authentication was not successful."));
    // Fingerprint failures do not feed the password lockout.
    EXPECT_EQ(auth.failedAttempts(), 0) << "fingerprint failures are not counted";

    // One match unlocks the vault with the stored key and routes to main.
    reader.script = { { Verify::match, {} } };
    touchID->click();
    ASSERT_TRUE(waitUntil([&] { return w.currentScreen() == RootScreen::main; }));
    EXPECT_TRUE(temp.vault->isUnlocked());
}

TEST_F(LockScreenTest, FaceButtonShowsOnlyWithTheModelAndArmsFaceSetup)
{
    createVault();
    temp.vault->lock();
    makeWindow();
    // Without a face model the face button is hidden.
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("faceButton"))->isVisible());

    bool enrolled = false;
    // The hooks are set before the next makeWindow; enrolled is captured by reference so the test
    // can change it later.
    shell.isFaceModelAvailable = [] { return true; };
    shell.isFaceEnrolled = [&] { return enrolled; };
    makeWindow();
    auto* face = find<QPushButton>(QStringLiteral("faceButton"));
    auto* note = find<QLabel>(QStringLiteral("pendingFaceSetupNote"));
    ASSERT_TRUE(face->isVisible());
    // Not enrolled: the button offers setup, and its tooltip says an unlock comes first.
    EXPECT_EQ(face->text(), QStringLiteral("Set Up Face ID"));
    EXPECT_EQ(face->toolTip(), QStringLiteral("Unlock first, then capture 5 face photos"));
    EXPECT_FALSE(note->isVisible());
    // The click does not unlock; it arms pendingFaceSetup in the state and shows the note.
    face->click();
    EXPECT_TRUE(state->pendingFaceSetup());
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), QStringLiteral("Unlock with your password, then face setup will open automatically."));

    enrolled = true;
    RootWindow& w = makeWindow();
    auto* lockScreen = qobject_cast<QWidget*>(w.currentScreenWidget());
    ASSERT_NE(lockScreen, nullptr);
    face = find<QPushButton>(QStringLiteral("faceButton"));
    // Once enrolled, a new window offers Face Unlock and hides the note.
    EXPECT_EQ(face->text(), QStringLiteral("Face Unlock"));
    EXPECT_EQ(face->toolTip(), QStringLiteral("Unlock with your face"));
    EXPECT_FALSE(find<QLabel>(QStringLiteral("pendingFaceSetupNote"))->isVisible()) << "already enrolled";
}

TEST_F(LockScreenTest, FaceEnrollmentIsReadAgainEachTimeTheScreenAppears)
{
    createVault();
    temp.vault->lock();
    // Counters and flags captured by reference let the test change the shell's answers while the
    // window is up.
    int refreshes = 0;
    bool enrolled = false;
    bool model = false;
    shell.isFaceModelAvailable = [&] { return model; };
    shell.isFaceEnrolled = [&] { return enrolled; };
    shell.refreshFaceStatus = [&] { ++refreshes; };
    makeWindow();
    // Building the window refreshes the face status at least once.
    EXPECT_GE(refreshes, 1);
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("faceButton"))->isVisible());
    // The model is installed while the screen shows: the next activation offers the face.
    model = true;
    // Sending WindowActivate to the window makes the lock screen read the hooks again, so the
    // button appears with the setup text.
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(window.get(), &activate);
    settle();
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("faceButton"))->isVisible());
    EXPECT_EQ(find<QPushButton>(QStringLiteral("faceButton"))->text(), QStringLiteral("Set Up Face ID"));

    // Enrolled while the vault was open: the next lock screen offers face unlock.
    ASSERT_TRUE(temp.vault->unlockVault(kTestPassword));
    // The vault is unlocked directly and the state is told, so the window leaves the lock screen.
    state->unlock();
    settle();
    enrolled = true;
    // The count is taken before locking, so the check after shows that returning to the lock
    // screen calls refreshFaceStatus again.
    const int before = refreshes;
    state->lock();
    settle();
    ASSERT_EQ(window->currentScreen(), RootScreen::locked);
    EXPECT_GT(refreshes, before);
    EXPECT_EQ(find<QPushButton>(QStringLiteral("faceButton"))->text(), QStringLiteral("Face Unlock"));
}

TEST_F(OnboardingTest, FocusFollowsTheStepAndReturnMovesOnUntilTheLastStep)
{
    RootWindow& w = makeWindow();
    // The window is made active and its events settled before any focus is checked.
    QApplication::setActiveWindow(&w);
    settle();
    auto* pages = find<QStackedWidget>(QStringLiteral("onboardingPages"));
    auto* back = find<QPushButton>(QStringLiteral("backButton"));
    auto* next = find<QPushButton>(QStringLiteral("nextButton"));
    auto* create = find<QPushButton>(QStringLiteral("createVaultButton"));
    auto* password = find<QLineEdit>(QStringLiteral("newPasswordField"));
    auto* confirm = find<QLineEdit>(QStringLiteral("confirmPasswordField"));
    // On step 0 Next holds focus and is the default button, so Return on it moves on.
    EXPECT_EQ(w.focusWidget(), next);
    EXPECT_TRUE(next->isDefault());

    QTest::keyClick(next, Qt::Key_Return);
    ASSERT_EQ(pages->currentIndex(), 1);
    EXPECT_EQ(w.focusWidget(), password) << "the cursor waits in the first password field";
    type(password, kTestPassword);
    type(confirm, kTestPassword);
    // Return in either field goes on as "Next" does.
    QTest::keyClick(password, Qt::Key_Return);
    ASSERT_EQ(pages->currentIndex(), 2);
    // Back returns to step 1 so that Enter, the keypad key, is checked from the confirm field as
    // well.
    back->click();
    ASSERT_EQ(pages->currentIndex(), 1);
    QTest::keyClick(confirm, Qt::Key_Enter);
    ASSERT_EQ(pages->currentIndex(), 2);
    // On the last step focus moves to the Create button.
    EXPECT_EQ(w.focusWidget(), create);
    // Return on the focused Create button leaves the step and the vault untouched.
    QTest::keyClick(create, Qt::Key_Return);
    EXPECT_EQ(pages->currentIndex(), 2);
    EXPECT_FALSE(temp.vault->vaultExists()) << "creating the vault takes a deliberate click";

    // Going back puts the cursor in the first password field, not on the Back button that was
    // clicked.
    back->click();
    ASSERT_EQ(pages->currentIndex(), 1);
    EXPECT_EQ(w.focusWidget(), password);
    EXPECT_NE(w.focusWidget(), back);
}

TEST_F(LockScreenTest, AppearancePreferenceSetsTheColourScheme)
{
    preferences.setAppearance(QStringLiteral("dark"));
    RootWindow& w = makeWindow();
    // Dark gives a window colour with lightness under 100 and light one over 150; the thresholds
    // leave the exact palette free.
    EXPECT_LT(w.palette().color(QPalette::Window).lightness(), 100);
    preferences.setAppearance(QStringLiteral("light"));
    state->checkVaultState(); // any change of the state re-applies it
    EXPECT_GT(w.palette().color(QPalette::Window).lightness(), 150);
}

TEST_F(LockScreenTest, ChallengeModeShowsOnlyTheChallengeSlot)
{
    createVault();
    RootWindow& w = makeWindow(LaunchMode::challenge);
    // Challenge mode routes to the challenge screen with its own size and minimum size.
    EXPECT_EQ(w.currentScreen(), RootScreen::challenge);
    EXPECT_EQ(w.size(), QSize(640, 720));
    EXPECT_EQ(w.minimumSize(), QSize(640, 600));
    // Unlocking the state does not route away from the challenge screen.
    state->unlock();
    settle();
    EXPECT_EQ(w.currentScreen(), RootScreen::challenge);
}

TEST(RootRouting, FollowsTheOrderOfTheRules)
{
    // The preferences use an INI file in a temporary directory, so no real settings are read or
    // written.
    QTemporaryDir dir;
    Preferences preferences(std::make_unique<QSettings>(dir.filePath(QStringLiteral("p.ini")), QSettings::IniFormat));
    bool exists = false;
    bool unlocked = false;
    // The collaborators are lambdas over local flags; after each flag change the state is told
    // with checkVaultState or unlock.
    AppStateCollaborators c;
    c.vaultExists = [&] { return exists; };
    c.isVaultUnlocked = [&] { return unlocked; };
    AppState state(c, preferences);

    // Challenge mode wins in every state shown. In normal mode with no vault, the true flag gives
    // backupAccess and the false flag onboarding; then an existing vault gives locked and an
    // unlocked one main. After activateRestoredVault the true flag gives main.
    EXPECT_EQ(routeFor(LaunchMode::challenge, true, state), RootScreen::challenge);
    EXPECT_EQ(routeFor(LaunchMode::normal, true, state), RootScreen::backupAccess);
    EXPECT_EQ(routeFor(LaunchMode::normal, false, state), RootScreen::onboarding);
    exists = true;
    state.checkVaultState();
    EXPECT_EQ(routeFor(LaunchMode::normal, false, state), RootScreen::locked);
    unlocked = true;
    state.unlock();
    EXPECT_EQ(routeFor(LaunchMode::normal, false, state), RootScreen::main);
    state.activateRestoredVault();
    EXPECT_EQ(routeFor(LaunchMode::normal, true, state), RootScreen::main) << "backup opened";
    EXPECT_EQ(routeFor(LaunchMode::challenge, false, state), RootScreen::challenge);

    // "dark" and "light" pick their schemes, while "Dark" falls back to system, so the match is
    // case-sensitive.
    EXPECT_EQ(colorSchemeFor(QStringLiteral("dark")), ColorScheme::dark);
    EXPECT_EQ(colorSchemeFor(QStringLiteral("light")), ColorScheme::light);
    EXPECT_EQ(colorSchemeFor(QStringLiteral("Dark")), ColorScheme::system);
    EXPECT_EQ(colorSchemeFor(QStringLiteral("system")), ColorScheme::system);
}

} // namespace
