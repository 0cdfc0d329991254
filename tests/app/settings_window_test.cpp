// The settings window inside the application's windows: how it opens, what a lock does
// to it, the appearance reaching every window, and the storage tab's work.
#include "MainWindowFixture.h"

#include "Quillbox/Features/app/settings/SettingsWindow.h"
#include "Quillbox/Features/app/settings/SystemSettingsServices.h"
#include "Quillbox/Features/app/ui/Appearance.h"
#ifdef QUILLBOX_TEST_WITH_BACKUP
#include "Quillbox/Features/backup/BackupManager.h"
#include "Quillbox/Features/backup/PasswordChange.h"
#include "WaitUntil.h"
#endif

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <future>

using namespace Quillbox;
using namespace Quillbox::Testing;

namespace {

// Test fixture on top of MainWindowTest. Its SetUp points the shell's settings opener at a real
// SettingsWindow, and services() builds that window's security and storage functions as lambdas
// over the fields declared below. Each test therefore sets those fields before it opens the
// window, acts through the widgets, and then checks what the lambdas recorded.
class SettingsWindowTest : public MainWindowTest {
protected:
    // Defined after the tests. It runs a restore and then a backup from this window, and writes
    // into lastClosedCount how often lastWindowClosed fired before the vault window closed. It is
    // meant to run inside the application's event loop, which
    // AfterARestoreOnlyTheVaultWindowEndsTheProgram starts.
    void flowAfterARestore(int& lastClosedCount, QSignalSpy& lastClosed);
    // The base SetUp runs first so that state, preferences, shell and temp exist before the opener
    // captures them.
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // services() is called again on every open, not once here. A recoveryPhrase or
        // changePassword that a test sets before openFromMenu is therefore what that window
        // receives.
        shell.openSettings = [this](QWidget* over) -> QWidget* {
            return SettingsWindow::open(*state, preferences, shell, services(), over);
        };
    }

    void TearDown() override
    {
        // A createBackup lambda may still be blocked in opened.wait() on a worker thread. Opening
        // the gate here lets it return.
        if (backupGate)
            backupGate->open(); // never leaves a worker waiting, even after a failure
        // The chosen appearance reaches windows outside the test, and the dark test shows that
        // even a new QMessageBox picks it up. Going back to "system" keeps one test's theme out of
        // the next.
        applyAppearance(QStringLiteral("system"));
    }

    // Security reports biometrics and deletion protection as unsupported, and authenticate always
    // answers false. Storage answers from the fixture's vault, its files and the fields below.
    SettingsServices services()
    {
        SettingsServices s;
        auto& security = s.security;
        security.isLocked = [this] { return state->isLocked(); };
        security.hasMasterKey = [this] { return temp.vault->getMasterKey() != nullptr; };
        security.lock = [this] { state->lock(); };
        security.isTouchIDAvailable = [] { return false; };
        security.hasBiometricKey = [] { return false; };
        security.authenticate = [](const QString&, std::function<void(Result<bool>)> done) { done(false); };
        security.storeBiometricKey = [] { return Status(); };
        security.removeBiometricKey = [] {};
        security.isDeletionProtectionSupported = [] { return false; };
        security.isDeletionProtectionEnabled = [] { return false; };
        security.enableDeletionProtection = [](std::function<void(Status)> done) { done({}); };
        security.disableDeletionProtection = [] {};
        auto& storage = s.storage;
        // Storage reuses the very same isLocked and lock functions as security, so both tabs read
        // and change one lock state.
        storage.isLocked = security.isLocked;
        storage.lock = security.lock;
        storage.isVaultUnlocked = [this] { return temp.vault->isUnlocked(); };
        storage.vaultDirectory = [this] { return temp.vault->getVaultDirectory(); };
        storage.locationText = [] { return QStringLiteral("~/.local/share/Quillbox"); };
        storage.storageStats = [this] { return files.storageStats(); };
        // Records the thread it ran on, so a test can check that the check stayed off the main
        // thread. It returns the canned report when integrity is set, and otherwise the real check
        // of the fixture's files.
        storage.verifyIntegrity = [this] {
            integrityThread = QThread::currentThread();
            return integrity ? *integrity : files.verifyIntegrity();
        };
        // Each call bumps backupCalls. With a gate it reports 0 and then 400 of 1000 and blocks
        // until the gate opens. Either way it returns the destination with a fixed file name
        // appended, so "/backups" becomes "/backups/QELT Vault Backup-…".
        storage.createBackup = [this](const QString& destination, const StorageSettingsController::Progress& progress) -> Result<QString> {
            ++backupCalls;
            if (backupGate) {
                // The copy is taken before any progress is reported, while backupGate still holds
                // the gate this backup started with.
                const std::shared_future<void> opened = backupGate->opened; // outlives a gate the test drops
                progress(0, 1000);
                progress(400, 1000);
                opened.wait();
            }
            return destination + QStringLiteral("/QELT Vault Backup-2024-01-01-000000.quillbox");
        };
        // Pushes one entry per call, so front() is the state of the vault at the first save of
        // opened copies.
        storage.saveOpenedCopies = [this] { copiesSavedWithKey.push_back(temp.vault->isUnlocked()); };
        // Notes whether any save of opened copies came before it. It then reports "/pre-restore"
        // as the place of the previous vault, and the Vault Restored alert text must end with that
        // path.
        storage.restore = [this](const QString&, const StorageSettingsController::Progress&) -> Result<std::optional<QString>> {
            restoreSawSavedCopies = !copiesSavedWithKey.empty();
            temp.vault->lock(); // a restore leaves the vault locked
            return std::optional<QString>(QStringLiteral("/pre-restore"));
        };
        // Lets a test make the backup refuse with busyMessage before createBackup is ever reached.
        storage.isOtherWorkRunning = [this] { return otherWork; };
        // These are set only when a test assigned them. Otherwise s.security keeps them as
        // SettingsServices default-constructs them.
        if (recoveryPhrase)
            s.security.setRecoveryPhrase = recoveryPhrase;
        if (changePassword)
            s.security.changeMasterPassword = changePassword;
        // The storage test reads the fixture's revealed list and flips revealSucceeds through this
        // shell function.
        storage.reveal = shell.revealInFileViewer;
        // Real worker threads: the window must stay usable while they run.
        storage.runInBackground = runOffMainThread;
        return s;
    }

    // Shows the vault window, finds settingsAction and checks its text, including the ellipsis. It
    // then triggers the action, settles, and returns the visible window named settingsWindow, or
    // null. EXPECT is used instead of ASSERT because gtest's ASSERT cannot be used in a function
    // that returns a value; callers stop on the returned null with their own ASSERT_NE.
    SettingsWindow* openFromMenu()
    {
        view();
        QAction* item = window->findChild<QAction*>(QStringLiteral("settingsAction"));
        EXPECT_NE(item, nullptr);
        if (item == nullptr)
            return nullptr;
        EXPECT_EQ(item->text(), QStringLiteral("Settings\u2026"));
        item->trigger();
        settle();
        return shownWindow<SettingsWindow>(QStringLiteral("settingsWindow"));
    }

    // Every result or error alert from the settings code goes by this name. The result is null
    // when none is shown.
    QMessageBox* alert() { return shownWindow<QMessageBox>(QStringLiteral("settingsAlert")); }

    // When set, verifyIntegrity returns this report instead of checking the files.
    std::optional<IntegrityReport> integrity;
    // Written on the worker thread and read on the main thread, hence atomic.
    std::atomic<QThread*> integrityThread = nullptr;
    // Incremented on the worker inside createBackup.
    std::atomic<int> backupCalls = 0;
    // Read by isOtherWorkRunning.
    bool otherWork = false;
    std::vector<bool> copiesSavedWithKey; // whether the key was there at each save of opened copies
    // Written by the restore lambda, which may run on a worker.
    std::atomic<bool> restoreSawSavedCopies = false;
    // While set, a backup reports 40 % and waits until the gate opens.
    struct BackupGate {
        // A one-shot latch. The promise is set at most once, and every copy of opened waits on it.
        std::promise<void> release;
        // Shared from release's future at construction, so the worker's copy and the gate's own
        // copy see the same set_value.
        std::shared_future<void> opened = release.get_future().share();
        bool isOpen = false;
        // The fixture opens the gate first and TearDown opens it again.
        void open()
        {
            // std::exchange makes the second open a no-op. A second set_value would throw
            // std::future_error.
            if (!std::exchange(isOpen, true))
                release.set_value();
        }
    };
    // Null except in the progress and closed-while-running tests. While it is null, createBackup
    // returns at once.
    std::unique_ptr<BackupGate> backupGate;
    // Left empty unless a test sets it before the window opens.
    std::function<Status(const QString&)> recoveryPhrase;
    // Same rule as recoveryPhrase. The locked-window test sets one that fails the test if it is
    // ever called.
    decltype(SettingsController::Services::changeMasterPassword) changePassword;
};

// The recovery-phrase sheet: its whole text shows, a refused entry keeps what was typed,
// and Escape or Cancel leave everything as it was.
TEST_F(SettingsWindowTest, RecoveryPhraseSheetShowsItsTextAndKeepsWhatWasTyped)
{
    // Collects each phrase the service accepted. It must stay empty until a matching pair is
    // saved.
    QStringList stored;
    recoveryPhrase = [&stored](const QString& phrase) {
        stored << phrase;
        return Status();
    };
    // recoveryPhrase is already set here, so the window built by this open receives it.
    SettingsWindow* settings = openFromMenu();
    ASSERT_NE(settings, nullptr);
    const auto openSheet = [&]() -> QDialog* {
        settings->findChild<QPushButton*>(QStringLiteral("recoveryPhraseButton"))->click();
        settle();
        return shownWindow<QDialog>(QStringLiteral("recoveryPhraseSheet"));
    };
    // Both ways out are tried in turn. Each must close the sheet without calling the service.
    for (const bool byEscape : { true, false }) {
        QDialog* sheet = openSheet();
        ASSERT_NE(sheet, nullptr);
        if (byEscape)
            QTest::keyClick(sheet, Qt::Key_Escape);
        else
            sheet->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
        settle();
        EXPECT_EQ(shownWindow<QDialog>(QStringLiteral("recoveryPhraseSheet")), nullptr);
    }
    EXPECT_TRUE(stored.isEmpty());

    // A fresh sheet opens after the two dismissals, which shows that dismissing did not disable
    // the button.
    QDialog* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    auto* phrase = sheet->findChild<QLineEdit*>(QStringLiteral("recoveryPhraseField"));
    auto* confirmation = sheet->findChild<QLineEdit*>(QStringLiteral("recoveryPhraseConfirmField"));
    phrase->setText(QStringLiteral("a long enough phrase"));
    // Differs from the phrase only in the case of its last letter, so the entries do not match and
    // the save is refused.
    confirmation->setText(QStringLiteral("a long enough phrasE"));
    sheet->findChild<QPushButton*>(QStringLiteral("saveRecoveryPhraseButton"))->click();
    settle();
    auto* error = sheet->findChild<QLabel*>(QStringLiteral("recoveryPhraseError"));
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(phrase->text(), QStringLiteral("a long enough phrase"));
    EXPECT_EQ(confirmation->text(), QStringLiteral("a long enough phrasE"));
    // For each visible label, its height must be at least heightForWidth at its current width.
    // That means no wrapped line, including the error, is cut off.
    for (QLabel* label : sheet->findChildren<QLabel*>()) {
        if (label->isVisible()) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
        }
    }
    EXPECT_TRUE(stored.isEmpty());

    // Now the two fields match. The service gets the phrase exactly once and the sheet closes.
    confirmation->setText(QStringLiteral("a long enough phrase"));
    sheet->findChild<QPushButton*>(QStringLiteral("saveRecoveryPhraseButton"))->click();
    settle();
    EXPECT_EQ(stored, QStringList { QStringLiteral("a long enough phrase") });
    EXPECT_EQ(shownWindow<QDialog>(QStringLiteral("recoveryPhraseSheet")), nullptr);
}

#ifdef QUILLBOX_TEST_WITH_BACKUP
// "Change Master Password…" in the real window: the onboarding rules under the fields, a
// wrong current password in the alert with the sheet kept, then the real change on a
// worker with its progress bar, the result alert, and a vault that only the new password
// opens.
TEST_F(SettingsWindowTest, ChangeMasterPasswordSheetChangesThePasswordOfTheRealVault)
{
    // At 23 characters it passes the 12-character minimum that the first refusal checks.
    const QString newPassword = QStringLiteral("a fresh passphrase here");
    BackupManager::Options backupOptions;
    backupOptions.clock = systemClock();
    // A real BackupManager, because PasswordChange below needs one alongside the vault and
    // database.
    BackupManager backups(*temp.vault, *temp.database, backupOptions);
    std::atomic<int> reports = 0;
    // Runs a real PasswordChange on a worker through runOffMainThread with state as context.
    // Progress reported on the worker is posted to qApp as a queued call, so the sheet's progress
    // callback runs on the main thread. Each report also bumps reports from the worker.
    changePassword = [&](const QString& current, const QString& next, const QString& again,
                         std::function<void(qint64, qint64)> progress, std::function<void(Result<QString>)> done) {
        // Shared so that the worker lambda can write the outcome and the completion lambda can
        // read it afterwards. Both capture the pointer by value.
        auto result = std::make_shared<Result<QString>>(QString());
        runOffMainThread(
            state.get(),
            [&, result, current, next, again, progress] {
                PasswordChange change(*temp.vault, *temp.database, backups, {});
                auto changed = change.change(current, next, again, [&, progress](qint64 d, qint64 t) {
                    ++reports;
                    QMetaObject::invokeMethod(qApp, [progress, d, t] { progress(d, t); }, Qt::QueuedConnection);
                });
                // On success the sheet gets the change's message text, which must contain
                // earlierBackupsNote. On failure it gets the error.
                if (changed)
                    *result = changed->message();
                else
                    *result = changed.error();
            },
            [result, done] { done(*result); });
    };
    SettingsWindow* settings = openFromMenu();
    ASSERT_NE(settings, nullptr);
    auto* open = settings->findChild<QPushButton*>(QStringLiteral("changeMasterPasswordButton"));
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->text(), QStringLiteral("Change Master Password\u2026"));
    ASSERT_TRUE(open->isVisibleTo(settings) && open->isEnabled());
    open->click();
    settle();
    auto* sheet = shownWindow<QDialog>(QStringLiteral("changePasswordSheet"));
    ASSERT_NE(sheet, nullptr);
    auto* current = sheet->findChild<QLineEdit*>(QStringLiteral("currentPasswordField"));
    auto* next = sheet->findChild<QLineEdit*>(QStringLiteral("newPasswordField"));
    auto* again = sheet->findChild<QLineEdit*>(QStringLiteral("confirmPasswordField"));
    auto* error = sheet->findChild<QLabel*>(QStringLiteral("changePasswordError"));
    auto* progress = sheet->findChild<QProgressBar*>(QStringLiteral("changePasswordProgress"));
    auto* change = sheet->findChild<QPushButton*>(QStringLiteral("changePasswordButton"));
    for (QLineEdit* field : { current, next, again })
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);

    // Each case gives the three field texts and the message the sheet itself must show under the
    // fields.
    struct Refusal {
        QString current, next, again, message;
    };
    // "elevenchars" has 11 characters, one short of 12. The second case differs only by a trailing
    // 'x'. Neither case may reach PasswordChange.
    for (const Refusal& r : { Refusal { kTestPassword, QStringLiteral("elevenchars"), QStringLiteral("elevenchars"),
                                        QStringLiteral("Password must be at least 12 characters.") },
                              Refusal { kTestPassword, newPassword, newPassword + QLatin1Char('x'),
                                        QStringLiteral("Passwords do not match.") } }) {
        current->setText(r.current);
        next->setText(r.next);
        again->setText(r.again);
        change->click();
        settle();
        EXPECT_TRUE(error->isVisible());
        EXPECT_EQ(error->text(), r.message);
        EXPECT_EQ(next->text(), r.next) << "what was typed stays to be corrected";
    }
    // No progress was reported, so none of the refused entries started a change.
    EXPECT_EQ(reports.load(), 0);

    // This wrong current password reaches the real PasswordChange. Its error comes back in an
    // alert titled passwordNotChangedTitle, while the sheet stays open with the current field
    // cleared and the button enabled again.
    current->setText(QStringLiteral("not the password at all"));
    next->setText(newPassword);
    again->setText(newPassword);
    change->click();
    ASSERT_TRUE(waitUntil([&] { return alert() != nullptr; }));
    EXPECT_EQ(alert()->windowTitle(), SettingsController::passwordNotChangedTitle);
    EXPECT_EQ(alert()->text(), QStringLiteral("Incorrect master password"));
    alert()->button(QMessageBox::Ok)->click();
    settle();
    ASSERT_EQ(shownWindow<QDialog>(QStringLiteral("changePasswordSheet")), sheet);
    EXPECT_TRUE(current->text().isEmpty());
    EXPECT_TRUE(change->isEnabled());

    // The new and confirm fields still hold newPassword, so only the current field needs typing.
    current->setText(kTestPassword);
    change->click();
    // While it works: a progress bar, nothing to type into, and no way to close the sheet.
    EXPECT_TRUE(progress->isVisible());
    // Checked right after the click, before any settle, so this is the state at the moment the
    // worker starts.
    EXPECT_FALSE(current->isEnabled() || change->isEnabled());
    // The button that opens the sheet on the window behind is disabled too, so no second change
    // can start.
    EXPECT_FALSE(open->isEnabled());
    // Escape is ignored while the change runs, and the sheet stays visible.
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_TRUE(sheet->isVisible());
    ASSERT_TRUE(waitUntil([&] { return alert() != nullptr; }));
    EXPECT_EQ(alert()->windowTitle(), SettingsController::passwordChangedTitle);
    EXPECT_TRUE(alert()->text().contains(PasswordChange::earlierBackupsNote)) << alert()->text().toStdString();
    EXPECT_GT(reports.load(), 0);
    alert()->button(QMessageBox::Ok)->click();
    settle();
    EXPECT_EQ(shownWindow<QDialog>(QStringLiteral("changePasswordSheet")), nullptr);

    // The vault is unlocked again, under the new key; only the new password opens it.
    ASSERT_TRUE(temp.vault->isUnlocked());
    // The files still decrypt after the key change.
    EXPECT_TRUE(files.verifyIntegrity().failures.isEmpty());
    temp.vault->lock();
    // After locking, the old password is refused and only newPassword opens the vault.
    EXPECT_FALSE(temp.vault->unlockVault(kTestPassword));
    ASSERT_TRUE(temp.vault->unlockVault(newPassword));
}
#endif

TEST_F(SettingsWindowTest, OpensFromMenuAndSidebarOnceAndALockClosesIt)
{
    SettingsWindow* settings = openFromMenu();
    ASSERT_NE(settings, nullptr);
    // The window has a fixed size and three tabs in a set order.
    EXPECT_EQ(settings->size(), SettingsWindow::fixedSize);
    auto* tabs = settings->findChild<QTabWidget*>(QStringLiteral("settingsTabs"));
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Security"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("Storage"));
    EXPECT_EQ(tabs->tabText(2), QStringLiteral("General"));

    // The sidebar link brings the open window forward instead of a second one.
    controller().openSettings();
    settle();
    int open = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        open += w->objectName() == QStringLiteral("settingsWindow") && w->isVisible() ? 1 : 0;
    EXPECT_EQ(open, 1);

    // The lock may delete the window, not only hide it. The QPointer turns null in that case, so
    // both outcomes pass.
    const QPointer<SettingsWindow> guard(settings);
    settings->findChild<QPushButton*>(QStringLiteral("lockNowButton"))->click();
    settle();
    EXPECT_TRUE(state->isLocked());
    EXPECT_TRUE(guard.isNull() || !guard->isVisible()) << "the lock closes the settings window";
}

// Escape and the close button both close it, and it opens over the program's window.
TEST_F(SettingsWindowTest, EscapeOrCloseDismissesTheWindowWhichOpensOverTheProgram)
{
    // SCOPED_TRACE tells the two passes apart in failure output. Each pass opens a fresh window
    // through the menu.
    for (const bool byEscape : { true, false }) {
        SCOPED_TRACE(byEscape ? "Escape" : "close");
        SettingsWindow* settings = openFromMenu();
        ASSERT_NE(settings, nullptr);
        // "Over the program" means the settings window's centre lies inside the vault window's
        // frame geometry.
        EXPECT_TRUE(window->window()->geometry().contains(settings->geometry().center()));
        const QPointer<SettingsWindow> guard(settings);
        if (byEscape)
            QTest::keyClick(settings, Qt::Key_Escape);
        else
            settings->close();
        settle();
        EXPECT_TRUE(guard.isNull() || !guard->isVisible());
        // Closing only dismisses the window; it never locks.
        EXPECT_FALSE(state->isLocked());
    }
}

TEST_F(SettingsWindowTest, LockedWindowDisablesEveryChangeAndShowsTheNotes)
{
    // A change started while locked would fail the test through ADD_FAILURE.
    changePassword = [](const QString&, const QString&, const QString&, std::function<void(qint64, qint64)>,
                        std::function<void(Result<QString>)>) { ADD_FAILURE() << "no change while locked"; };
    // The lock comes before makeWindow, so the vault window and then the settings window are built
    // in the locked state. The action is triggered directly on that new window.
    state->lock();
    makeWindow();
    window->findChild<QAction*>(QStringLiteral("settingsAction"))->trigger();
    settle();
    auto* settings = shownWindow<SettingsWindow>(QStringLiteral("settingsWindow"));
    ASSERT_NE(settings, nullptr);
    // Both switches and all five action buttons must be disabled.
    for (const char* name : { "touchIDToggle", "deletionToggle" })
        EXPECT_FALSE(settings->findChild<QCheckBox*>(QString::fromLatin1(name))->isEnabled()) << name;
    for (const char* name :
         { "lockNowButton", "verifyIntegrityButton", "createBackupButton", "restoreBackupButton", "changeMasterPasswordButton" })
        EXPECT_FALSE(settings->findChild<QPushButton*>(QString::fromLatin1(name))->isEnabled()) << name;
    // The vault state label and both notes show that the window knows it is locked.
    EXPECT_EQ(settings->findChild<QLabel*>(QStringLiteral("vaultStateValue"))->text(), QStringLiteral("Locked"));
    EXPECT_FALSE(settings->findChild<QLabel*>(QStringLiteral("faceLockedNote"))->isHidden());
    EXPECT_FALSE(settings->findChild<QLabel*>(QStringLiteral("deletionUnsupportedNote"))->isHidden());
}

TEST_F(SettingsWindowTest, DarkReachesTheSettingsWindowAndAMessageBoxAndSystemRestores)
{
    SettingsWindow* settings = openFromMenu();
    ASSERT_NE(settings, nullptr);
    // The baseline taken before any change. Switching back to "system" must reproduce exactly this
    // value.
    const int systemLightness = settings->palette().color(QPalette::Window).lightness();
    auto* theme = settings->findChild<QComboBox*>(QStringLiteral("themePicker"));
    // setCurrentIndex does not emit activated, because Qt emits that only on user interaction. The
    // test emits it itself to stand for the user's pick.
    theme->setCurrentIndex(theme->findData(QStringLiteral("dark")));
    emit theme->activated(theme->currentIndex());
    settle();
    EXPECT_EQ(preferences.appearance(), QStringLiteral("dark"));
    // Lightness runs from 0 to 255, and below 100 counts as dark. The settings window and the
    // vault window both change.
    EXPECT_LT(settings->palette().color(QPalette::Window).lightness(), 100);
    EXPECT_LT(window->palette().color(QPalette::Window).lightness(), 100);
    QMessageBox box(QMessageBox::Information, QStringLiteral("t"), QStringLiteral("m"));
    // The box is created after the switch, so the dark palette applies application-wide, not just
    // to existing windows.
    EXPECT_LT(box.palette().color(QPalette::Window).lightness(), 100) << "a new alert is dark as well";
    // The dark appearance runs on the Fusion style.
    EXPECT_EQ(QApplication::style()->name().toLower(), QStringLiteral("fusion"));

    theme->setCurrentIndex(theme->findData(QStringLiteral("system")));
    emit theme->activated(theme->currentIndex());
    settle();
    EXPECT_EQ(settings->palette().color(QPalette::Window).lightness(), systemLightness);
}

TEST_F(SettingsWindowTest, NeverStoresZero)
{
    SettingsWindow* settings = openFromMenu();
    ASSERT_NE(settings, nullptr);
    // On opening, the picker selects the entry whose data equals the stored minutes.
    auto* picker = settings->findChild<QComboBox*>(QStringLiteral("autoLockPicker"));
    EXPECT_EQ(picker->currentData().toInt(), preferences.autoLockMinutes());
    picker->setCurrentIndex(picker->findText(QStringLiteral("Never")));
    emit picker->activated(picker->currentIndex());
    // Checked with no settle, so the value is stored within the activated handler. "Never" is
    // stored as 0.
    EXPECT_EQ(preferences.autoLockMinutes(), 0);
}

// The two switches of the session's own lock moments: on by default, stored at a click.
TEST_F(SettingsWindowTest, ScreenLockAndSleepSwitchesAreStored)
{
    SettingsWindow* settings = openFromMenu();
    ASSERT_NE(settings, nullptr);
    // Pairs each switch's object name and label with the Preferences getter that stores it.
    // (preferences.*c.stored)() calls that getter.
    struct Case {
        const char* name;
        QString title;
        bool (Preferences::*stored)() const;
    };
    const Case cases[] = {
        { "lockOnScreenLockToggle", QStringLiteral("Lock when the screen locks"), &Preferences::lockOnScreenLock },
        { "lockBeforeSleepToggle", QStringLiteral("Lock before sleep"), &Preferences::lockBeforeSleep },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* toggle = settings->findChild<QCheckBox*>(QString::fromLatin1(c.name));
        ASSERT_NE(toggle, nullptr);
        EXPECT_EQ(toggle->text(), c.title);
        // Both switches start on. Each click stores the new state at once, off and then on again.
        EXPECT_TRUE(toggle->isChecked());
        toggle->click();
        EXPECT_FALSE((preferences.*c.stored)());
        EXPECT_FALSE(toggle->isChecked());
        toggle->click();
        EXPECT_TRUE((preferences.*c.stored)());
    }
}

TEST_F(SettingsWindowTest, StorageTabShowsStatsRevealsAndReportsTheFirstTenProblems)
{
    SettingsWindow* settings = openFromMenu();
    ASSERT_NE(settings, nullptr);
    // The counts come from files.storageStats(), which here reports three files in one folder.
    EXPECT_EQ(settings->findChild<QLabel*>(QStringLiteral("fileCountValue"))->text(), QStringLiteral("3"));
    EXPECT_EQ(settings->findChild<QLabel*>(QStringLiteral("folderCountValue"))->text(), QStringLiteral("1"));
    auto* reveal = settings->findChild<QPushButton*>(QStringLiteral("showInFinderButton"));
    EXPECT_EQ(reveal->text(), QStringLiteral("Show in File Manager"));
    // revealed records the path handed to the shell. A reveal that succeeds shows no alert.
    reveal->click();
    EXPECT_EQ(revealed, QStringList { *temp.vault->getVaultDirectory() });
    settle();
    EXPECT_EQ(alert(), nullptr) << "a file manager answered: nothing to say";
    // Nothing answers: the click says so instead of doing nothing.
    revealSucceeds = false;
    reveal->click();
    QMessageBox* none = alert();
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->text(), QStringLiteral("No file manager is available to show \u201c~/.local/share/Quillbox\u201d."));
    none->close();
    settle();

    // 25 failures are prepared, but the alert holds only the first ten, one per line: "problem 1"
    // through "problem 10".
    IntegrityReport report;
    for (int i = 1; i <= 25; ++i)
        report.failures << QStringLiteral("problem %1").arg(i);
    integrity = report;
    settings->findChild<QPushButton*>(QStringLiteral("verifyIntegrityButton"))->click();
    QMessageBox* shown = alert();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->windowTitle(), QStringLiteral("Integrity Problems"));
    EXPECT_EQ(shown->text().split(QLatin1Char('\n')), report.failures.mid(0, 10));
    // integrityThread was set inside verifyIntegrity. It must differ from this test's thread.
    EXPECT_NE(integrityThread.load(), QThread::currentThread()) << "the check decrypts everything: never on the main thread";
}

TEST_F(SettingsWindowTest, BackupRunsOffTheMainThreadAndRefusesWhileOtherWorkRuns)
{
    SettingsWindow* settings = openFromMenu();
    ASSERT_NE(settings, nullptr);
    // Replaces the folder panel with a function that answers "/backups" at once, so no dialog
    // opens.
    settings->storage().panels.chooseBackupDestination = [](std::function<void(const QString&)> chosen) {
        chosen(QStringLiteral("/backups"));
    };

    // While other work runs, the click is refused with busyMessage, and backupCalls staying 0
    // shows createBackup never ran.
    otherWork = true;
    settings->findChild<QPushButton*>(QStringLiteral("createBackupButton"))->click();
    QMessageBox* refused = alert();
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->windowTitle(), QStringLiteral("Backup Failed"));
    EXPECT_EQ(refused->text(), StorageSettingsController::busyMessage);
    EXPECT_EQ(backupCalls, 0);
    refused->close();
    settle();

    otherWork = false;
    settings->findChild<QPushButton*>(QStringLiteral("createBackupButton"))->click();
    // While the backup runs, restore is disabled, so the two jobs cannot overlap.
    EXPECT_TRUE(settings->storage().isWorking());
    EXPECT_FALSE(settings->findChild<QPushButton*>(QStringLiteral("restoreBackupButton"))->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !settings->storage().isWorking(); }));
    QMessageBox* created = alert();
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->windowTitle(), QStringLiteral("Backup Created"));
    // The message is the destination with the file name that createBackup appended.
    EXPECT_EQ(created->text(), QStringLiteral("The encrypted vault backup was saved to:\n/backups/QELT Vault Backup-2024-01-01-000000.quillbox"));
}

TEST_F(SettingsWindowTest, BackupProgressFillsTheBarThenTheBarGoes)
{
    SettingsWindow* settings = openFromMenu();
    ASSERT_NE(settings, nullptr);
    settings->storage().panels.chooseBackupDestination = [](std::function<void(const QString&)> chosen) {
        chosen(QStringLiteral("/backups"));
    };
    // The gate holds the backup after it has reported 400 of 1000.
    backupGate = std::make_unique<BackupGate>();

    auto* bar = settings->findChild<QProgressBar*>(QStringLiteral("backupProgress"));
    ASSERT_NE(bar, nullptr);
    settings->findChild<QPushButton*>(QStringLiteral("createBackupButton"))->click();
    // The bar is shown as soon as the click starts the work.
    EXPECT_FALSE(bar->isHidden());
    // Progress reaches the bar through the event loop, so the test polls for it. progressPermille
    // is 400 because 400 of 1000 is 400 per mille.
    ASSERT_TRUE(waitUntil([&] { return bar->maximum() == 1000 && bar->value() == 400; }))
        << "range " << bar->maximum() << ", value " << bar->value();
    EXPECT_EQ(settings->storage().progressPermille(), 400);

    // Releasing the gate lets the backup finish. The bar hides again and progressPermille goes
    // back to nullopt.
    backupGate->open();
    ASSERT_TRUE(waitUntil([&] { return !settings->storage().isWorking(); }));
    EXPECT_TRUE(bar->isHidden());
    EXPECT_EQ(settings->storage().progressPermille(), std::nullopt);
}

// Closing the window, or a lock closing it, while a backup runs: the backup goes on and its
// result still reaches the user, over the program's window.
TEST_F(SettingsWindowTest, ClosedWhileABackupRunsTheResultStillShows)
{
    // The first pass closes the window and the second locks while the backup runs. The check after
    // SCOPED_TRACE unlocks again if an earlier pass left the state locked.
    for (const bool byLock : { false, true }) {
        SCOPED_TRACE(byLock ? "closed by a lock" : "closed");
        if (state->isLocked())
            unlockAgain();
        // A QPointer, because the test waits for the window to be deleted, not just hidden.
        QPointer<SettingsWindow> settings = openFromMenu();
        ASSERT_NE(settings, nullptr);
        settings->storage().panels.chooseBackupDestination = [](std::function<void(const QString&)> chosen) {
            chosen(QStringLiteral("/backups"));
        };
        backupGate = std::make_unique<BackupGate>();

        settings->findChild<QPushButton*>(QStringLiteral("createBackupButton"))->click();
        ASSERT_TRUE(settings->storage().isWorking());
        if (byLock)
            state->lock();
        else
            settings->close();
        // The window is gone while the worker is still blocked at the gate.
        ASSERT_TRUE(waitUntil([&] { return settings.isNull(); }));

        backupGate->open();
        ASSERT_TRUE(waitUntil([&] { return alert() != nullptr; }));
        EXPECT_EQ(alert()->windowTitle(), QStringLiteral("Backup Created"));
        // The alert's parent is the vault window, since the settings window no longer exists.
        EXPECT_EQ(alert()->parentWidget(), window.get());
        alert()->close();
        settle();
        // A promise can be set only once, so the next pass needs a new gate.
        backupGate.reset();
    }
}

// The storage tab's two folder panels are real file dialogs that answer once and go: a
// folder typed into one and accepted reaches the backup, or the restore's question.
TEST_F(SettingsWindowTest, BackupAndRestoreFolderPanelsAreRealDialogs)
{
    SettingsWindow* settings = openFromMenu();
    ASSERT_NE(settings, nullptr);
    // A real existing folder, so the file dialog accepts the typed path.
    QTemporaryDir folders;
    ASSERT_TRUE(folders.isValid());
    const QString chosen = folders.path();
    // Each case gives the button that opens a panel, the panel's object name, its title, the text
    // of its accept button, and the checks to run once it has answered.
    struct Case {
        const char* button;
        const char* panel;
        QString title;
        QString accept;
        std::function<void()> answered;
    };
    const Case cases[] = {
        { "createBackupButton", "backupDestinationPanel", QStringLiteral("Choose a folder to store the encrypted backup"),
          QStringLiteral("Create Backup"),
          [&] {
              // A backup to the typed folder: one createBackup call, and an alert showing that
              // folder followed by the file name.
              ASSERT_TRUE(waitUntil([&] { return !settings->storage().isWorking(); }));
              EXPECT_EQ(backupCalls, 1);
              QMessageBox* created = alert();
              ASSERT_NE(created, nullptr);
              EXPECT_EQ(created->text(), QStringLiteral("The encrypted vault backup was saved to:\n") + chosen
                                             + QStringLiteral("/QELT Vault Backup-2024-01-01-000000.quillbox"));
              created->close();
              settle();
          } },
        { "restoreBackupButton", "restoreFolderPanel", QStringLiteral("Choose a QELT Vault backup folder"), QStringLiteral("Restore"),
          [&] {
              // A restore from the typed folder stops at the confirmation question. Cancel leaves
              // the vault unlocked.
              auto* confirmation = shownWindow<QMessageBox>(QStringLiteral("restoreConfirmation"));
              ASSERT_NE(confirmation, nullptr);
              confirmation->findChild<QPushButton*>(QStringLiteral("cancelRestoreButton"))->click();
              settle();
              EXPECT_FALSE(state->isLocked());
          } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.panel);
        settings->findChild<QPushButton*>(QString::fromLatin1(c.button))->click();
        QPointer<QFileDialog> panel = shownWindow<QFileDialog>(QString::fromLatin1(c.panel));
        ASSERT_TRUE(panel);
        EXPECT_EQ(panel->windowTitle(), c.title);
        EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
        // The dialog is Qt's own, not the native one, which lets the test find its field and
        // buttons.
        EXPECT_TRUE(panel->testOption(QFileDialog::DontUseNativeDialog));
        QPushButton* accept = nullptr;
        // The accept button is found by its text, such as "Create Backup" or "Restore". If several
        // match, the last one is kept.
        for (QPushButton* b : panel->findChildren<QPushButton*>()) {
            if (b->text() == c.accept)
                accept = b;
        }
        ASSERT_NE(accept, nullptr);
        auto* field = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(field, nullptr);
        // The panel is made active and the field given focus so that the simulated keys reach it.
        // The field is then cleared before the folder path is typed.
        panel->activateWindow();
        QApplication::setActiveWindow(panel);
        field->setFocus(Qt::OtherFocusReason);
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, chosen);
        // The dialog enables its accept button on its own once it accepts the typed path, so the
        // test waits for that.
        ASSERT_TRUE(waitUntil([&] { return accept->isEnabled(); }));
        QTest::mouseClick(accept, Qt::LeftButton);
        // A QPointer turning null shows the panel was deleted after answering, not just hidden.
        ASSERT_TRUE(waitUntil([&] { return panel.isNull(); })) << "the panel goes once it has answered";
        c.answered();
    }
}

TEST_F(SettingsWindowTest, RestoreAsksFirstThenLocksAndTheAlertOutlivesTheWindow)
{
    SettingsWindow* settings = openFromMenu();
    ASSERT_NE(settings, nullptr);
    // Answers "/backups/one" at once, so the confirmation appears without any file dialog.
    settings->storage().panels.chooseRestoreFolder = [](std::function<void(const QString&)> chosen) {
        chosen(QStringLiteral("/backups/one"));
    };
    settings->findChild<QPushButton*>(QStringLiteral("restoreBackupButton"))->click();
    auto* confirmation = shownWindow<QMessageBox>(QStringLiteral("restoreConfirmation"));
    ASSERT_NE(confirmation, nullptr);
    EXPECT_EQ(confirmation->windowTitle(), QStringLiteral("Restore Vault?"));
    confirmation->findChild<QPushButton*>(QStringLiteral("confirmRestoreButton"))->click();
    // The restore lambda locks the vault, and the test waits until the state also reports locked.
    ASSERT_TRUE(waitUntil([&] { return state->isLocked(); }));
    // Edits in opened copies went into the vault being replaced, while its key was there.
    EXPECT_TRUE(restoreSawSavedCopies);
    // The first save of opened copies happened while the vault was still unlocked, before the
    // restore locked it.
    EXPECT_EQ(copiesSavedWithKey.front(), true);
    QMessageBox* restored = alert();
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->windowTitle(), QStringLiteral("Vault Restored"));
    // The alert ends with the previous vault's path that the restore returned.
    EXPECT_TRUE(restored->text().endsWith(QStringLiteral("\n\nThe previous vault was kept at:\n/pre-restore")))
        << restored->text().toStdString();
    EXPECT_EQ(restored->parentWidget(), window.get()) << "shown over the main window once the lock closed settings";
}

TEST_F(SettingsWindowTest, ARestoreIsConfirmedOnlyForAFolderThatPassedTheCheck)
{
    QStringList checked;
    // This opener adds a checkBackup that records each folder and refuses any folder whose path
    // ends in "bad" with a platform error.
    shell.openSettings = [this, &checked](QWidget* over) -> QWidget* {
        SettingsServices s = services();
        s.storage.checkBackup = [&checked](const QString& folder) -> Status {
            checked << folder;
            if (folder.endsWith(QLatin1String("bad")))
                return Error::platform(QStringLiteral("This folder is not a QELT Vault backup."));
            return {};
        };
        return SettingsWindow::open(*state, preferences, shell, std::move(s), over);
    };
    SettingsWindow* settings = openFromMenu();
    ASSERT_NE(settings, nullptr);
    QString chosen = QStringLiteral("/backups/bad");
    // chosen is captured by reference, so the panel answers with whatever chosen holds at each
    // click.
    settings->storage().panels.chooseRestoreFolder = [&chosen](std::function<void(const QString&)> done) { done(chosen); };

    settings->findChild<QPushButton*>(QStringLiteral("restoreBackupButton"))->click();
    QMessageBox* refused = alert();
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->windowTitle(), QStringLiteral("Restore Failed"));
    EXPECT_EQ(refused->text(), QStringLiteral("This folder is not a QELT Vault backup."));
    // A refused folder produces an error alert and no confirmation. The vault stays unlocked.
    EXPECT_EQ(settings->findChild<QMessageBox*>(QStringLiteral("restoreConfirmation")), nullptr) << "no question for a wrong folder";
    EXPECT_FALSE(state->isLocked());
    refused->close();
    settle();

    chosen = QStringLiteral("/backups/good");
    settings->findChild<QPushButton*>(QStringLiteral("restoreBackupButton"))->click();
    auto* confirmation = shownWindow<QMessageBox>(QStringLiteral("restoreConfirmation"));
    ASSERT_NE(confirmation, nullptr);
    // Both folders were checked, in the order they were chosen.
    EXPECT_EQ(checked, (QStringList { QStringLiteral("/backups/bad"), QStringLiteral("/backups/good") }));
    confirmation->findChild<QPushButton*>(QStringLiteral("cancelRestoreButton"))->click();
    settle();
    EXPECT_FALSE(state->isLocked());
}

TEST_F(SettingsWindowTest, FileWorkIsRefusedWhileABackupRuns)
{
    bool backupRunning = true;
    // The shell reports a running backup. Opening an item then shows the controller's error with
    // backupRunningMessage and starts no work.
    shell.isBackupRunning = [&] { return backupRunning; };
    const auto item = itemNamed(QStringLiteral("notes.txt"));
    ASSERT_TRUE(item);
    controller().openItem(*item);
    EXPECT_TRUE(controller().showError());
    EXPECT_EQ(controller().errorMessage(), MainWindowController::backupRunningMessage);
    EXPECT_FALSE(controller().isWorking());
}

} // namespace

namespace {

// After a restore from this window the program goes on as before: unlocked again, a backup
// and another process listing the vault end no window, and only closing the vault window
// ends the program.
void SettingsWindowTest::flowAfterARestore(int& lastClosedCount, QSignalSpy& lastClosed)
{
    // view() shows the vault window, and endProgramWhenClosed then turns quitOnLastWindowClosed
    // off, as the expectation on the next line checks.
    view();
    window->endProgramWhenClosed();
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed()) << "no other window's closing may end the program";
    // Counts RootWindow::closed, which must fire only when the vault window closes.
    QSignalSpy closed(window.get(), &RootWindow::closed);

    SettingsWindow* settings = openFromMenu();
    ASSERT_NE(settings, nullptr);
    settings->storage().panels.chooseRestoreFolder = [](std::function<void(const QString&)> chosen) {
        chosen(QStringLiteral("/backups/one"));
    };
    settings->findChild<QPushButton*>(QStringLiteral("restoreBackupButton"))->click();
    auto* confirmation = shownWindow<QMessageBox>(QStringLiteral("restoreConfirmation"));
    ASSERT_NE(confirmation, nullptr);
    confirmation->findChild<QPushButton*>(QStringLiteral("confirmRestoreButton"))->click();
    // Waits for the lock and the restore alert together, because both come when the restore
    // finishes.
    ASSERT_TRUE(waitUntil([&] { return state->isLocked() && alert() != nullptr; }));
    alert()->close();
    settle();

    // The program goes on after the restore: it unlocks again and opens a new settings window for
    // a backup.
    unlockAgain();
    QPointer<SettingsWindow> again = openFromMenu();
    ASSERT_NE(again, nullptr);
    again->storage().panels.chooseBackupDestination = [](std::function<void(const QString&)> chosen) {
        chosen(QStringLiteral("/backups"));
    };
    again->findChild<QPushButton*>(QStringLiteral("createBackupButton"))->click();
    ASSERT_TRUE(waitUntil([&] { return alert() != nullptr; }));
    // Another process lists the vault meanwhile (what `qeltvault ls` does).
    DatabaseManager otherConnection([this] { return temp.vault->getVaultDirectory(); });
    ASSERT_TRUE(otherConnection.fetchChildren(std::nullopt, false));
    otherConnection.close();
    // Every other window closes: the alert, then the settings window.
    alert()->close();
    settle();
    again->close();
    settle();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(closed.count(), 0);
    EXPECT_EQ(window->currentScreen(), RootScreen::main);

    // This snapshot must be 0: no earlier closing counted as the last window.
    lastClosedCount = int(lastClosed.count());
    // Closing the vault window emits closed exactly once.
    window->close();
    EXPECT_EQ(closed.count(), 1) << "the vault window's closing ends the program";
}

TEST_F(SettingsWindowTest, AfterARestoreOnlyTheVaultWindowEndsTheProgram)
{
    // Qt decides "the last window closed" only inside the application's event loop, so
    // the whole flow runs inside it, as in the program.
    QSignalSpy lastWindowClosed(qApp, &QGuiApplication::lastWindowClosed);
    int lastWindowClosedBeforeTheEnd = -1;
    bool finished = false;
    // A zero-delay single shot runs the flow once exec() has started the loop. The flow's ASSERTs
    // return only from flowAfterARestore, so finished is still set and the loop still exits.
    QTimer::singleShot(0, qApp, [&] {
        flowAfterARestore(lastWindowClosedBeforeTheEnd, lastWindowClosed);
        finished = true;
        QCoreApplication::exit(0);
    });
    QCoreApplication::exec();
    // finished is false only if the loop ended before the flow returned.
    EXPECT_TRUE(finished) << "the event loop ended before the flow did";
    // The value comes from the snapshot the flow took before closing the vault window. Otherwise
    // it stays -1.
    EXPECT_EQ(lastWindowClosedBeforeTheEnd, 0) << "Qt took another window's closing for the last one's";
    // Over the whole flow lastWindowClosed fires once, from the vault window's closing.
    EXPECT_EQ(lastWindowClosed.count(), 1) << "the vault window's closing is the last one";
}

} // namespace
