/*
 * Drives the backup access screen through its key path, its password path, opening, retrying,
 * quitting and deleting, with every service faked. FakeBackend builds the BackupAccessServices the
 * view is made with: its lambdas capture the backend, count calls and hand back scripted results.
 * Background work is queued rather than run, so a test clicks, sees the busy or working stage, and
 * only then calls runJobs to finish it. The fixture makes a fresh view per case, finds widgets by
 * object name, and authenticate() walks the password path to the ready stage that most tests start
 * from.
 */
#include "Quillbox/Features/backup/BackupKeyStore.h"
#include "Quillbox/Features/backup/ui/BackupAccessView.h"

#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>

using namespace Quillbox;

namespace {

using Stage = BackupAccessController::Stage;

// The only password validatePassword accepts; any other text yields
// DeletionBackupError::invalidKey.
const QString kGoodPassword = QStringLiteral("correct horse battery staple");

// Builds a key of exactly kSize bytes, all equal to fill, and relies on fromBytes accepting a
// buffer of that length. Keys of different fills compare unequal, which is how validateKey tells
// 'g' from 'x'.
SymmetricKey keyOf(char fill)
{
    return *SymmetricKey::fromBytes(QByteArray(SymmetricKey::kSize, fill));
}

// The services behind the screen, with counters and scripted answers. Background work
// waits in a queue until the test runs it, so "while working" is a state a test can hold.
struct FakeBackend {
    // Drives both hasKey and loadKey: when false, loadKey reports loadFailed with status -25300,
    // which the screen puts into its message.
    bool storedKey = false;
    // The key that validateKey accepts and that restore and unlockWithKey expect; storedValue is
    // what loadKey returns, set to another fill to stand for a key of another vault.
    SymmetricKey goodKey = keyOf('g');
    SymmetricKey storedValue = keyOf('g');
    // Scripted results, one taken per call by next; an empty queue means the call succeeds.
    std::deque<Status> restoreResults;
    std::deque<Status> unlockResults;
    Status deleteResult;
    int restores = 0;
    int unlocks = 0;
    int passwordChecks = 0;
    int deletes = 0;
    int activations = 0;
    int quits = 0;
    // Atomic because validatePassword can write it from a worker thread when real threads are
    // used, while the test reads it on the main thread.
    std::atomic<bool> derivedOnMainThread { false };
    // Each entry pairs the work with its completion callback; the fake runInBackground only
    // appends here.
    std::deque<std::pair<std::function<void()>, std::function<void()>>> jobs;

    // Every lambda captures this, so the backend must outlive the view; the fixture declares
    // backend before view, so the view is destroyed first.
    BackupAccessServices services(bool realThreads = false)
    {
        BackupAccessServices s;
        s.hasKey = [this] { return storedKey; };
        // Calls done before returning, so the key path finishes inside the click with nothing
        // queued and no runJobs needed.
        s.loadKey = [this](const QString& reason, QObject*, const BackupAccessServices::KeyHandler& done) {
            EXPECT_EQ(reason, BackupKeyStore::openBackupReason);
            if (!storedKey)
                done(backupKeyError(BackupKeyError::loadFailed, -25300));
            else
                done(storedValue);
        };
        s.validateKey = [this](const SymmetricKey& key) { return key == goodKey; };
        s.validatePassword = [this](const QString& password) -> Result<SymmetricKey> {
            ++passwordChecks;
            // Records the thread of the last derivation for PasswordIsDerivedOffTheMainThread.
            derivedOnMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            if (password != kGoodPassword)
                return DeletionBackupError::invalidKey;
            return goodKey;
        };
        s.restore = [this](const SymmetricKey& key) -> Status {
            EXPECT_TRUE(key == goodKey);
            ++restores;
            return next(restoreResults);
        };
        s.unlockWithKey = [this](const SymmetricKey& key) -> Status {
            EXPECT_TRUE(key == goodKey);
            ++unlocks;
            return next(unlockResults);
        };
        s.deleteBackup = [this] {
            ++deletes;
            return deleteResult;
        };
        s.activateRestoredVault = [this] { ++activations; };
        s.quit = [this] { ++quits; };
        s.byteCountText = [](qint64 bytes) { return QStringLiteral("%1 bytes").arg(bytes); };
        // With realThreads the member is left as BackupAccessServices constructs it, and that test
        // expects the work to run on another thread.
        if (!realThreads) {
            s.runInBackground = [this](QObject*, std::function<void()> work, std::function<void()> done) {
                jobs.emplace_back(std::move(work), std::move(done));
            };
        }
        return s;
    }

    // Keeps looping until the queue is empty, so a job that a done callback queues also runs in
    // the same call.
    void runJobs()
    {
        while (!jobs.empty()) {
            // The pair is moved out and popped before it runs, so a callback that queues a new job
            // never touches the entry being run.
            auto [work, done] = std::move(jobs.front());
            jobs.pop_front();
            work();
            done();
        }
    }

    // An empty queue yields a default Status, the same value the cases use for a step that
    // succeeds.
    static Status next(std::deque<Status>& results)
    {
        if (results.empty())
            return {};
        Status result = results.front();
        results.pop_front();
        return result;
    }
};

// The first test expects 42 as "42", 123456 through byteCountText as "123456 bytes", and the
// folder's last path component as its shown name.
BackupLocation sampleLocation()
{
    BackupLocation location;
    location.folder = QStringLiteral("/home/someone/Downloads/QELT-Vault-Backup-2024-03-05-101500");
    location.manifest.createdAt = QDateTime(QDate(2024, 3, 5), QTime(10, 15));
    location.manifest.vaultFileCount = 42;
    location.manifest.vaultByteCount = 123456;
    return location;
}

class BackupAccessTest : public ::testing::Test {
protected:
    // Replaces any earlier view, so each case of a looping test starts on a fresh screen; show()
    // is needed because the tests check isVisible, which stays false for a widget never shown.
    void makeView(bool realThreads = false)
    {
        view = std::make_unique<BackupAccessView>(sampleLocation(), backend.services(realThreads));
        view->show();
    }
    BackupAccessController& controller() { return view->controller(); }
    // When no child has that name, records a failure naming it and returns null.
    template <typename T = QPushButton>
    T* find(const char* name)
    {
        T* widget = view->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QString error() { return find<QLabel>("backupErrorMessage")->text(); }
    // Clears the field and then types key by key, so the field reacts as it would to a user; empty
    // text leaves it empty.
    void typePassword(const QString& text)
    {
        QLineEdit* field = find<QLineEdit>("backupPasswordField");
        field->clear();
        QTest::keyClicks(field, text);
    }
    // Through the password to the ready state.
    void authenticate()
    {
        find("usePasswordButton")->click();
        typePassword(kGoodPassword);
        find("unlockBackupButton")->click();
        // The password check is queued, so the stage only reaches ready after the jobs run.
        backend.runJobs();
        ASSERT_EQ(controller().stage(), Stage::ready);
    }

    FakeBackend backend;
    std::unique_ptr<BackupAccessView> view;
};

TEST_F(BackupAccessTest, NoStoredKeyShowsTheHintAndTheKeychainMessageWithThePasswordAdvice)
{
    backend.storedKey = false;
    makeView();
    EXPECT_TRUE(find<QLabel>("noKeyHint")->isVisible());
    EXPECT_TRUE(find<QWidget>("backupSummary")->isVisible());
    EXPECT_EQ(find<QLabel>("summaryFiles")->text(), QStringLiteral("42"));
    EXPECT_EQ(find<QLabel>("summarySize")->text(), QStringLiteral("123456 bytes"));
    EXPECT_EQ(find<QLabel>("backupFolderName")->text(), QStringLiteral("QELT-Vault-Backup-2024-03-05-101500"));

    // The button is offered anyway; the read fails with the keychain's own status.
    ASSERT_TRUE(find("unlockWithKeyButton")->isEnabled());
    // No key is stored, so loadKey fails at once: the stage stays locked, nothing is busy and no
    // key is held.
    find("unlockWithKeyButton")->click();
    EXPECT_EQ(controller().stage(), Stage::locked);
    EXPECT_FALSE(controller().isBusy());
    EXPECT_EQ(error(), QStringLiteral("The backup key could not be read from the Keychain (-25300). "
                                      "Use the original vault password instead."));
    EXPECT_FALSE(controller().hasKeyHeld());
}

TEST_F(BackupAccessTest, KeyPathAcceptsOnlyAKeyThatOpensTheBackup)
{
    struct Case {
        const char* name;
        char storedFill;
        Stage stage;
        QString error;
    };
    // Fill 'x' differs from goodKey, so validateKey rejects it. The active step is 1 only when the
    // key opens the backup.
    const Case cases[] = {
        { "matching key", 'g', Stage::ready, QString() },
        { "key of another vault", 'x', Stage::locked,
          QStringLiteral("The backup key does not match this vault. Use the original vault password instead.") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend.storedKey = true;
        backend.storedValue = keyOf(c.storedFill);
        makeView();
        EXPECT_FALSE(find<QLabel>("noKeyHint")->isVisible());
        find("unlockWithKeyButton")->click();
        EXPECT_EQ(controller().stage(), c.stage);
        EXPECT_EQ(controller().errorMessage().value_or(QString()), c.error);
        EXPECT_EQ(controller().activeStep(), c.stage == Stage::ready ? 1 : 0);
    }
}

TEST_F(BackupAccessTest, PasswordPath)
{
    struct Case {
        const char* name;
        QString typed;
        bool submits;
        Stage stage;
        QString error;
    };
    // For the empty case the button is disabled and Return starts nothing, so no job is queued and
    // passwordChecks stays 0.
    const Case cases[] = {
        { "empty password does nothing", QString(), false, Stage::password, QString() },
        { "wrong password", QStringLiteral("not the password"), true, Stage::password,
          QStringLiteral("Incorrect password for this backup. The backup key does not match this vault.") },
        { "right password", kGoodPassword, true, Stage::ready, QString() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend.passwordChecks = 0;
        makeView();
        find("usePasswordButton")->click();
        ASSERT_EQ(controller().stage(), Stage::password);
        typePassword(c.typed);
        EXPECT_EQ(find("unlockBackupButton")->isEnabled(), c.submits);
        // Return in the field submits too; an empty one does not.
        QTest::keyClick(find<QLineEdit>("backupPasswordField"), Qt::Key_Return);
        EXPECT_EQ(controller().isBusy(), c.submits);
        if (c.submits) {
            // Busy: the field and the buttons wait, a second submit starts nothing.
            EXPECT_FALSE(find<QLineEdit>("backupPasswordField")->isEnabled());
            EXPECT_FALSE(find("backToTouchIDButton")->isEnabled());
            // A second submit while busy; the queue still holding one job shows it started
            // nothing.
            controller().submitPassword();
            EXPECT_EQ(backend.jobs.size(), 1U);
        }
        backend.runJobs();
        EXPECT_EQ(backend.passwordChecks, c.submits ? 1 : 0);
        EXPECT_EQ(controller().stage(), c.stage);
        EXPECT_EQ(controller().errorMessage().value_or(QString()), c.error);
        // After any submit, right or wrong, the password is cleared from both the controller and
        // the field.
        if (c.submits) {
            EXPECT_TRUE(controller().password().isEmpty());
            EXPECT_TRUE(find<QLineEdit>("backupPasswordField")->text().isEmpty());
        }
    }
}

TEST_F(BackupAccessTest, PasswordIsDerivedOffTheMainThread)
{
    makeView(/*realThreads=*/true);
    find("usePasswordButton")->click();
    typePassword(kGoodPassword);
    find("unlockBackupButton")->click();
    // Spins the event loop for up to 30 seconds so the worker's completion can be delivered back
    // to the controller.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !controller().isBusy(); }, 30000));
    EXPECT_EQ(controller().stage(), Stage::ready);
    EXPECT_EQ(backend.passwordChecks, 1);
    EXPECT_FALSE(backend.derivedOnMainThread);
}

TEST_F(BackupAccessTest, TryAgainRepeatsOnlyTheStepThatFailed)
{
    struct Case {
        const char* name;
        Status restore;
        Status unlock;
        QString error;
        int restoresAfterRetry;
        int unlocksAfterRetry;
    };
    const Case cases[] = {
        // The live vault was put back: opening again restores again.
        { "restore failed", deletionBackupError(DeletionBackupError::restoreFailed, QStringLiteral("disk full")), {},
          QStringLiteral("The backup could not be opened: disk full"), 2, 1 },
        // The backup is in place already: a second restore would set a second copy aside.
        { "unlock failed", {}, Error::platform(QStringLiteral("The vault could not be read.")),
          QStringLiteral("The vault could not be read."), 1, 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each queue holds one result, so the retry gets a default success. Restore failed:
        // restore 1 fails, then the retry runs restore 2 and unlock 1, giving 2 and 1. Unlock
        // failed: restore 1 succeeds and unlock 1 fails, then the retry runs only unlock 2, giving
        // 1 and 2.
        backend.restores = backend.unlocks = backend.activations = 0;
        backend.restoreResults = { c.restore };
        backend.unlockResults = { c.unlock };
        makeView();
        authenticate();
        // Made after authenticate, so it counts only size requests from opening: exactly one, for
        // 1060 by 700, when the stage reaches done.
        QSignalSpy sizes(&controller(), &BackupAccessController::windowSizeRequested);

        find("openBackupButton")->click();
        EXPECT_EQ(controller().stage(), Stage::working);
        EXPECT_EQ(find<QLabel>("statusMessage")->text(), BackupAccessController::restoringStatus);
        backend.runJobs();
        EXPECT_EQ(controller().stage(), Stage::failed);
        EXPECT_EQ(error(), c.error);
        EXPECT_EQ(backend.activations, 0);

        // The key is held: back to ready without asking for it again.
        find("tryAgainButton")->click();
        EXPECT_EQ(controller().stage(), Stage::ready);
        EXPECT_FALSE(controller().errorMessage().has_value());
        find("openBackupButton")->click();
        backend.runJobs();
        EXPECT_EQ(controller().stage(), Stage::done);
        EXPECT_EQ(backend.restores, c.restoresAfterRetry);
        EXPECT_EQ(backend.unlocks, c.unlocksAfterRetry);
        EXPECT_EQ(backend.activations, 1);
        ASSERT_EQ(sizes.count(), 1);
        EXPECT_EQ(sizes.at(0).at(0).toSize(), QSize(1060, 700));

        // Opening the vault from the done stage activates it again, so activations reaches 2.
        find("openVaultButton")->click();
        EXPECT_EQ(backend.activations, 2);
    }
}

TEST_F(BackupAccessTest, QuitIsRefusedWhileTheBackupOpens)
{
    makeView();
    authenticate();
    find("openBackupButton")->click();
    ASSERT_EQ(controller().stage(), Stage::working);
    EXPECT_FALSE(find("backupQuitButton")->isEnabled());
    EXPECT_FALSE(controller().quit());
    // Closing the window (its close button, the Quit key) waits too.
    EXPECT_FALSE(view->close());
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(backend.quits, 0);
    // A second "Open Backup" while working starts nothing.
    controller().openBackup();
    // Still just the job from the first Open Backup.
    EXPECT_EQ(backend.jobs.size(), 1U);

    backend.runJobs();
    ASSERT_EQ(controller().stage(), Stage::done);
    EXPECT_TRUE(find("backupQuitButton")->isEnabled());
    find("backupQuitButton")->click();
    EXPECT_EQ(backend.quits, 1);
    EXPECT_TRUE(view->close());
}

TEST_F(BackupAccessTest, OpenBackupIsRefusedWhileALiveCopyListens)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString name = folder.filePath(QStringLiteral("instance"));
    auto server = std::make_unique<QLocalServer>();
    ASSERT_TRUE(server->listen(name));

    BackupAccessServices services = backend.services();
    // Replaces the check with a probe of the real local server, so the refusal runs against a real
    // socket.
    services.isLiveInstanceRunning = [name] { return BackupAccessController::isServerListening(name); };
    view = std::make_unique<BackupAccessView>(sampleLocation(), std::move(services));
    view->show();
    authenticate();

    find("openBackupButton")->click();
    EXPECT_EQ(controller().stage(), Stage::ready);
    // Refused before any work is queued: the stage stays ready and nothing is restored.
    EXPECT_EQ(error(), BackupAccessController::liveInstanceMessage);
    EXPECT_TRUE(backend.jobs.empty());
    EXPECT_EQ(backend.restores, 0);

    // Once the live copy has quit, the backup opens.
    server.reset();
    find("openBackupButton")->click();
    backend.runJobs();
    EXPECT_EQ(controller().stage(), Stage::done);
    EXPECT_EQ(backend.restores, 1);
}

TEST_F(BackupAccessTest, NothingListeningIsNoLiveCopy)
{
    QTemporaryDir folder;
    EXPECT_FALSE(BackupAccessController::isServerListening(folder.filePath(QStringLiteral("none"))));
    // An empty name also counts as nothing listening.
    EXPECT_FALSE(BackupAccessController::isServerListening(QString()));
}

TEST_F(BackupAccessTest, DeleteAsksFirstAndThenLeavesOnlyQuit)
{
    struct Case {
        const char* name;
        bool confirm;
        Status result;
        Stage stage;
    };
    const Case cases[] = {
        { "kept", false, {}, Stage::ready },
        { "deleted", true, {}, Stage::deleted },
        { "deletion failed", true, Error::platform(QStringLiteral("Permission denied")), Stage::failed },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend.deletes = 0;
        backend.deleteResult = c.result;
        makeView();
        authenticate();
        find("deleteBackupButton")->click();
        // The confirmation is found by object name among the view's children; clicking one of its
        // buttons settles the answer before the next line runs.
        auto* box = view->findChild<QMessageBox*>(QStringLiteral("deleteConfirmation"));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), BackupAccessController::deleteConfirmMessage);
        box->findChild<QPushButton*>(QString::fromLatin1(c.confirm ? "confirmDeleteButton" : "keepBackupButton"))->click();
        EXPECT_EQ(controller().stage(), c.stage);
        EXPECT_EQ(backend.deletes, c.confirm ? 1 : 0);
        // Whichever answer is given, the confirmation is no longer shown.
        EXPECT_FALSE(controller().showDeleteConfirmation());
        if (c.stage == Stage::failed) {
            EXPECT_EQ(error(), QStringLiteral("Permission denied"));
        }
        // After a deletion, only the quit buttons remain and Open Backup is hidden.
        if (c.stage == Stage::deleted) {
            EXPECT_TRUE(find("quitVaultButton")->isVisible());
            EXPECT_TRUE(find("backupQuitButton")->isVisible());
            EXPECT_FALSE(find("openBackupButton")->isVisible());
            find("quitVaultButton")->click();
            EXPECT_EQ(backend.quits, 1);
        }
    }
}

} // namespace
