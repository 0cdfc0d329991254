/*
 * Drives the deletion challenge controller through stubbed services and checks where each path
 * ends. In the table tests, rows script the answer each check gives, one letter per call. The
 * letters sit in deques that the service lambdas pop, while the actions string feeds controller
 * calls in order. After the actions, the stage, error text, number of face stages built and the
 * ordered log of work steps are compared. Background work runs inline, so every step has finished
 * when its action returns. Further tests cover hidden apps going back around the backup, the real
 * services against a temporary vault, cancelling, and the stored deletion phrase.
 */
#include "TempVault.h"

#include "Quillbox/Core/store/DatabaseManager.h"
#include "Quillbox/Core/vault/VaultManager.h"
#include "Quillbox/Features/deletion/ChallengeServices.h"
#include "Quillbox/Features/deletion/DeletionChallengeController.h"
#include "Quillbox/Features/deletion/DeletionPhrase.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <deque>

using namespace Quillbox;
using Stage = DeletionChallengeController::Stage;

namespace {

// A face stage that reports what the script says when it begins.
class ScriptedFaceStage final : public DeletionFaceStage {
public:
    // Keeps the controller's callbacks and one outcome letter: 'v' verified, 'f' a failed attempt,
    // 's' skip to fingerprint, 'p' fall back to the phrase; any other letter makes begin() report
    // nothing.
    ScriptedFaceStage(Callbacks callbacks, char outcome)
        : m_callbacks(std::move(callbacks))
        , m_outcome(outcome)
    {
    }
    // Answers at once inside begin(), so the controller has the outcome before the action that
    // built the stage returns; with no matching letter no callback fires at all.
    void begin() override
    {
        switch (m_outcome) {
        case 'v': m_callbacks.onVerified(); break;
        case 'f': m_callbacks.onAttemptFailed(QStringLiteral("Face verification timed out.")); break;
        case 's': m_callbacks.onSkip(QStringLiteral("Face unlock is not set up. Continuing with fingerprint.")); break;
        case 'p': m_callbacks.onUseFallback(QStringLiteral("Face verification is unavailable. The recovery phrase is required.")); break;
        default: break;
        }
    }
    // Nothing to stop: begin() did all its work synchronously.
    void end() override {}

private:
    Callbacks m_callbacks;
    char m_outcome;
};

// One row: the answers each check gives, in order, and the actions taken.
//   actions: P password, T Touch ID, L "Use recovery phrase", R phrase, D delete
//   passwords/touch/phrases: 'y' right, 'n' wrong; touch 'e' an error; faces as above
struct Row {
    const char* name;
    const char* actions;
    // Each script string must hold one letter for every call the actions cause to that check,
    // since the stubs pop from the front.
    const char* passwords = "";
    const char* faces = "";
    // When false, T sends the controller to the phrase stage with the "unavailable" text rather
    // than spending a fingerprint attempt.
    bool touchAvailable = true;
    const char* touches = "";
    const char* phrases = "";
    bool backupFails = false;
    Stage stage;
    // nullptr skips the error-text check for the row.
    const char* error = nullptr;
    // -1 skips the check on how many face stages were built.
    int facesBuilt = -1;
};

TEST(DeletionChallengeTest, StagesAndAttempts)
{
    // Attempts count down from three per check: one wrong password shows "2 attempts left", and
    // the third failure moves to the phrase stage. For example, 'PTTT' with touches "nnn" goes 2,
    // 1, then phrase. The 'e' row expects the platform error text followed by the remaining count.
    const std::vector<Row> rows = {
        { "all checks pass", "PTD", "y", "v", true, "y", "", false, Stage::finished, nullptr, 1 },
        { "three wrong passwords skip face and fingerprint", "PPP", "nnn", "", true, "", "", false, Stage::phrase,
          "Password verification failed 3 times. Enter the deletion recovery phrase.", 0 },
        { "wrong password counts down", "P", "n", "", true, "", "", false, Stage::password, "Incorrect vault password. 2 attempts left." },
        { "face not enrolled moves on with its text", "P", "y", "s", true, "", "", false, Stage::touchID,
          "Face unlock is not set up. Continuing with fingerprint." },
        { "failed face attempts: a new stage each, then phrase", "P", "y", "fff", true, "", "", false, Stage::phrase,
          "Face verification failed 3 times. Enter the deletion recovery phrase.", 3 },
        { "face fallback", "P", "y", "p", true, "", "", false, Stage::phrase,
          "Face verification is unavailable. The recovery phrase is required." },
        { "no fingerprint: phrase without counting", "PT", "y", "v", false, "", "", false, Stage::phrase,
          "Fingerprint is unavailable on this computer. Enter the deletion recovery phrase." },
        { "two failed fingerprint attempts", "PTT", "y", "v", true, "nn", "", false, Stage::touchID,
          "Fingerprint was not successful. 1 attempts left." },
        { "Fingerprint error text", "PT", "y", "v", true, "e", "", false, Stage::touchID, "reader broke 2 attempts left." },
        { "three failed fingerprint attempts", "PTTT", "y", "v", true, "nnn", "", false, Stage::phrase,
          "Fingerprint failed 3 times. Enter the deletion recovery phrase." },
        { "recovery link", "PL", "y", "v", true, "", "", false, Stage::phrase,
          "Fingerprint is unavailable on this computer. Enter the deletion recovery phrase." },
        { "right phrase authorises", "PPPR", "nnn", "", true, "", "y", false, Stage::ready },
        { "wrong phrase counts down", "PPPR", "nnn", "", true, "", "n", false, Stage::phrase, "Incorrect recovery phrase. 2 attempts left." },
        { "three wrong phrases fail", "PPPRRR", "nnn", "", true, "", "nnn", false, Stage::failed,
          "The recovery phrase was entered incorrectly 3 times. Deletion was cancelled." },
        { "backup failure ends in failed", "PTD", "y", "v", true, "y", "", true, Stage::failed, "The backup could not be created: disk full" },
    };

    // Every row gets fresh queues, counters, work log and session, so no state leaks between rows.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The nth call of a check receives the nth letter of its script.
        std::deque<char> passwords(row.passwords, row.passwords + std::strlen(row.passwords));
        std::deque<char> faces(row.faces, row.faces + std::strlen(row.faces));
        std::deque<char> touches(row.touches, row.touches + std::strlen(row.touches));
        std::deque<char> phrases(row.phrases, row.phrases + std::strlen(row.phrases));
        int facesBuilt = 0;
        int quits = 0;
        QStringList work;
        // Shared with the controller; the checks read isDeleting and handledExit from it
        // afterwards.
        DeletionChallengeSession session;

        DeletionChallengeController::Services s;
        // Runs the job and then its continuation on the calling thread, which makes the whole
        // challenge synchronous for the test.
        s.runInBackground = [](std::function<void()> job, std::function<void()> then) { job(); then(); };
        // 'y' accepts and any other letter refuses, always as a value rather than an error.
        s.verifyPassword = [&](const QString&) -> Result<bool> {
            const char c = passwords.front();
            passwords.pop_front();
            return c == 'y';
        };
        s.isTouchIDAvailable = [&] { return row.touchAvailable; };
        s.authenticateWithTouchID = [&](const QString& reason, std::function<void(Result<bool>)> done) {
            // Every fingerprint request must carry this reason text.
            EXPECT_EQ(reason, QStringLiteral("Authorize deletion of QELT Vault"));
            const char c = touches.front();
            touches.pop_front();
            // 'e' answers with an error instead of yes or no, the path that shows the error text
            // with the attempts left.
            if (c == 'e')
                done(Error::platform(QStringLiteral("reader broke")));
            else
                done(c == 'y');
        };
        s.verifyPhrase = [&](const QString&) {
            const char c = phrases.front();
            phrases.pop_front();
            return c == 'y';
        };
        // Called once per face attempt; the attempt number must run 1, 2, 3 in step with the
        // stages built so far.
        s.makeFaceStage = [&](int attempt, DeletionFaceStage::Callbacks callbacks) -> std::unique_ptr<DeletionFaceStage> {
            EXPECT_EQ(attempt, facesBuilt + 1);
            ++facesBuilt;
            // A call past the end of the face script gets '-', which the scripted stage ignores.
            const char c = faces.empty() ? '-' : faces.front();
            if (!faces.empty())
                faces.pop_front();
            return std::make_unique<ScriptedFaceStage>(std::move(callbacks), c);
        };
        s.closeOtherInstances = [&] { work << QStringLiteral("close"); };
        s.createBackup = [&]() -> Result<QString> {
            // The backup must run with the session already marked as deleting.
            EXPECT_TRUE(session.isDeleting);
            work << QStringLiteral("backup");
            if (row.backupFails)
                return Error::platform(QStringLiteral("The backup could not be created: disk full"));
            return QStringLiteral("/Downloads/QELT-Vault-Backup-x");
        };
        // An empty Status is success, letting the run continue to uninstall.
        s.trashOriginalApp = [&] { work << QStringLiteral("trash"); return Status(); };
        s.uninstallAfterDeletion = [&] { work << QStringLiteral("uninstall"); };
        // Counted so every row can check that no path here calls quit.
        s.quit = [&] { ++quits; };
        DeletionChallengeController controller(s, session);

        // P and R store the text first because the submit calls take no argument and use what was
        // set.
        for (const char* a = row.actions; *a; ++a) {
            switch (*a) {
            case 'P': controller.setPassword(QStringLiteral("pw")); controller.submitPassword(); break;
            case 'T': controller.authenticateTouchID(); break;
            case 'L': controller.usePhraseFromTouchID(); break;
            case 'R': controller.setPhrase(QStringLiteral("phrase")); controller.submitPhrase(); break;
            case 'D': controller.beginDeletion(); break;
            default: break;
            }
            QCoreApplication::processEvents(); // lets retired face stages go
        }
        EXPECT_EQ(controller.stage(), row.stage);
        if (row.error) {
            EXPECT_EQ(controller.errorMessage().value_or(QString()), QString::fromUtf8(row.error));
        }
        if (row.facesBuilt >= 0) {
            EXPECT_EQ(facesBuilt, row.facesBuilt);
        }
        // A finished deletion runs the four steps in exactly this order, marks the exit as handled
        // and keeps the folder the backup returned.
        if (row.stage == Stage::finished) {
            EXPECT_EQ(work, (QStringList { QStringLiteral("close"), QStringLiteral("backup"), QStringLiteral("trash"), QStringLiteral("uninstall") }));
            EXPECT_TRUE(session.handledExit);
            EXPECT_EQ(controller.backupFolder(), QStringLiteral("/Downloads/QELT-Vault-Backup-x"));
        }
        // A failed backup stops the run: the deleting flag is cleared, the exit is not marked
        // handled, and uninstall never runs.
        if (row.stage == Stage::failed && row.backupFails) {
            EXPECT_FALSE(session.isDeleting);
            EXPECT_FALSE(session.handledExit);
            EXPECT_FALSE(work.contains(QStringLiteral("uninstall")));
        }
        // No row may end with the session still marked as deleting.
        EXPECT_FALSE(session.isDeleting);
        EXPECT_EQ(quits, 0);
    }
}

// The hidden apps go back after the backup and before the program goes; one that could
// not go back does not stop the deletion, and the report says where its copy stays. When
// the trash step then fails, the report is still there to read; when the backup fails,
// nothing is put back (the program stays).
TEST(DeletionChallengeTest, HiddenAppsGoBackBetweenBackupAndTrash)
{
    using Return = DeletionChallengeController::HiddenAppReturn;
    // Shadows the outer Row: only the backup and trash outcomes vary, with the expected work log
    // and end stage.
    struct Row {
        const char* name;
        bool backupFails;
        bool trashFails;
        std::vector<const char*> work;
        Stage stage;
    };
    const Row rows[] = {
        { "deletion goes on", false, false, { "close", "backup", "restore", "trash", "uninstall" }, Stage::finished },
        { "trash fails after the restore", false, true, { "close", "backup", "restore", "trash" }, Stage::failed },
        { "backup fails first", true, false, { "close", "backup" }, Stage::failed },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DeletionChallengeSession session;
        QStringList work;
        QStringList statuses;
        DeletionChallengeController::Services s;
        s.runInBackground = [](std::function<void()> job, std::function<void()> then) { job(); then(); };
        s.verifyPhrase = [](const QString&) { return true; };
        s.closeOtherInstances = [&] { work << QStringLiteral("close"); };
        s.createBackup = [&]() -> Result<QString> {
            work << QStringLiteral("backup");
            if (row.backupFails)
                return Error::platform(QStringLiteral("The backup could not be created: disk full"));
            return QStringLiteral("/Downloads/QELT-Vault-Backup-x");
        };
        // Three kinds of result: one restored with its new path, one not restored whose copy stays
        // in the vault folder, and one not restored with an empty copy path.
        s.restoreHiddenApps = [&] {
            work << QStringLiteral("restore");
            EXPECT_TRUE(session.isDeleting);
            return std::vector<Return> {
                { QStringLiteral("Editor"), QStringLiteral("/home/u/Applications/Editor.app"), {}, {} },
                { QStringLiteral("Tool"), std::nullopt, QStringLiteral("The app could not be moved: Could not remove the launch gate “Tool.app”: Operation not permitted"),
                  QStringLiteral("/home/u/.local/share/Quillbox/HiddenApps/0A.app") },
                { QStringLiteral("Gone"), std::nullopt, QStringLiteral("The stored app bundle is missing from the vault."), QString() },
            };
        };
        // Fails in one row to show that the restore report survives a later trash failure.
        s.trashOriginalApp = [&]() -> Status {
            work << QStringLiteral("trash");
            if (row.trashFails)
                return Error::platform(QStringLiteral("QELT Vault.app could not be moved to the Trash."));
            return {};
        };
        s.uninstallAfterDeletion = [&] { work << QStringLiteral("uninstall"); };
        DeletionChallengeController controller(s, session);
        // Logs a status message only when it differs from the last one, recording the order in
        // which statuses were shown.
        QObject::connect(&controller, &DeletionChallengeController::changed, &controller, [&] {
            if (statuses.isEmpty() || statuses.last() != controller.statusMessage())
                statuses << controller.statusMessage();
        });
        EXPECT_TRUE(controller.restoresHiddenApps());
        // Three password submissions lead to the phrase stage, and the phrase service always
        // accepts, so the controller is ready before deletion begins.
        for (int i = 0; i < 3; ++i) {
            controller.setPassword(QStringLiteral("wrong"));
            controller.submitPassword();
        }
        controller.setPhrase(QStringLiteral("phrase"));
        controller.submitPhrase();
        ASSERT_EQ(controller.stage(), Stage::ready);
        controller.beginDeletion();

        QStringList expectedWork;
        for (const char* step : row.work)
            expectedWork << QString::fromUtf8(step);
        EXPECT_EQ(work, expectedWork);
        EXPECT_EQ(controller.stage(), row.stage);
        EXPECT_FALSE(session.isDeleting);
        // After a failed backup nothing is restored, so there are no results and no report.
        if (row.backupFails) {
            EXPECT_TRUE(controller.hiddenAppReturns().empty());
            EXPECT_TRUE(controller.hiddenAppsReport().isEmpty());
            continue;
        }
        // The restoring status must come before the trash status, matching restore before trash in
        // the work log.
        EXPECT_TRUE(statuses.contains(DeletionChallengeController::restoringHiddenAppsStatus));
        EXPECT_LT(statuses.indexOf(DeletionChallengeController::restoringHiddenAppsStatus),
                  statuses.indexOf(QStringLiteral("Moving QELT Vault.app to the Trash…")));
        ASSERT_EQ(controller.hiddenAppReturns().size(), 3u);
        // The report opens with a summary line, then one ✓ or ✗ line per app in the order
        // returned. A failed app's line carries its error and, only when a copy path is set, where
        // that copy stays.
        EXPECT_EQ(controller.hiddenAppsReport(),
                  QStringLiteral("Not every hidden app could be restored. The vault folder is not deleted: what could not go back stays there.\n"
                                 "✓ Editor — restored to /home/u/Applications/Editor.app\n"
                                 "✗ Tool — not restored: The app could not be moved: Could not remove the launch gate “Tool.app”: Operation not "
                                 "permitted Its copy is in the vault folder at /home/u/.local/share/Quillbox/HiddenApps/0A.app\n"
                                 "✗ Gone — not restored: The stored app bundle is missing from the vault."));
    }

    // Every app back: one sentence says so.
    DeletionChallengeSession session;
    // A minimal service set with no close, trash or uninstall services; the run is still expected
    // to end finished.
    DeletionChallengeController::Services s;
    s.runInBackground = [](std::function<void()> job, std::function<void()> then) { job(); then(); };
    s.verifyPhrase = [](const QString&) { return true; };
    s.createBackup = []() -> Result<QString> { return QStringLiteral("/Downloads/B"); };
    s.restoreHiddenApps = [] { return std::vector<Return> { { QStringLiteral("Editor"), QStringLiteral("/a/Editor.app"), {}, {} } }; };
    DeletionChallengeController controller(s, session);
    for (int i = 0; i < 3; ++i) {
        controller.setPassword(QStringLiteral("wrong"));
        controller.submitPassword();
    }
    controller.setPhrase(QStringLiteral("phrase"));
    controller.submitPhrase();
    controller.beginDeletion();
    EXPECT_EQ(controller.stage(), Stage::finished);
    // With every app back, the summary is the single "every app restored" sentence followed by
    // that app's line.
    EXPECT_EQ(controller.hiddenAppsReport(),
              QStringLiteral("Every hidden app was restored to its original place.\n✓ Editor — restored to /a/Editor.app"));
}

// The challenge's password step opens the program's vault: the hidden-app list is sealed
// with its key, and the hidden apps go back to their places before the program goes. A
// wrong password opens nothing.
TEST(DeletionChallengeServicesTest, RightPasswordOpensTheVaultAWrongOneDoesNot)
{
    // Points the shared vault at a fresh data folder through XDG_DATA_HOME and reloads the shared
    // manager after the change.
    QTemporaryDir data;
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    VaultManager& vault = VaultManager::shared();
    vault.reloadVaultState();
    ASSERT_TRUE(vault.createVault(Testing::kTestPassword).ok());
    vault.lock();
    const DeletionChallengeController::Services services = sharedChallengeServices();

    // A wrong password is a successful call answering false, not an error, and it leaves the vault
    // locked.
    const Result<bool> wrong = services.verifyPassword(QStringLiteral("not the password"));
    ASSERT_TRUE(wrong.ok()) << wrong.error().message().toStdString();
    EXPECT_FALSE(wrong.value());
    EXPECT_FALSE(vault.isUnlocked());
    // The right password both answers true and leaves the shared vault unlocked with a master key.
    const Result<bool> right = services.verifyPassword(Testing::kTestPassword);
    ASSERT_TRUE(right.ok()) << right.error().message().toStdString();
    EXPECT_TRUE(right.value());
    EXPECT_TRUE(vault.isUnlocked());
    EXPECT_TRUE(vault.getMasterKey() != nullptr);

    // Undone in order: lock, close the shared database, restore the old variable and reload, so
    // later tests in the process see the shared state as before.
    vault.lock();
    DatabaseManager::shared().close();
    qputenv("XDG_DATA_HOME", previous);
    vault.reloadVaultState();
}

// Cancelling first asks for confirmation; only a confirmed cancel defers and quits.
TEST(DeletionChallengeTest, CancelDefersUnlessWorking)
{
    DeletionChallengeSession session;
    int deferred = 0;
    int quits = 0;
    DeletionChallengeController::Services s;
    // Records the deferral in minutes so the test can check the 60 it receives.
    s.deferChallenge = [&](int minutes) { deferred = minutes; };
    s.quit = [&] { ++quits; };
    DeletionChallengeController controller(s, session);
    controller.requestCancel();
    EXPECT_TRUE(controller.showCancelConfirmation());
    // Declining the confirmation hides it without quitting.
    controller.keepVerifying();
    EXPECT_FALSE(controller.showCancelConfirmation());
    EXPECT_EQ(quits, 0);
    controller.requestCancel();
    // Confirming defers by 60 minutes, quits once and marks the exit as handled.
    controller.confirmCancel();
    EXPECT_EQ(deferred, 60);
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(session.handledExit);
}

TEST(DeletionPhraseTest, BuiltInAndOwnPhrase)
{
    QTemporaryDir folder;
    // The phrase lives in the given folder, so a fresh temporary folder starts from the built-in
    // phrase.
    DeletionPhrase phrase(folder.path());
    EXPECT_TRUE(phrase.isDefault());
    // The built-in salt's size is fixed at 27.
    EXPECT_EQ(DeletionPhrase::salt.size(), 27);
    EXPECT_TRUE(phrase.verify(QStringLiteral("QELT Vault may now be deleted")));
    EXPECT_FALSE(phrase.verify(QStringLiteral("QELT Vault may now be deleted "))); // no trimming
    // An empty entry never verifies.
    EXPECT_FALSE(phrase.verify(QString()));

    // An own phrase replaces the built-in one, which then stops verifying.
    ASSERT_TRUE(phrase.setPhrase(QStringLiteral("my own deletion words")));
    EXPECT_FALSE(phrase.isDefault());
    EXPECT_TRUE(phrase.verify(QStringLiteral("my own deletion words")));
    EXPECT_FALSE(phrase.verify(QStringLiteral("QELT Vault may now be deleted")));
    // The stored phrase file must not be readable by group or others.
    EXPECT_EQ(QFileInfo(phrase.path()).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFileDevice::Permissions());
    EXPECT_FALSE(QFile(phrase.path()).open(QIODevice::ReadOnly) && QFile(phrase.path()).readAll().contains("my own"));
    // Resetting returns to the built-in phrase.
    phrase.resetToDefault();
    EXPECT_TRUE(phrase.isDefault());
}

} // namespace
