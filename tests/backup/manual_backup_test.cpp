/*
 * Tests BackupManager's manual backup and restore against a vault of four imported files whose
 * plaintext is kept by name in contents. The fixture builds the manager with a fake clock, an
 * overridable free-space query, a busy flag and scripted step faults, so each test controls the
 * manager from outside. Faults are injected per BackupStep or RestoreStep either as failures, as
 * scripted crashes, or as real process death in a forked child. Most checks compare a snapshot of
 * the vault folder before and after, look for staging folders and restore records left beside the
 * vault, and reopen the vault with its password.
 */
#include "FakeClock.h"
#include "ScriptedFaults.h"
#include "TempVault.h"
#include "TreeFiles.h"

#include "Quillbox/Core/common/FolderLock.h"
#include "Quillbox/Core/store/FileManagerService.h"
#include "Quillbox/Core/vault/PasswordLockout.h"
#include "Quillbox/Features/backup/BackupFiles.h"
#include "Quillbox/Features/backup/BackupManager.h"
#include "Quillbox/Features/backup/StagedRestore.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Quillbox;
using namespace Quillbox::Testing;

namespace {

using Fault = StepFaults::Fault;

// Hidden and system entries are included, and the list is sorted by name, so first() and last()
// pick the same entry on each run.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A vault with a few files and a destination folder for backups.
class ManualBackupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(vault.vault->createVault(kTestPassword));
        files = std::make_unique<FileManagerService>(*vault.vault, *vault.database);
        for (int i = 0; i < 4; ++i)
            importFile(QStringLiteral("file%1.bin").arg(i), QByteArray(3000 * (i + 1) + i, static_cast<char>('a' + i)));
        destination = scratch.filePath(QStringLiteral("Backups"));
        QDir().mkpath(destination);
        manager = makeManager(*vault.vault, *vault.database);
    }

    // makeManager is also used by the crash sweep to build a manager over a freshly opened vault
    // and database, with the same clock, space, busy and fault hooks.
    std::unique_ptr<BackupManager> makeManager(VaultManager& v, DatabaseManager& d)
    {
        BackupManager::Options options;
        options.clock = clock;
        options.availableSpace = [this](const QString& path) -> std::optional<qint64> {
            // When freeSpace holds a value it overrides the real query; when it is empty, the
            // destination's real free space is used.
            return freeSpace ? freeSpace : BackupFiles::availableSpace(path);
        };
        options.otherWorkRunning = [this] { return busy; };
        // The faults object is shared, so tests set faults->backup or faults->restore after the
        // manager is built and the manager sees the change.
        options.faults = faults;
        return std::make_unique<BackupManager>(v, d, options);
    }

    // Each import also records the expected plaintext under the file's name, which vaultContents
    // later compares against.
    void importFile(const QString& name, const QByteArray& data)
    {
        const QString source = scratch.filePath(QStringLiteral("in/") + name);
        writeFile(source, data);
        ASSERT_TRUE(files->importFile(source, std::nullopt));
        contents[name] = data;
    }

    // Returns an empty string when the backup fails, after recording a non-fatal failure with the
    // error message.
    QString backup()
    {
        auto made = manager->createBackup(destination);
        EXPECT_TRUE(made) << (made ? QString() : made.error().message()).toStdString();
        return made ? *made : QString();
    }

    // Every file of the (unlocked) vault by its name, decrypted.
    std::map<QString, QByteArray> vaultContents()
    {
        // The vault must be unlocked. Each file is exported to out/<objectID>, with any earlier
        // export removed first, and the result is keyed by display name so it can be compared with
        // contents.
        std::map<QString, QByteArray> out;
        auto rows = vault.database->fetchAll(true);
        EXPECT_TRUE(rows);
        if (!rows)
            return out;
        for (const VaultObject& row : *rows) {
            const QString target = scratch.filePath(QStringLiteral("out/") + row.objectID);
            QDir().mkpath(QFileInfo(target).absolutePath());
            QFile::remove(target);
            EXPECT_TRUE(files->exportFile(row, target));
            out[files->displayName(row)] = readFile(target);
        }
        return out;
    }

    // The folder holding the vault. Restore staging folders and pre-restore copies are looked for
    // there.
    QString parent() const { return QFileInfo(vault.directory()).absolutePath(); }
    // Staging folders, restore records and pre-restore copies beside the vault.
    QStringList leftoversBesideVault() const
    {
        // This pattern matches only the hidden ".Quillbox" names. The "Quillbox.pre-restore-*"
        // copies have no leading dot and are checked separately.
        QStringList found = QDir(parent()).entryList({ QStringLiteral(".Quillbox*") }, QDir::AllEntries | QDir::Hidden);
        return found;
    }

    QTemporaryDir scratch;
    TempVault vault;
    std::unique_ptr<FileManagerService> files;
    std::map<QString, QByteArray> contents;
    QString destination;
    // Empty means the real free space; busy feeds the otherWorkRunning hook.
    std::optional<qint64> freeSpace;
    bool busy = false;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<ScriptedFaults> faults = std::make_shared<ScriptedFaults>();
    std::unique_ptr<BackupManager> manager;
};

TEST_F(ManualBackupTest, BackupHoldsTheVaultsOwnFilesUnderItsDatedName)
{
    // These four entries are planted in the live vault. The backup must hold none of them, nor any
    // SQLite WAL or journal file.
    writeFile(vault.path(QStringLiteral("tmp/decrypted.txt")), "plain");
    writeFile(vault.path(QStringLiteral("HiddenApps/manifest.bin")), "hidden");
    writeFile(vault.path(QStringLiteral("deletion-guardian.json")), "{}");
    writeFile(vault.path(QStringLiteral(".faceauth-1.tmp")), "half");
    const QString first = backup();
    // The stamp comes from the fake clock in local time, in the form yyyy-MM-dd-HHmmss, and names
    // the backup "QELT Vault Backup-<stamp>.quillbox".
    const QString stamp = clock->now().toLocalTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
    EXPECT_EQ(QFileInfo(first).fileName(), QStringLiteral("QELT Vault Backup-") + stamp + QStringLiteral(".quillbox"));
    const QStringList held = entries(first);
    for (const char* left : { "tmp", "HiddenApps", "deletion-guardian.json", ".faceauth-1.tmp", "metadata.db-wal",
                                 "metadata.db-journal" })
        EXPECT_FALSE(held.contains(QString::fromLatin1(left))) << left;
    for (const char* kept : { "vault.json", "salt.bin", "keycheck.bin", "metadata.db", "objects" })
        EXPECT_TRUE(held.contains(QString::fromLatin1(kept))) << kept;
    EXPECT_TRUE(manager->verifyBackup(first));

    // The same second: "-" and four characters of a UUID before the extension.
    const QString second = backup();
    const QString name = QFileInfo(second).fileName();
    EXPECT_NE(second, first);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^QELT Vault Backup-%1-[0-9a-f]{4}\\.quillbox$").arg(stamp)).match(name).hasMatch())
        << name.toStdString();
    // Nothing hidden stays behind in the destination.
    EXPECT_EQ(entries(destination).size(), 2);
}

TEST_F(ManualBackupTest, RefusedDestinationsLeaveNothingBehind)
{
    // A plain file, used as the "a file" destination.
    writeFile(scratch.filePath(QStringLiteral("a-file")), "x");
    struct Case {
        const char* name;
        QString destination;
        std::optional<qint64> freeSpace;
        bool busy;
        QString message;
    };
    const QString unavailable = QStringLiteral("The selected backup destination is not available.");
    const Case cases[] = {
        { "missing", scratch.filePath(QStringLiteral("nowhere")), {}, false, unavailable },
        { "a file", scratch.filePath(QStringLiteral("a-file")), {}, false, unavailable },
        { "the vault", vault.directory(), {}, false, QStringLiteral("A backup cannot be stored inside the vault.") },
        { "inside the vault", vault.path(QStringLiteral("objects")), {}, false, QStringLiteral("A backup cannot be stored inside the vault.") },
        { "full", destination, qint64(1000), false,
          QStringLiteral("There is not enough free space in the selected destination for the backup.") },
        { "busy", destination, {}, true, QStringLiteral("Another vault operation is in progress. Try again when it has finished.") },
    };
    const auto vaultBefore = snapshot(vault.directory());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sets the free space and busy flag the manager's hooks report.
        freeSpace = c.freeSpace;
        busy = c.busy;
        auto made = manager->createBackup(c.destination);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().message(), c.message);
        // Even the full and busy cases, which target the real destination, must leave it empty.
        // The vault must keep its four payloads.
        EXPECT_TRUE(entries(destination).isEmpty());
        EXPECT_EQ(entries(vault.path(QStringLiteral("objects"))).size(), 4);
    }
    EXPECT_EQ(snapshot(vault.directory()), vaultBefore);
}

TEST_F(ManualBackupTest, NoVaultMeansNothingToBackUp)
{
    // With the vault folder gone and the vault state reloaded, createBackup fails with
    // VaultError::notFound.
    QDir(vault.directory()).removeRecursively();
    vault.vault->reloadVaultState();
    auto made = manager->createBackup(destination);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().as<VaultError>(), VaultError::notFound);
}

// A failure at any step leaves no folder in the destination; a crash leaves no folder
// with the final name (only a hidden one the user can ignore).
TEST_F(ManualBackupTest, BackupFaultsNeverLeaveAFolderWithTheFinalName)
{
    for (const BackupStep step : { BackupStep::copy, BackupStep::verify, BackupStep::flush, BackupStep::rename }) {
        for (const Fault fault : { Fault::fail, Fault::crash }) {
            SCOPED_TRACE(testing::Message() << "step " << static_cast<int>(step) << (fault == Fault::fail ? " fail" : " crash"));
            // The hook returns the chosen fault only at the chosen step and none at every other
            // step.
            faults->backup = [step, fault](BackupStep s) { return s == step ? fault : Fault::none; };
            ASSERT_FALSE(manager->createBackup(destination));
            // The hook is cleared before the destination is inspected, so no later call sees a
            // fault.
            faults->backup = {};
            const QStringList left = entries(destination);
            if (fault == Fault::fail) {
                EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
            }
            for (const QString& name : left)
                EXPECT_TRUE(name.startsWith(QLatin1Char('.'))) << name.toStdString();
            // Whatever a crash left behind is removed, so the next step and fault start from an
            // empty destination.
            for (const QString& name : left)
                QDir(QDir(destination).filePath(name)).removeRecursively();
        }
    }
}

// A backup killed half-way leaves its hidden staging folder; the next backup into the same
// folder removes it, but never one a running backup holds, nor anything that only looks
// like one.
TEST_F(ManualBackupTest, NextBackupClearsAbandonedStagingFolders)
{
    // Each planted entry shares the staging prefix: a plain folder, one held locked, a file, and a
    // link to an outside folder. A user's hidden folder without the prefix is planted beside them.
    const QString prefix = destination + QStringLiteral("/.QELT Vault Backup-partial-");
    writeFile(prefix + QStringLiteral("abandoned/objects/payload"), QByteArray(5000, 'x'));
    writeFile(prefix + QStringLiteral("running/vault.json"), "{}");
    writeFile(prefix + QStringLiteral("file"), "not a folder");
    writeFile(scratch.filePath(QStringLiteral("elsewhere/keep.txt")), "keep");
    ASSERT_TRUE(QFile::link(scratch.filePath(QStringLiteral("elsewhere")), prefix + QStringLiteral("link")));
    writeFile(destination + QStringLiteral("/.my-own-folder/notes.txt"), "mine");

    // An exclusive flock on the staging folder stands in for a backup that is still running and
    // holds it.
    const int running = ::open(QFile::encodeName(prefix + QStringLiteral("running")).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(running, 0);
    ASSERT_EQ(::flock(running, LOCK_EX), 0);
    // The backup runs while the lock is held; closing the descriptor afterwards releases the lock.
    const QString made = backup();
    ::close(running);

    const QStringList left = entries(destination);
    EXPECT_FALSE(left.contains(QStringLiteral(".QELT Vault Backup-partial-abandoned")));
    for (const QString& kept : { QStringLiteral(".QELT Vault Backup-partial-running"), QStringLiteral(".QELT Vault Backup-partial-file"),
                                 QStringLiteral(".QELT Vault Backup-partial-link"), QStringLiteral(".my-own-folder"),
                                 QFileInfo(made).fileName() })
        EXPECT_TRUE(left.contains(kept)) << kept.toStdString();
    // Five entries remain: the four that must be kept and the new backup. The link's target still
    // holds its file.
    EXPECT_EQ(left.size(), 5) << left.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(readFile(scratch.filePath(QStringLiteral("elsewhere/keep.txt"))), "keep");

    // Once its backup has ended, the folder it held goes with the next one.
    EXPECT_TRUE(manager->createBackup(destination));
    EXPECT_FALSE(entries(destination).contains(QStringLiteral(".QELT Vault Backup-partial-running")));
}

// A copy that differs from the vault is caught by the verification and discarded.
TEST_F(ManualBackupTest, BackupThatDiffersFromTheVaultIsNotKept)
{
    // At the verify step the staging folder is the destination's only entry. The hook flips one
    // bit of byte 10 in the first staged payload, after the copy and before verification.
    faults->backup = [this](BackupStep s) {
        if (s == BackupStep::verify) {
            const QString staging = QDir(destination).filePath(entries(destination).first());
            const QString payload = QDir(staging + QStringLiteral("/objects")).filePath(entries(staging + QStringLiteral("/objects")).first());
            QByteArray data = readFile(payload);
            data[10] = static_cast<char>(data[10] ^ 1);
            writeFile(payload, data);
        }
        return Fault::none;
    };
    auto made = manager->createBackup(destination);
    ASSERT_FALSE(made);
    // Verification reports verificationFailed and the altered staging folder is removed.
    EXPECT_EQ(made.error().as<BackupError>(), BackupError::verificationFailed);
    EXPECT_TRUE(entries(destination).isEmpty());
}

TEST_F(ManualBackupTest, DamagedVaultIsRestoredExactlyFromItsBackup)
{
    const QString made = backup();
    writeFile(vault.path(QStringLiteral("HiddenApps/manifest.bin")), "live hidden apps");
    writeFile(made + QStringLiteral("/HiddenApps/manifest.bin"), "stale hidden apps");
    using Damage = std::function<void()>;
    // Each damage is applied to the vault the previous restore produced, and the next restore from
    // the same backup must undo it.
    const std::pair<const char*, Damage> damages[] = {
        { "payload removed", [&] { QFile::remove(vault.path(QStringLiteral("objects/")) + entries(vault.path(QStringLiteral("objects"))).first()); } },
        { "byte flipped", [&] {
             const QString p = vault.path(QStringLiteral("objects/")) + entries(vault.path(QStringLiteral("objects"))).last();
             QByteArray d = readFile(p);
             // Flips bit 0x20 of the middle byte of the last payload by name.
             d[d.size() / 2] = static_cast<char>(d[d.size() / 2] ^ 0x20);
             writeFile(p, d);
         } },
        { "database truncated", [&] {
             // The database connection is closed before its file is cut to a third of its length.
             vault.database->close();
             QFile f(vault.path(QStringLiteral("metadata.db")));
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             f.resize(f.size() / 3);
         } },
        { "vault.json removed", [&] { QFile::remove(vault.path(QStringLiteral("vault.json"))); } },
        { "more files imported", [&] { importFile(QStringLiteral("late.bin"), QByteArray(5000, 'z')); } },
    };
    // The four files as they were when the backup was made. contents is reset to this after each
    // case, because the late import adds to it.
    const auto expected = contents;
    for (const auto& [name, damage] : damages) {
        SCOPED_TRACE(name);
        // The previous restore leaves the vault locked, so it is unlocked before the next damage
        // is done.
        if (!vault.vault->isUnlocked()) {
            ASSERT_TRUE(vault.vault->unlockVault(kTestPassword));
        }
        damage();
        auto restored = manager->restore(made);
        ASSERT_TRUE(restored) << restored.error().message().toStdString();
        // The restore yields an optional folder path that must be an existing folder. The test
        // removes it, so nothing is left beside the vault when the leftovers check runs.
        ASSERT_TRUE(restored->has_value());
        EXPECT_TRUE(QFileInfo(**restored).isDir());
        EXPECT_FALSE(vault.vault->isUnlocked());
        QDir(**restored).removeRecursively();

        ASSERT_TRUE(vault.vault->unlockVault(kTestPassword));
        EXPECT_EQ(vaultContents(), expected);
        const IntegrityReport report = files->verifyIntegrity();
        EXPECT_TRUE(report.failures.isEmpty()) << report.failures.join(QLatin1Char('\n')).toStdString();
        // Four payloads checked means the restore brought back no extra payload, including none
        // from the late import.
        EXPECT_EQ(report.payloadsChecked, 4);
        EXPECT_EQ(readFile(vault.path(QStringLiteral("HiddenApps/manifest.bin"))), "live hidden apps");
        EXPECT_TRUE(leftoversBesideVault().isEmpty()) << leftoversBesideVault().join(QLatin1Char(' ')).toStdString();
        contents = expected;
    }
}

// The count of failed password attempts belongs to this computer's use of the vault: a
// backup never holds it (nor a half-written copy of it), and a restore neither brings back
// one that a backup holds nor ends the lock-out in force.
TEST_F(ManualBackupTest, LockoutRecordNeitherTravelsNorIsReplacedByARestore)
{
    const QString name = PasswordLockout::fileName;
    // The name of a half-written temporary copy of the lockout record, hidden with a leading dot
    // and ending in .tmp.
    const QString halfWritten = QLatin1Char('.') + name + QStringLiteral(".0C7E.tmp");
    writeFile(vault.path(name), "live count");
    writeFile(vault.path(halfWritten), "half");
    const QString made = backup();
    EXPECT_FALSE(entries(made).contains(name));
    EXPECT_FALSE(entries(made).contains(halfWritten));

    // A count is planted in the backup. verifyBackup lists it as left out, the restore keeps the
    // live count, and the folder the restore returns does not hold it either.
    writeFile(made + QLatin1Char('/') + name, "old count");
    const auto leftOut = manager->verifyBackup(made);
    ASSERT_TRUE(leftOut);
    EXPECT_TRUE(leftOut->contains(name));
    auto restored = manager->restore(made);
    ASSERT_TRUE(restored) << restored.error().message().toStdString();
    EXPECT_EQ(readFile(vault.path(name)), "live count");
    ASSERT_TRUE(restored->has_value());
    EXPECT_FALSE(QFileInfo::exists(**restored + QLatin1Char('/') + name));
}

TEST_F(ManualBackupTest, RefusedRestoreSourcesLeaveTheVaultUntouched)
{
    const QString made = backup();
    // Each broken source is a tool copy of the good backup with exactly one defect applied.
    const auto copyOf = [&](const QString& name) {
        const QString copy = scratch.filePath(name);
        EXPECT_TRUE(BackupFiles::copyWithTool(made, copy));
        return copy;
    };
    const QString noDatabase = copyOf(QStringLiteral("no-db"));
    QFile::remove(noDatabase + QStringLiteral("/metadata.db"));
    const QString newer = copyOf(QStringLiteral("newer"));
    {
        QJsonObject o = QJsonDocument::fromJson(readFile(newer + QStringLiteral("/vault.json"))).object();
        // Only the version field is raised to "2.0.0"; the rest of vault.json is kept.
        o[QStringLiteral("version")] = QStringLiteral("2.0.0");
        writeFile(newer + QStringLiteral("/vault.json"), QJsonDocument(o).toJson());
    }
    const QString corrupt = copyOf(QStringLiteral("corrupt"));
    {
        QFile f(corrupt + QStringLiteral("/metadata.db"));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.resize(f.size() / 2);
    }
    const QString payloadless = copyOf(QStringLiteral("payloadless"));
    QFile::remove(payloadless + QStringLiteral("/objects/") + entries(payloadless + QStringLiteral("/objects")).first());
    const QString shortSalt = copyOf(QStringLiteral("short-salt"));
    // A 16-byte salt is refused as invalid.
    writeFile(shortSalt + QStringLiteral("/salt.bin"), QByteArray(16, 's'));
    QDir().mkpath(scratch.filePath(QStringLiteral("empty")));

    const QString invalid = QStringLiteral("The selected folder is not a valid QELT Vault backup.");
    const std::pair<const char*, QString> cases[] = {
        { "the vault", vault.directory() },
        { "inside the vault", vault.path(QStringLiteral("objects")) },
        { "containing the vault", parent() },
        { "not a backup", scratch.filePath(QStringLiteral("empty")) },
        { "missing", scratch.filePath(QStringLiteral("nowhere")) },
        { "no database", noDatabase },
        { "newer format", newer },
        { "corrupt database", corrupt },
        { "payload missing", payloadless },
        { "short salt", shortSalt },
    };
    const auto before = snapshot(vault.directory());
    // Each refusal carries the invalid-backup message as a prefix, leaves the vault unlocked and
    // leaves its folder unchanged.
    for (const auto& [name, folder] : cases) {
        SCOPED_TRACE(name);
        auto restored = manager->restore(folder);
        ASSERT_FALSE(restored);
        EXPECT_TRUE(restored.error().message().startsWith(invalid)) << restored.error().message().toStdString();
        EXPECT_TRUE(vault.vault->isUnlocked());
        EXPECT_EQ(snapshot(vault.directory()), before);
        // verifyBackup must also refuse every source except the vault folder itself, for which it
        // is not called.
        if (folder != vault.directory()) {
            EXPECT_FALSE(manager->verifyBackup(folder));
        }
    }
    // No refused restore leaves a staging folder or a pre-restore copy beside the vault.
    EXPECT_TRUE(leftoversBesideVault().isEmpty());
    EXPECT_EQ(QDir(parent()).entryList({ QStringLiteral("Quillbox.pre-restore-*") }, QDir::Dirs).size(), 0);
}

// A staged copy that differs from the backup (a byte changed on its way, or a file added)
// is caught before anything of the live vault moves.
TEST_F(ManualBackupTest, StagedCopyThatDiffersFromTheBackupIsNeverSwappedIn)
{
    const QString made = backup();
    // The late import makes the live vault differ from the backup, so a restore would have to move
    // it aside.
    importFile(QStringLiteral("late.bin"), QByteArray(7000, 'q'));
    vault.database->close();
    using Damage = std::function<void(const QString& staging)>;
    const std::vector<std::pair<const char*, Damage>> damages = {
        { "a flipped byte", [](const QString& staging) {
             const QString objects = staging + QStringLiteral("/objects");
             const QString payload = QDir(objects).filePath(QDir(objects).entryList(QDir::Files).first());
             QByteArray data = readFile(payload);
             data[data.size() / 2] = static_cast<char>(data[data.size() / 2] ^ 0x10);
             writeFile(payload, data);
         } },
        { "an extra file", [](const QString& staging) { writeFile(staging + QStringLiteral("/objects/extra"), "x"); } },
    };
    for (const auto& [what, damage] : damages) {
        SCOPED_TRACE(what);
        const auto before = snapshot(vault.directory());
        // The hook damages the staging folder when verification starts. damage is copied into the
        // capture because a structured binding cannot be captured directly. Exactly one
        // ".Quillbox-restore-*" folder must exist beside the vault at that point.
        faults->restore = [this, damage = damage](RestoreStep s) {
            if (s == RestoreStep::verify) {
                const QStringList staged = QDir(parent()).entryList({ QStringLiteral(".Quillbox-restore-*") }, QDir::Dirs | QDir::Hidden);
                EXPECT_EQ(staged.size(), 1);
                if (!staged.isEmpty())
                    damage(QDir(parent()).filePath(staged.first()));
            }
            return Fault::none;
        };
        auto restored = manager->restore(made);
        faults->restore = {};
        ASSERT_FALSE(restored);
        // Either message is accepted, since a changed byte and an added file may be caught by
        // different checks.
        EXPECT_TRUE(restored.error().message().contains(QStringLiteral("was not copied correctly"))
                    || restored.error().message().contains(QStringLiteral("does not match")))
            << restored.error().message().toStdString();
        EXPECT_EQ(snapshot(vault.directory()), before);
        EXPECT_TRUE(leftoversBesideVault().isEmpty()) << leftoversBesideVault().join(QLatin1Char(' ')).toStdString();
        // The vault must still open with its password. It is then locked and its database closed,
        // so the next case starts as this one did.
        ASSERT_TRUE(vault.vault->unlockVault(kTestPassword));
        vault.vault->lock();
        vault.database->close();
    }
}

// A failure at any restore step leaves the live vault as it was and unlockable with its
// password; a crash at any step is finished or undone at the next start.
TEST_F(ManualBackupTest, RestoreFaultsNeverLoseTheLiveVault)
{
    const QString made = backup();
    writeFile(vault.path(QStringLiteral("HiddenApps/manifest.bin")), "hidden");
    importFile(QStringLiteral("late.bin"), QByteArray(7000, 'q'));
    vault.database->close();
    // The backup's own files, to compare with a vault that a recovery completed.
    const auto backupFiles = snapshot(made);

    for (const RestoreStep step : { RestoreStep::copy, RestoreStep::verify, RestoreStep::keepLiveEntries,
                                    RestoreStep::moveLiveAside, RestoreStep::moveStagedIn, RestoreStep::finish }) {
        for (const Fault fault : { Fault::fail, Fault::crash }) {
            SCOPED_TRACE(testing::Message() << "step " << static_cast<int>(step) << (fault == Fault::fail ? " fail" : " crash"));
            // The database is closed before each snapshot, so the snapshot matches what the
            // restore finds on disk.
            vault.database->close();
            const auto before = snapshot(vault.directory());
            faults->restore = [step, fault](RestoreStep s) { return s == step ? fault : Fault::none; };
            auto restored = manager->restore(made);
            faults->restore = {};
            ASSERT_FALSE(restored);
            EXPECT_FALSE(vault.vault->isUnlocked());
            if (fault == Fault::fail) {
                // A failure message names the live vault's folder. The vault is unchanged and
                // opens with its four files plus late.bin.
                EXPECT_TRUE(restored.error().message().contains(vault.directory())) << restored.error().message().toStdString();
                EXPECT_EQ(snapshot(vault.directory()), before);
                ASSERT_TRUE(vault.vault->unlockVault(kTestPassword));
                EXPECT_EQ(vaultContents().size(), 5u);
            } else {
                // The next start.
                TempVault fresh;
                // Stands in for the next start: recoverInterruptedRestore either finishes or
                // undoes the interrupted restore.
                manager->recoverInterruptedRestore();
                const auto after = snapshot(vault.directory());
                // If recovery finished the restore, the vault must equal the backup plus the live
                // hidden-app catalogue. Exactly one pre-restore copy must hold the former vault
                // without that catalogue.
                if (after != before) {
                    auto expected = backupFiles;
                    expected[QStringLiteral("HiddenApps/manifest.bin")] = "hidden";
                    EXPECT_EQ(after, expected);
                    const QStringList copies = QDir(parent()).entryList({ QStringLiteral("Quillbox.pre-restore-*") }, QDir::Dirs);
                    ASSERT_EQ(copies.size(), 1);
                    auto former = before;
                    former.erase(QStringLiteral("HiddenApps/manifest.bin"));
                    EXPECT_EQ(snapshot(QDir(parent()).filePath(copies.first())), former);
                    // Back to the starting state for the next case.
                    QDir(vault.directory()).removeRecursively();
                    // The former vault is moved back, and its catalogue rewritten, so the next
                    // case starts from the same state.
                    ASSERT_TRUE(QDir().rename(QDir(parent()).filePath(copies.first()), vault.directory()));
                    writeFile(vault.path(QStringLiteral("HiddenApps/manifest.bin")), "hidden");
                    vault.vault->reloadVaultState();
                }
                EXPECT_EQ(snapshot(vault.directory()), before);
            }
            EXPECT_TRUE(leftoversBesideVault().isEmpty()) << leftoversBesideVault().join(QLatin1Char(' ')).toStdString();
        }
    }
}

// The process stops dead at each step of a backup and of a restore; a fresh start then
// opens exactly the old or exactly the new vault, with the old password either way.
TEST_F(ManualBackupTest, CrashSweepOpensExactlyTheOldOrTheNewVault)
{
    const QString made = backup();
    importFile(QStringLiteral("late.bin"), QByteArray(7000, 'q'));
    auto withLate = contents;
    auto withoutLate = contents;
    withoutLate.erase(QStringLiteral("late.bin"));
    // stopAt runs the work in a forked child. The fault hook calls _exit(0) on reaching the step,
    // so exit status 0 proves the step was reached and the process died there; 3 means it was
    // never reached. Fault hooks set in the child do not change the parent's faults.
    const auto stopAt = [this](const std::function<void()>& work) {
        vault.database->close();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            work();
            ::_exit(3); // the step was never reached
        }
        int status = 0;
        // An ASSERT inside this lambda returns only from the lambda, not from the test.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    };
    for (const BackupStep step : { BackupStep::copy, BackupStep::verify, BackupStep::flush, BackupStep::rename }) {
        SCOPED_TRACE(testing::Message() << "backup step " << static_cast<int>(step));
        const QStringList before = entries(destination);
        stopAt([&] {
            faults->backup = [step](BackupStep s) {
                if (s == step)
                    ::_exit(0);
                return Fault::none;
            };
            (void)manager->createBackup(destination);
        });
        // After a backup dies at any step, the only new entries in the destination are hidden
        // ones.
        for (const QString& name : entries(destination))
            EXPECT_TRUE(before.contains(name) || name.startsWith(QLatin1Char('.'))) << name.toStdString();
    }
    for (const RestoreStep step : { RestoreStep::copy, RestoreStep::verify, RestoreStep::keepLiveEntries,
                                    RestoreStep::moveLiveAside, RestoreStep::moveStagedIn, RestoreStep::finish }) {
        SCOPED_TRACE(testing::Message() << "restore step " << static_cast<int>(step));
        stopAt([&] {
            faults->restore = [step](RestoreStep s) {
                if (s == step)
                    ::_exit(0);
                return Fault::none;
            };
            (void)manager->restore(made);
        });
        // A fresh start over the same folder.
        DatabaseManager* database = nullptr;
        // A new database and vault manager over the same folders, like a new process. The database
        // takes the vault folder and the vault manager takes its parent.
        auto freshDatabase = std::make_unique<DatabaseManager>([this]() -> std::optional<QString> { return vault.directory(); });
        database = freshDatabase.get();
        VaultManager freshVault([this]() -> std::optional<QString> { return parent(); }, *database);
        auto freshManager = makeManager(freshVault, *database);
        freshManager->recoverInterruptedRestore();
        // After recovery the vault must exist, open with the old password, and hold exactly the
        // old files (withLate) or exactly the backup's (withoutLate), with no integrity failures.
        ASSERT_TRUE(freshVault.vaultExists());
        ASSERT_TRUE(freshVault.unlockVault(kTestPassword));
        FileManagerService freshFiles(freshVault, *database);
        std::map<QString, QByteArray> opened;
        auto rows = database->fetchAll(true);
        ASSERT_TRUE(rows);
        for (const VaultObject& row : *rows) {
            const QString target = scratch.filePath(QStringLiteral("sweep/") + row.objectID);
            QDir().mkpath(QFileInfo(target).absolutePath());
            QFile::remove(target);
            ASSERT_TRUE(freshFiles.exportFile(row, target));
            opened[freshFiles.displayName(row)] = readFile(target);
        }
        EXPECT_TRUE(opened == withLate || opened == withoutLate);
        EXPECT_TRUE(freshFiles.verifyIntegrity().failures.isEmpty());
        freshVault.lock();
        database->close();
        EXPECT_TRUE(leftoversBesideVault().isEmpty()) << leftoversBesideVault().join(QLatin1Char(' ')).toStdString();
        // Back to the vault with the late file for the next step.
        for (const QString& copy : QDir(parent()).entryList({ QStringLiteral("Quillbox.pre-restore-*") }, QDir::Dirs)) {
            QDir(vault.directory()).removeRecursively();
            ASSERT_TRUE(QDir().rename(QDir(parent()).filePath(copy), vault.directory()));
        }
        vault.vault->reloadVaultState();
    }
}

// Another process with the vault open (the program, or a qeltvault command) would go on
// writing into the folder a restore moves aside. A second database connection holds the
// same lock another process's would.
TEST_F(ManualBackupTest, RestoreWaitsUntilNoOtherProcessHasTheVaultOpen)
{
    const QString made = backup();
    importFile(QStringLiteral("late.bin"), QByteArray(7000, 'q'));
    const QString live = vault.directory();
    // A second database connection on the live folder holds the lock another process would.
    DatabaseManager elsewhere([live]() -> std::optional<QString> { return live; });
    ASSERT_TRUE(elsewhere.initialize());

    // The restore is refused with StagedRestore::vaultInUse, leaving no staging folder and no
    // pre-restore copy.
    auto refused = manager->restore(made);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().contains(StagedRestore::vaultInUse)) << refused.error().message().toStdString();
    EXPECT_TRUE(leftoversBesideVault().isEmpty()) << leftoversBesideVault().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(QDir(parent()).entryList({ QStringLiteral("Quillbox.pre-restore-*") }, QDir::Dirs).isEmpty());
    // The vault was brought up again as it was; the other connection still works in it.
    ASSERT_TRUE(vault.vault->unlockVault(kTestPassword));
    EXPECT_EQ(vaultContents(), contents);
    EXPECT_TRUE(elsewhere.fetchAll(true));

    elsewhere.close();
    // Once the other connection is closed, the restore goes through and late.bin is gone.
    auto restored = manager->restore(made);
    ASSERT_TRUE(restored) << restored.error().message().toStdString();
    ASSERT_TRUE(vault.vault->unlockVault(kTestPassword));
    auto withoutLate = contents;
    withoutLate.erase(QStringLiteral("late.bin"));
    EXPECT_EQ(vaultContents(), withoutLate);
}

// While a restore holds the vault, nothing opens it or copies it.
TEST_F(ManualBackupTest, NothingOpensTheVaultWhileARestoreHoldsIt)
{
    const QString live = vault.directory();
    // The manager's own connection is closed first, so the exclusive lock below can be taken.
    vault.database->close();
    FolderLock restoring;
    // An exclusive FolderLock on the vault folder stands in for a restore in progress.
    ASSERT_EQ(restoring.tryLock(live, FolderLock::Mode::exclusive), FolderLock::Outcome::held);

    DatabaseManager opener([live]() -> std::optional<QString> { return live; });
    // Both opening the database and making a backup fail with DatabaseManager::restoreUnderway,
    // and nothing is written to the destination.
    auto opened = opener.initialize();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), DatabaseManager::restoreUnderway);
    auto copied = manager->createBackup(destination);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().message(), DatabaseManager::restoreUnderway);
    EXPECT_TRUE(entries(destination).isEmpty());

    // After the lock is released, both succeed.
    restoring.release();
    EXPECT_TRUE(opener.initialize());
    EXPECT_TRUE(manager->createBackup(destination));
}

TEST_F(ManualBackupTest, RestoreRefusedWhileOtherWorkRuns)
{
    const QString made = backup();
    // The otherWorkRunning hook now reports true, so the restore is refused with BackupError::busy
    // and the vault stays unlocked.
    busy = true;
    auto restored = manager->restore(made);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().as<BackupError>(), BackupError::busy);
    EXPECT_TRUE(vault.vault->isUnlocked());
}

} // namespace
