#include "FakeClock.h"
#include "ScriptedFaults.h"
#include "TempVault.h"
#include "TreeFiles.h"

#include "Quillbox/Core/common/FileUtil.h"
#include "Quillbox/Core/common/FolderLock.h"
#include "Quillbox/Core/store/FileManagerService.h"
#include "Quillbox/Features/backup/BackupFiles.h"
#include "Quillbox/Features/backup/DeletionBackupManager.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>

using namespace Quillbox;
using namespace Quillbox::Testing;

namespace {

using Step = RestoreStep;
using Fault = StepFaults::Fault;

// A vault with four files, an application bundle and a Downloads folder.
struct BackupWorld {
    // Each file gets its own size and byte: i = 0 gives 1000 bytes of 'a', i = 3 gives 4003 bytes
    // of 'd', so an exported file matches exactly one original. An ASSERT failure here only
    // returns from setUp.
    void setUp()
    {
        ASSERT_TRUE(vault.vault->createVault(kTestPassword));
        // The master key is kept so that restores and key checks can be run without the password.
        key = *vault.vault->getMasterKey();
        files = std::make_unique<FileManagerService>(*vault.vault, *vault.database);
        for (int i = 0; i < 4; ++i) {
            const QString source = scratch.filePath(QStringLiteral("file%1.bin").arg(i));
            const QByteArray data = QByteArray(1000 * (i + 1) + i, static_cast<char>('a' + i));
            contents[QStringLiteral("file%1.bin").arg(i)] = data;
            writeFile(source, data);
            ASSERT_TRUE(files->importFile(source, std::nullopt));
        }
        // The bundle only needs the executable path and an Info.plist for the manager to copy it;
        // the contents are filler.
        appBundle = scratch.filePath(QStringLiteral("Apps/QELT Vault.app"));
        writeFile(appBundle + QStringLiteral("/Contents/MacOS/Quillbox"), QByteArray(4096, 'x'));
        writeFile(appBundle + QStringLiteral("/Contents/Info.plist"), QByteArrayLiteral("<plist/>"));
        // Only the path is set here; whether the folder exists is left to the manager.
        downloads = scratch.filePath(QStringLiteral("Downloads"));
        manager = makeManager(*vault.vault, *vault.database);
    }

    // Every callback captures this, so it reads the world's fields at call time rather than when
    // the manager is made. A second manager built over another vault shares the same clock, faults
    // and bundle paths.
    std::unique_ptr<DeletionBackupManager> makeManager(VaultManager& v, DatabaseManager& d)
    {
        DeletionBackupManager::Options options;
        options.protectedPaths = [this]() -> std::optional<DeletionBackupManager::ProtectedPaths> {
            if (!configured)
                return std::nullopt;
            return DeletionBackupManager::ProtectedPaths { appBundle, projectPath };
        };
        options.downloadsFolder = [this] { return downloads; };
        // A set freeSpace overrides the real measurement; otherwise the real free space of the
        // path is used.
        options.availableSpace = [this](const QString& path) -> std::optional<qint64> {
            return freeSpace ? freeSpace : BackupFiles::availableSpace(path);
        };
        options.clock = clock;
        options.faults = faults;
        return std::make_unique<DeletionBackupManager>(v, d, options);
    }

    // On failure the error is recorded and an empty DeletionBackup comes back, whose empty folder
    // later checks can detect.
    DeletionBackup backup()
    {
        auto made = manager->createBackup(appBundle);
        EXPECT_TRUE(made) << (made ? QString() : made.error().message()).toStdString();
        return made ? *made : DeletionBackup {};
    }

    QTemporaryDir scratch;
    TempVault vault;
    std::optional<SymmetricKey> key;
    std::unique_ptr<FileManagerService> files;
    std::map<QString, QByteArray> contents;
    QString appBundle;
    QString downloads;
    std::optional<QString> projectPath;
    bool configured = true;
    std::optional<qint64> freeSpace;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    // Held by both the world and the manager, so setting faults->restore in a test reaches the
    // running restore.
    std::shared_ptr<ScriptedFaults> faults = std::make_shared<ScriptedFaults>();
    std::unique_ptr<DeletionBackupManager> manager;
};

class DeletionBackupTest : public ::testing::Test, public BackupWorld {
protected:
    void SetUp() override { setUp(); }
};

// Plants entries that exist only in a live vault (temporary files, hidden apps, guardian data,
// challenge file) and checks that the copy leaves them out while keeping the files needed to
// unlock.
TEST_F(DeletionBackupTest, BackupLeavesOutLiveOnlyEntriesAndRecordsCounts)
{
    writeFile(vault.path(QStringLiteral("tmp/open.txt")), "plain");
    writeFile(vault.path(QStringLiteral("HiddenApps/App.app/x")), "app");
    writeFile(vault.path(QStringLiteral(".faceauth-123.tmp")), "half");
    writeFile(vault.path(QStringLiteral("DeletionGuardian/QELT Vault.app/Contents/MacOS/Quillbox")), "guard");
    writeFile(vault.path(QStringLiteral("deletion-guardian.json")), "{}");
    writeFile(vault.path(QStringLiteral(".deletion-challenge.json")), "{}");

    const DeletionBackup made = backup();
    ASSERT_FALSE(made.folder.isEmpty());
    // The folder name comes from the fake clock in local time, formatted to the second.
    EXPECT_EQ(QFileInfo(made.folder).fileName(),
              QStringLiteral("QELT-Vault-Backup-") + clock->now().toLocalTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss")));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(made.folder).constData(), &info), 0);
    // Only the permission bits are kept by the mask; the folder must be readable and writable by
    // the owner alone.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    const QString copy = made.folder + QStringLiteral("/Vault");
    for (const char* absent : { "tmp", "HiddenApps", ".faceauth-123.tmp", "DeletionGuardian", "deletion-guardian.json",
                                ".deletion-challenge.json", "metadata.db-journal" })
        EXPECT_FALSE(QFileInfo::exists(copy + QLatin1Char('/') + QLatin1String(absent))) << absent;
    for (const char* present : { "vault.json", "salt.bin", "keycheck.bin", "metadata.db" })
        EXPECT_TRUE(QFileInfo(copy + QLatin1Char('/') + QLatin1String(present)).isFile()) << present;
    EXPECT_TRUE(QFileInfo(made.folder + QStringLiteral("/QELT Vault.app/Contents/MacOS/Quillbox")).isFile());

    // Counts: every copied file and its bytes, the database included.
    qint64 count = 0;
    qint64 bytes = 0;
    // Every file under the copied vault, the database included, is counted; the manifest's counts
    // must equal these totals.
    for (const auto& [path, data] : snapshot(copy)) {
        ++count;
        bytes += data.size();
    }
    EXPECT_EQ(made.manifest.vaultFileCount, count);
    EXPECT_EQ(made.manifest.vaultByteCount, bytes);

    const QJsonObject json = QJsonDocument::fromJson(readFile(made.folder + QStringLiteral("/Backup.json"))).object();
    EXPECT_EQ(json.value(QStringLiteral("version")).toInt(), 1);
    // appPath is the bundle passed to createBackup; projectPath is left out because the world
    // never sets one.
    EXPECT_EQ(json.value(QStringLiteral("appPath")).toString(), appBundle);
    EXPECT_FALSE(json.contains(QStringLiteral("projectPath")));
    EXPECT_TRUE(json.value(QStringLiteral("includedApp")).toBool());
    const QString readme = QString::fromUtf8(readFile(made.folder + QStringLiteral("/README.txt")));
    EXPECT_TRUE(readme.startsWith(QStringLiteral("QELT Vault encrypted backup\nCreated: ")));
    EXPECT_TRUE(readme.endsWith(QStringLiteral("Restore them from QELT Vault after opening the backup.")));

    // locationAt reads the manifest back from disk, so this checks that the written manifest
    // agrees with the one returned.
    const auto location = DeletionBackupManager::locationAt(made.folder);
    ASSERT_TRUE(location);
    EXPECT_EQ(location->manifest.vaultFileCount, made.manifest.vaultFileCount);
}

// The fake clock does not move, so all three backups share one timestamp; the second and third get
// "-2" and "-3" appended to the first name.
TEST_F(DeletionBackupTest, BackupsInOneSecondGetNumberedNames)
{
    const QString first = backup().folder;
    const QString second = backup().folder;
    const QString third = backup().folder;
    EXPECT_EQ(second, first + QStringLiteral("-2"));
    EXPECT_EQ(third, first + QStringLiteral("-3"));
}

// Each case breaks one precondition; the backup must fail with the given message and leave nothing
// in Downloads. The lock stands for a restore running in another process and is released after
// every case.
TEST_F(DeletionBackupTest, RefusalsLeaveNoFolder)
{
    FolderLock restoring; // what a restore in another process holds
    struct Case {
        const char* name;
        std::function<void(BackupWorld&)> arrange;
        QString message;
    };
    const std::vector<Case> cases = {
        { "no guard configuration", [](BackupWorld& t) { t.configured = false; },
          QStringLiteral("The backup could not be created: The deletion guard configuration is missing.") },
        { "full disk", [](BackupWorld& t) { t.freeSpace = 1024; },
          QStringLiteral("There is not enough free space in Downloads for the backup.") },
        { "no app bundle", [](BackupWorld& t) { t.appBundle += QStringLiteral(".gone"); },
          QStringLiteral("The backup could not be created: The running QELT Vault app could not be found.") },
        { "missing salt", [](BackupWorld& t) { QFile::remove(t.vault.path(QStringLiteral("salt.bin"))); },
          QStringLiteral("The backup did not pass verification: Required vault files are missing.") },
        { "unreadable folder", [](BackupWorld& t) {
              // Removing every permission from a folder inside objects makes the copy fail partway
              // through; only the message prefix is checked for this case.
              writeFile(t.vault.path(QStringLiteral("objects/locked/x")), "x");
              QFile::setPermissions(t.vault.path(QStringLiteral("objects/locked")), QFileDevice::Permissions());
          }, QString() },
        { "missing keycheck", [](BackupWorld& t) { QFile::remove(t.vault.path(QStringLiteral("keycheck.bin"))); },
          QStringLiteral("No encrypted vault was found to back up.") },
        { "a restore holding the vault", [&restoring](BackupWorld& t) {
              // The vault's database is closed before the exclusive lock is taken, and the case
              // only means something if tryLock reports that the lock is held.
              t.vault.database->close();
              ASSERT_EQ(restoring.tryLock(t.vault.directory(), FolderLock::Mode::exclusive), FolderLock::Outcome::held);
          }, QStringLiteral("The backup could not be created: ") + DatabaseManager::restoreUnderway },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh vault per case: each one damages something.
        auto fresh = std::make_unique<BackupWorld>();
        fresh->setUp();
        c.arrange(*fresh);
        if (QString(QLatin1String(c.name)) == QLatin1String("unreadable folder") && ::geteuid() == 0)
            continue; // root reads every folder
        auto made = fresh->manager->createBackup(fresh->appBundle);
        ASSERT_FALSE(made);
        // An empty expected message means only the generic prefix is checked.
        if (!c.message.isEmpty())
            EXPECT_EQ(made.error().message(), c.message);
        else
            EXPECT_TRUE(made.error().message().startsWith(QStringLiteral("The backup could not be created: ")));
        // Passes both when the Downloads folder was never made and when it was made but emptied
        // again.
        EXPECT_TRUE(QDir(fresh->downloads).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
        // Gives the locked folder its permissions back so the temporary folders can be deleted; in
        // cases without that folder the call does nothing.
        QFile::setPermissions(fresh->vault.path(QStringLiteral("objects/locked")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        restoring.release();
    }
}

// The backup really opens: restored over an empty place, the vault unlocks with the
// password and with the key, and every file exports with its original bytes.
TEST_F(DeletionBackupTest, BackupIsRestorableWithPasswordAndKey)
{
    const DeletionBackup made = backup();
    const auto location = DeletionBackupManager::locationAt(made.folder);
    ASSERT_TRUE(location);
    // The password is turned into a key against the backup's own data and must equal the live
    // master key; a wrong password is reported as a key that does not match.
    auto derived = manager->validatePassword(kTestPassword, *location);
    ASSERT_TRUE(derived);
    EXPECT_TRUE(*derived == *key);
    EXPECT_TRUE(manager->validate(*key, *location));
    EXPECT_EQ(manager->validatePassword(QStringLiteral("wrong password!!"), *location).error().message(),
              QStringLiteral("The backup key does not match this vault."));

    // Both passes restore with the key into a new, empty vault; the flag only chooses whether the
    // restored vault is then unlocked by password or by key.
    for (const bool withPassword : { true, false }) {
        SCOPED_TRACE(withPassword ? "password" : "key");
        TempVault target;
        auto restorer = makeManager(*target.vault, *target.database);
        auto restored = restorer->restore(*location, *key);
        ASSERT_TRUE(restored) << restored.error().message().toStdString();
        if (withPassword)
            ASSERT_TRUE(target.vault->unlockVault(kTestPassword));
        else
            ASSERT_TRUE(target.vault->unlockWithKey(*key));
        FileManagerService targetFiles(*target.vault, *target.database);
        auto all = target.database->fetchAll(false);
        ASSERT_TRUE(all);
        ASSERT_EQ(all->size(), contents.size());
        QTemporaryDir out;
        for (const VaultObject& item : *all) {
            const QString destination = out.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
            ASSERT_TRUE(targetFiles.exportFile(item, destination));
            const QByteArray data = readFile(destination);
            // Exported names are random, so each export is compared with all four originals; since
            // sizes differ, it can match only its own.
            bool matched = false;
            for (const auto& [name, original] : contents)
                matched = matched || original == data;
            EXPECT_TRUE(matched);
        }
    }
}

// Each case damages a new backup and checks that validating it by password is refused with the
// given message.
TEST_F(DeletionBackupTest, DamagedBackupsAreRefusedBeforeAnythingChanges)
{
    struct Case {
        const char* name;
        std::function<void(const QString& vaultCopy)> damage;
        QString passwordMessage;
    };
    const std::vector<Case> cases = {
        { "flipped key-check byte", [](const QString& v) {
              QByteArray data = readFile(v + QStringLiteral("/keycheck.bin"));
              // Flipping the lowest bit of one byte is enough for the key check to fail.
              data[20] = static_cast<char>(data[20] ^ 1);
              writeFile(v + QStringLiteral("/keycheck.bin"), data);
          }, QStringLiteral("The backup key does not match this vault.") },
        { "missing salt", [](const QString& v) { QFile::remove(v + QStringLiteral("/salt.bin")); },
          QStringLiteral("This folder is not a valid QELT Vault backup.") },
        { "iterations too high", [](const QString& v) {
              QByteArray json = readFile(v + QStringLiteral("/vault.json"));
              // Rewrites the iteration count as text in vault.json; the case depends on that exact
              // text being present, since replace() changes nothing otherwise.
              json.replace("310000", "999999999");
              writeFile(v + QStringLiteral("/vault.json"), json);
          }, QStringLiteral("This folder is not a valid QELT Vault backup.") },
        { "iterations too low", [](const QString& v) {
              QByteArray json = readFile(v + QStringLiteral("/vault.json"));
              json.replace("310000", "1000");
              writeFile(v + QStringLiteral("/vault.json"), json);
          }, QStringLiteral("This folder is not a valid QELT Vault backup.") },
    };
    // Taken before any backup, so the end of the test can show that none of the refused backups
    // changed the live vault.
    const auto before = snapshot(vault.directory());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DeletionBackup made = backup();
        c.damage(made.folder + QStringLiteral("/Vault"));
        const auto location = DeletionBackupManager::locationAt(made.folder);
        ASSERT_TRUE(location);
        auto checked = manager->validatePassword(kTestPassword, *location);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().message(), c.passwordMessage);
    }
    // A key that does not open the backup changes nothing.
    const DeletionBackup made = backup();
    QByteArray keycheck = readFile(made.folder + QStringLiteral("/Vault/keycheck.bin"));
    // A damaged key check makes restore by key refuse, and the live vault must be byte for byte
    // what it was.
    keycheck[30] = static_cast<char>(keycheck[30] ^ 0x40);
    writeFile(made.folder + QStringLiteral("/Vault/keycheck.bin"), keycheck);
    auto restored = manager->restore(*DeletionBackupManager::locationAt(made.folder), *key);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().message(), QStringLiteral("The backup key does not match this vault."));
    EXPECT_EQ(snapshot(vault.directory()), before);
}

// Files added to the live vault after the backup, like objects/extra, are moved into the
// pre-restore copy, while hidden apps and the guardian configuration stay in place. A successful
// restore returns the path of that copy and leaves the vault locked.
TEST_F(DeletionBackupTest, RestoreKeepsLiveOnlyEntriesAndNamesPreRestoreCopiesApart)
{
    const DeletionBackup made = backup();
    const auto location = *DeletionBackupManager::locationAt(made.folder);
    writeFile(vault.path(QStringLiteral("HiddenApps/manifest.bin")), "hidden");
    writeFile(vault.path(QStringLiteral("deletion-guardian.json")), "live-config");
    writeFile(vault.path(QStringLiteral("objects/extra")), "added after the backup");

    auto first = manager->restore(location, *key);
    ASSERT_TRUE(first) << first.error().message().toStdString();
    auto second = manager->restore(location, *key);
    ASSERT_TRUE(second);
    ASSERT_TRUE(first->has_value() && second->has_value());
    EXPECT_NE(**first, **second); // same second, distinct names
    EXPECT_EQ(readFile(vault.path(QStringLiteral("HiddenApps/manifest.bin"))), "hidden");
    EXPECT_EQ(readFile(vault.path(QStringLiteral("deletion-guardian.json"))), "live-config");
    EXPECT_FALSE(QFileInfo::exists(vault.path(QStringLiteral("objects/extra"))));
    EXPECT_TRUE(QFileInfo::exists(**first + QStringLiteral("/objects/extra")));
    EXPECT_FALSE(QFileInfo::exists(**first + QStringLiteral("/HiddenApps")));
    EXPECT_FALSE(vault.vault->isUnlocked());
}

// A failure at any step leaves the live vault exactly as it was; a crash at any step is
// finished or undone at the next start, and the former vault is never lost.
TEST_F(DeletionBackupTest, RestoreFaultsNeverLoseTheLiveVault)
{
    // Runs twelve cases, six steps times two faults. A failure must leave the live vault
    // unchanged; after a crash, recoverInterruptedRestore either rolls back to the former state or
    // completes the restore with the former vault kept as a pre-restore copy.
    const DeletionBackup made = backup();
    const auto location = *DeletionBackupManager::locationAt(made.folder);
    writeFile(vault.path(QStringLiteral("HiddenApps/manifest.bin")), "hidden");
    writeFile(vault.path(QStringLiteral("objects/extra")), "only in the live vault");
    const QString parent = QFileInfo(vault.directory()).absolutePath();
    // What the backup holds; a completed restore must give exactly this plus the live hidden apps.
    const auto backupFiles = snapshot(location.vaultURL());

    for (const Step step : { Step::copy, Step::verify, Step::keepLiveEntries, Step::moveLiveAside, Step::moveStagedIn, Step::finish }) {
        for (const Fault fault : { Fault::fail, Fault::crash }) {
            SCOPED_TRACE(testing::Message() << "step " << static_cast<int>(step) << (fault == Fault::fail ? " fail" : " crash"));
            const auto before = snapshot(vault.directory());
            // The fault fires only at the chosen step; every other step runs normally.
            faults->restore = [step, fault](Step s) { return s == step ? fault : Fault::none; };
            auto restored = manager->restore(location, *key);
            // Cleared at once so that recovery and the next case run without faults.
            faults->restore = {};
            ASSERT_FALSE(restored);
            if (fault == Fault::fail) {
                EXPECT_TRUE(restored.error().message().startsWith(QStringLiteral("The backup could not be opened: ")));
                EXPECT_EQ(snapshot(vault.directory()), before);
            } else {
                manager->recoverInterruptedRestore();
                const auto after = snapshot(vault.directory());
                // An unchanged vault means the crash was rolled back, so there is nothing further
                // to check in this case.
                if (after != before) {
                    // Finished: the backup's vault with the live hidden apps, and the former
                    // vault kept as a pre-restore copy.
                    auto expected = backupFiles;
                    expected[QStringLiteral("HiddenApps/manifest.bin")] = "hidden";
                    EXPECT_EQ(after, expected);
                    // Pre-restore copies sit beside the vault; one of them must match the former
                    // vault without the hidden apps, which stayed live.
                    const QStringList copies = QDir(parent).entryList({ QStringLiteral("Quillbox.pre-restore-*") }, QDir::Dirs);
                    ASSERT_FALSE(copies.isEmpty());
                    auto former = before;
                    former.erase(QStringLiteral("HiddenApps/manifest.bin"));
                    bool found = false;
                    for (const QString& c : copies)
                        found = found || snapshot(QDir(parent).filePath(c)) == former;
                    EXPECT_TRUE(found);
                    // Back to the state the next case starts from.
                    for (const QString& c : copies)
                        QDir(QDir(parent).filePath(c)).removeRecursively();
                    QDir(vault.directory()).removeRecursively();
                    for (const auto& [path, data] : before)
                        writeFile(vault.path(path), data);
                }
            }
            // No staging or marker entries may remain after either outcome.
            const QStringList leftovers = QDir(parent).entryList({ QStringLiteral(".Quillbox.restore*") },
                                                                 QDir::AllEntries | QDir::Hidden);
            EXPECT_TRUE(leftovers.isEmpty()) << leftovers.join(QLatin1Char(' ')).toStdString();
        }
    }
}

// Removing a backup deletes only the parts it created: a user's file added to the folder survives,
// along with the folder that holds it, while a backup without extra files disappears completely.
TEST_F(DeletionBackupTest, DeleteRemovesOnlyWhatTheBackupConsistsOf)
{
    const DeletionBackup made = backup();
    writeFile(made.folder + QStringLiteral("/notes.txt"), "mine");
    ASSERT_TRUE(manager->remove(*DeletionBackupManager::locationAt(made.folder)));
    EXPECT_EQ(QDir(made.folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList { QStringLiteral("notes.txt") });

    const DeletionBackup plain = backup();
    ASSERT_TRUE(manager->remove(*DeletionBackupManager::locationAt(plain.folder)));
    EXPECT_FALSE(QFileInfo::exists(plain.folder));

    // A folder that merely holds a Backup.json is not a backup.
    const QString impostor = scratch.filePath(QStringLiteral("Documents"));
    // The impostor's Backup.json holds the text of notes.txt, which is not a manifest, and it is
    // paired with a default manifest; remove must refuse and leave the folder's other file alone.
    writeFile(impostor + QStringLiteral("/Backup.json"), readFile(made.folder + QStringLiteral("/notes.txt")));
    writeFile(impostor + QStringLiteral("/thesis.tex"), "work");
    BackupLocation fake { impostor, BackupManifest {} };
    EXPECT_FALSE(manager->remove(fake));
    EXPECT_TRUE(QFileInfo::exists(impostor + QStringLiteral("/thesis.tex")));
}

// A manifest is valid only as a JSON object with integer version, non-negative integer counts,
// includedApp present, and projectPath a string when it appears; arrays, empty input and truncated
// JSON fail.
TEST(BackupManifestTest, DecodingTable)
{
    struct Case {
        const char* json;
        bool valid;
    };
    const Case cases[] = {
        { R"({"version":1,"createdAt":1.5,"appPath":"/a","vaultFileCount":2,"vaultByteCount":3,"includedApp":true})", true },
        { R"({"version":1,"createdAt":1.5,"appPath":"/a","projectPath":"/p","vaultFileCount":2,"vaultByteCount":3,"includedApp":true})", true },
        { R"({"version":1,"createdAt":1.5,"appPath":"/a","vaultFileCount":2,"vaultByteCount":3})", false },
        { R"({"version":"1","createdAt":1.5,"appPath":"/a","vaultFileCount":2,"vaultByteCount":3,"includedApp":true})", false },
        { R"({"version":1,"createdAt":1.5,"appPath":"/a","vaultFileCount":-2,"vaultByteCount":3,"includedApp":true})", false },
        { R"({"version":1,"createdAt":1.5,"appPath":"/a","vaultFileCount":2.5,"vaultByteCount":3,"includedApp":true})", false },
        { R"({"version":1,"createdAt":1.5,"appPath":"/a","projectPath":7,"vaultFileCount":2,"vaultByteCount":3,"includedApp":true})", false },
        { R"([1,2])", false },
        { "", false },
        { R"({"version":1,)", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(BackupManifest::fromJson(QByteArray(c.json)).ok(), c.valid);
    }
    // toJson writes keys in sorted order, so appPath comes before createdAt, leaves out an unset
    // projectPath, and its output decodes again.
    BackupManifest m;
    m.createdAt = QDateTime::currentDateTimeUtc();
    m.appPath = QStringLiteral("/Applications/QELT Vault.app");
    const QByteArray json = m.toJson();
    EXPECT_FALSE(json.contains("projectPath"));
    EXPECT_LT(json.indexOf("appPath"), json.indexOf("createdAt")); // sorted keys
    EXPECT_TRUE(BackupManifest::fromJson(json));
}

} // namespace
