// Backup folders crafted to hurt: links, special files, crafted databases, sparse and
// oversized files. Each is run through verify, both restores, deletion and the backup
// screen's controller; the live vault and everything outside the backup stay as they were.
#include "FakeClock.h"
#include "TempVault.h"
#include "TreeFiles.h"

#include "Quillbox/Core/crypto/CryptoEngine.h"
#include "Quillbox/Core/store/FileManagerService.h"
#include "Quillbox/Features/backup/BackupAccessController.h"
#include "Quillbox/Features/backup/BackupFiles.h"
#include "Quillbox/Features/backup/BackupManager.h"
#include "Quillbox/Features/backup/DeletionBackupManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Quillbox;
using namespace Quillbox::Testing;

namespace {

// Removes whatever is already at the path, so a link can take the place of a file or folder of a
// copied backup. It then creates a symbolic link to the target. A failed ASSERT here returns only
// from this helper, not from the calling test.
void link(const QString& target, const QString& at)
{
    (void)BackupFiles::removeTree(at);
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0) << at.toStdString();
}

// Replaces the path with a named pipe (mode 0600). Opening a FIFO for reading blocks until a
// writer appears, so any code that read such an entry as an ordinary file would hang instead of
// refusing it.
void fifo(const QString& at)
{
    (void)BackupFiles::removeTree(at);
    ASSERT_EQ(::mkfifo(QFile::encodeName(at).constData(), 0600), 0) << at.toStdString();
}

// Sets the file's length with ftruncate and writes no data, so the file reports the full size (100
// MB or 1 GiB in the cases below) while taking almost no disk space. O_TRUNC means an existing
// file is cut back first rather than removed.
void sparse(const QString& at, qint64 size)
{
    const int fd = ::open(QFile::encodeName(at).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

// Runs raw SQL on the backup's database directly through SQLite, outside the program's own
// database layer. A failing statement is only an EXPECT, so the connection is still closed, and
// SQLite's error text goes into the failure message.
void sql(const QString& database, const char* statements)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(database).constData(), &db), SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(db, statements, nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

// Picks the payload that sorts first in the folder's objects directory. It returns an empty string
// when that directory holds no files.
QString firstPayload(const QString& vaultFolder)
{
    const QStringList names = QDir(vaultFolder + QStringLiteral("/objects")).entryList(QDir::Files);
    return names.isEmpty() ? QString() : vaultFolder + QStringLiteral("/objects/") + names.first();
}

class HostileBackupTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(vault.vault->createVault(kTestPassword));
        files = std::make_unique<FileManagerService>(*vault.vault, *vault.database);
        // Payload sizes are 500 * (i + 1) bytes, so 500, 1000 and 1500 bytes of 'a', 'b' and 'c'.
        // The leftOut cases later expect exactly these three rows back.
        for (int i = 0; i < 3; ++i) {
            const QString source = scratch.filePath(QStringLiteral("file%1.txt").arg(i));
            writeFile(source, QByteArray(500 * (i + 1), static_cast<char>('a' + i)));
            ASSERT_TRUE(files->importFile(source, std::nullopt));
        }
        // The bundle is both the path the deletion manager protects and the source it copies into
        // each deletion backup as "QELT Vault.app".
        appBundle = scratch.filePath(QStringLiteral("Apps/QELT Vault.app"));
        writeFile(appBundle + QStringLiteral("/Contents/MacOS/Quillbox"), QByteArray(64, 'x'));
        // What an attacker would like to reach: the user's own files elsewhere, among them
        // names shaped like payloads.
        victim = scratch.filePath(QStringLiteral("Documents"));
        writeFile(victim + QStringLiteral("/thesis.tex"), "work");
        // Planted links lead here. Comparing outside() before and after shows that no operation
        // reached through a link and changed or removed these files.
        writeFile(victim + QStringLiteral("/0B6E1A2C-3D4E-4F50-8A6B-7C8D9E0F1A2B"), "not a payload");

        DeletionBackupManager::Options options;
        // Both lambdas capture this rather than the values. A test that reassigns appBundle or
        // downloads after SetUp, as BackupsInLinkedFoldersWork does with downloads, is therefore
        // seen by the manager.
        options.protectedPaths = [this] { return DeletionBackupManager::ProtectedPaths { appBundle, std::nullopt }; };
        downloads = scratch.filePath(QStringLiteral("Downloads"));
        options.downloadsFolder = [this] { return downloads; };
        options.clock = std::make_shared<FakeClock>();
        deletion = std::make_unique<DeletionBackupManager>(*vault.vault, *vault.database, options);
        manual = std::make_unique<BackupManager>(*vault.vault, *vault.database, BackupManager::Options {});
        // Creating the pristine backup must succeed before any case runs, since every hostile
        // folder is a copy of it.
        auto made = deletion->createBackup(appBundle);
        ASSERT_TRUE(made) << made.error().message().toStdString();
        pristine = made->folder;
        // The master key is taken while the freshly created vault is unlocked. The key restore can
        // then use it later, even after the vault has been locked.
        key = *vault.vault->getMasterKey();
    }

    // A fresh copy of the good backup to plant things in.
    QString freshBackup(const QString& name)
    {
        // Only the Hostile parent folder is made here; copyWithTool creates the backup folder
        // itself.
        const QString folder = scratch.filePath(QStringLiteral("Hostile/") + name);
        QDir().mkpath(QFileInfo(folder).absolutePath());
        // This is an EXPECT rather than an ASSERT because gtest's ASSERT cannot be used in a
        // function that returns a value.
        EXPECT_TRUE(BackupFiles::copyWithTool(pristine, folder));
        return folder;
    }

    // A map of each file under the user's Documents folder to its bytes, for equality checks
    // before and after an operation.
    std::map<QString, QByteArray> outside() const { return snapshot(victim); }

    QTemporaryDir scratch;
    TempVault vault;
    std::unique_ptr<FileManagerService> files;
    QString appBundle;
    QString victim;
    QString downloads;
    QString pristine;
    std::optional<SymmetricKey> key;
    std::unique_ptr<DeletionBackupManager> deletion;
    std::unique_ptr<BackupManager> manual;
};

// What a hostile backup may lead to: refused outright, or accepted with the planted entry
// left out of the restore.
enum class Outcome { refused, leftOut };

TEST_F(HostileBackupTest, EveryPlantIsRefusedOrLeftOutAndNothingElseChanges)
{
    // leftOutEntry is a path relative to the vault folder. It is set only for leftOut cases:
    // verifyBackup must list it, and no restore may bring it into the live vault.
    struct Case {
        const char* name;
        std::function<void(const QString& backup, HostileBackupTest& t)> plant;
        Outcome outcome;
        const char* leftOutEntry = nullptr;
    };
    const Case cases[] = {
        { "Vault is a link to the live vault",
          [](const QString& b, HostileBackupTest& t) { link(t.vault.directory(), b + QStringLiteral("/Vault")); }, Outcome::refused },
        { "objects is a link to an outside folder",
          [](const QString& b, HostileBackupTest& t) { link(t.victim, b + QStringLiteral("/Vault/objects")); }, Outcome::refused },
        { "objects is a link to the root folder",
          [](const QString& b, HostileBackupTest&) { link(QStringLiteral("/"), b + QStringLiteral("/Vault/objects")); }, Outcome::refused },
        { "a payload is a link",
          [](const QString& b, HostileBackupTest& t) { link(t.victim + QStringLiteral("/thesis.tex"), firstPayload(b + QStringLiteral("/Vault"))); },
          Outcome::refused },
        { "README.txt is a link",
          [](const QString& b, HostileBackupTest& t) { link(t.victim + QStringLiteral("/thesis.tex"), b + QStringLiteral("/README.txt")); },
          Outcome::refused },
        { "the app copy is a link",
          [](const QString& b, HostileBackupTest& t) { link(t.appBundle, b + QStringLiteral("/QELT Vault.app")); }, Outcome::refused },
        { "Backup.json is a pipe", [](const QString& b, HostileBackupTest&) { fifo(b + QStringLiteral("/Backup.json")); }, Outcome::refused },
        { "vault.json is a pipe", [](const QString& b, HostileBackupTest&) { fifo(b + QStringLiteral("/Vault/vault.json")); }, Outcome::refused },
        { "keycheck.bin is a pipe", [](const QString& b, HostileBackupTest&) { fifo(b + QStringLiteral("/Vault/keycheck.bin")); }, Outcome::refused },
        { "a 100 MB Backup.json",
          [](const QString& b, HostileBackupTest&) { sparse(b + QStringLiteral("/Backup.json"), 100LL << 20); }, Outcome::refused },
        { "a payload longer than its row says",
          [](const QString& b, HostileBackupTest&) {
              // Adds one byte, so the payload is one byte longer than the size its database row
              // records.
              QFile payload(firstPayload(b + QStringLiteral("/Vault")));
              ASSERT_TRUE(payload.open(QIODevice::Append));
              payload.write("x");
          },
          Outcome::refused },
        { "a trigger",
          [](const QString& b, HostileBackupTest&) {
              // An AFTER UPDATE trigger that would empty the objects table as soon as anything
              // updated a row in it.
              sql(b + QStringLiteral("/Vault/metadata.db"),
                  "CREATE TRIGGER wipe AFTER UPDATE ON objects BEGIN DELETE FROM objects; END;");
          },
          Outcome::refused },
        { "a view named objects over a query without end",
          [](const QString& b, HostileBackupTest&) {
              // Renames the real table and puts a view named objects in its place over a recursive
              // CTE with no stop condition. Reading that view without a limit would never end.
              sql(b + QStringLiteral("/Vault/metadata.db"),
                  "ALTER TABLE objects RENAME TO real_objects;"
                  "CREATE VIEW objects AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
                  "SELECT i AS id, NULL AS parent_id, x'00' AS name, 'file' AS type, i AS object_id, 0 AS size FROM n;");
          },
          Outcome::refused },
        { "an extra table",
          [](const QString& b, HostileBackupTest&) { sql(b + QStringLiteral("/Vault/metadata.db"), "CREATE TABLE extra (x);"); },
          Outcome::refused },
        { "a journal that would rewrite the database",
          [](const QString& b, HostileBackupTest&) { writeFile(b + QStringLiteral("/Vault/metadata.db-journal"), QByteArray(4096, 'j')); },
          Outcome::leftOut, "metadata.db-journal" },
        { "a sparse 1 GiB file nothing names",
          [](const QString& b, HostileBackupTest&) { sparse(b + QStringLiteral("/Vault/objects/FILLER"), 1LL << 30); },
          Outcome::leftOut, "objects/FILLER" },
    };
    // Each case gets its own copy, named from the case name with spaces turned into hyphens; for
    // example "an extra table" becomes "an-extra-table".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString backup = freshBackup(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-')));
        c.plant(backup, *this);
        // These snapshots are taken after planting and before any operation, so they record what
        // each step below must leave unchanged.
        const auto live = snapshot(vault.directory());
        const auto elsewhere = outside();
        const auto app = snapshot(appBundle);

        // verify-backup
        auto verified = manual->verifyBackup(backup);
        // A refusal must carry the invalid-backup message as a prefix. Text after that prefix may
        // name the particular problem.
        if (c.outcome == Outcome::refused) {
            ASSERT_FALSE(verified);
            EXPECT_TRUE(verified.error().message().startsWith(QStringLiteral("The selected folder is not a valid QELT Vault backup.")))
                << verified.error().message().toStdString();
        } else {
            ASSERT_TRUE(verified) << verified.error().message().toStdString();
            // On acceptance, verifyBackup yields the entries it will not restore, and the planted
            // one must be among them.
            EXPECT_TRUE(verified->contains(QString::fromLatin1(c.leftOutEntry))) << verified->join(QLatin1Char(' ')).toStdString();
        }
        // Verification reads only, whether it refuses or accepts.
        EXPECT_EQ(snapshot(vault.directory()), live);

        // The backup screen: a planted backup is not offered, or its password check or
        // restore is refused.
        const auto location = DeletionBackupManager::locationAt(backup);
        if (c.outcome == Outcome::refused) {
            // locationAt may refuse the folder, so a bare location built from the path is the
            // fallback. That way the controller is still driven for backups the screen would not
            // list.
            BackupAccessServices services = BackupAccessServices::forManager(*deletion, *vault.vault,
                                                                             location.value_or(BackupLocation { backup, {} }));
            // With no key on hand, the controller has to take the password path.
            services.hasKey = [] { return false; };
            // Work and completion run inline, so the controller's stage is final by the time
            // submitPassword returns.
            services.runInBackground = [](QObject*, std::function<void()> work, std::function<void()> done) {
                work();
                done();
            };
            services.isLiveInstanceRunning = [] { return false; };
            BackupAccessController screen(location.value_or(BackupLocation { backup, {} }), services);
            screen.usePasswordInstead();
            screen.setPassword(kTestPassword);
            screen.submitPassword();
            // The backup is opened only when the password step reached ready. Either way the
            // screen must not end at done or report a restore.
            if (screen.stage() == BackupAccessController::Stage::ready)
                screen.openBackup();
            EXPECT_NE(screen.stage(), BackupAccessController::Stage::done);
            EXPECT_FALSE(screen.isRestored());
            EXPECT_EQ(snapshot(vault.directory()), live);
        }

        // Both restores
        auto restored = manual->restore(backup);
        // The manual restore must succeed exactly for leftOut cases and fail for refused ones.
        EXPECT_EQ(restored.ok(), c.outcome == Outcome::leftOut) << (restored ? QString() : restored.error().message()).toStdString();
        // The deletion restore uses the master key saved in SetUp in place of a password.
        auto restoredWithKey = deletion->restore(location.value_or(BackupLocation { backup, {} }), *key);
        EXPECT_EQ(restoredWithKey.ok(), c.outcome == Outcome::leftOut)
            << (restoredWithKey ? QString() : restoredWithKey.error().message()).toStdString();
        if (c.outcome == Outcome::refused) {
            EXPECT_EQ(snapshot(vault.directory()), live);
        } else {
            // After an accepted restore, the planted entry is absent, the original password still
            // opens the vault, and the database holds the three files from SetUp.
            EXPECT_FALSE(QFileInfo::exists(vault.path(QString::fromLatin1(c.leftOutEntry))));
            EXPECT_TRUE(vault.vault->unlockVault(kTestPassword));
            auto rows = vault.database->fetchAll(false);
            ASSERT_TRUE(rows);
            EXPECT_EQ(rows->size(), 3U);
        }

        // Delete Backup…: only the backup's own entries, each as what it is.
        (void)deletion->remove(BackupLocation { backup, {} });
        EXPECT_EQ(outside(), elsewhere);
        EXPECT_EQ(snapshot(appBundle), app);
        EXPECT_TRUE(QFileInfo(vault.path(QStringLiteral("vault.json"))).isFile());
        // Only refused cases can compare the whole vault, because accepted restores have replaced
        // it with the backup's contents.
        if (c.outcome == Outcome::refused) {
            EXPECT_EQ(snapshot(vault.directory()), live);
        }
        // The vault is unlocked to prove it still opens, then locked so the next case starts in
        // the same state.
        EXPECT_TRUE(vault.vault->unlockVault(kTestPassword));
        vault.vault->lock();
    }
}

TEST_F(HostileBackupTest, DeleteRemovesLinksAsLinksAndRefusesWhatIsNoBackup)
{
    // Vault and the app copy as links: the links go, what they point at stays.
    const QString backup = freshBackup(QStringLiteral("links"));
    // With Vault and the app copy replaced by links, locationAt refuses the folder. Even so,
    // remove must delete the backup folder and its links while leaving the live vault and the
    // bundle they point at.
    link(vault.directory(), backup + QStringLiteral("/Vault"));
    link(appBundle, backup + QStringLiteral("/QELT Vault.app"));
    EXPECT_FALSE(DeletionBackupManager::locationAt(backup));
    const auto live = snapshot(vault.directory());
    ASSERT_TRUE(deletion->remove(BackupLocation { backup, {} }));
    EXPECT_FALSE(QFileInfo::exists(backup));
    EXPECT_EQ(snapshot(vault.directory()), live);
    EXPECT_TRUE(QFileInfo(appBundle + QStringLiteral("/Contents/MacOS/Quillbox")).isFile());

    // A pipe for Backup.json: nothing is removed.
    const QString piped = freshBackup(QStringLiteral("piped"));
    fifo(piped + QStringLiteral("/Backup.json"));
    // remove refuses a folder whose Backup.json is a pipe and removes none of its entries.
    EXPECT_FALSE(deletion->remove(BackupLocation { piped, {} }));
    EXPECT_TRUE(QFileInfo(piped + QStringLiteral("/Vault/vault.json")).isFile());

    // A backup inside the live vault is never deleted from there.
    const QString inside = vault.path(QStringLiteral("Inside"));
    // A valid backup copied into the live vault's own folder is refused by both remove and
    // restore.
    ASSERT_TRUE(BackupFiles::copyWithTool(pristine, inside));
    EXPECT_FALSE(deletion->remove(BackupLocation { inside, {} }));
    EXPECT_TRUE(QFileInfo(inside + QStringLiteral("/Vault/vault.json")).isFile());
    EXPECT_FALSE(manual->restore(inside));

    // Reached through a link the user made: it is the backup that goes, not the link's
    // neighbours.
    const QString real = freshBackup(QStringLiteral("real"));
    const QString shortcut = scratch.filePath(QStringLiteral("Shortcut"));
    // The user's own link to a real backup: locationAt and verifyBackup accept it. Removing
    // through it deletes the real backup's Vault folder.
    link(real, shortcut);
    ASSERT_TRUE(DeletionBackupManager::locationAt(shortcut));
    ASSERT_TRUE(manual->verifyBackup(shortcut));
    ASSERT_TRUE(deletion->remove(BackupLocation { shortcut, {} }));
    EXPECT_FALSE(QFileInfo::exists(real + QStringLiteral("/Vault")));
}

TEST_F(HostileBackupTest, BackupsInLinkedFoldersWork)
{
    // Downloads and a backup folder on another disk, linked in: the user's own set-up.
    const QString realDownloads = scratch.filePath(QStringLiteral("OtherDisk/Downloads"));
    QDir().mkpath(realDownloads);
    // Reassigning downloads after SetUp takes effect because the options lambda reads the member
    // each time.
    downloads = scratch.filePath(QStringLiteral("LinkedDownloads"));
    link(realDownloads, downloads);
    // The running bundle reached through a link too (an applications folder linked in).
    const QString linkedApp = scratch.filePath(QStringLiteral("LinkedApp.app"));
    link(appBundle, linkedApp);
    // The deletion backup is created from a link to the bundle. The real bundle's file must still
    // appear inside the backup's app copy.
    auto made = deletion->createBackup(linkedApp);
    ASSERT_TRUE(made) << made.error().message().toStdString();
    const auto location = DeletionBackupManager::locationAt(made->folder);
    ASSERT_TRUE(location);
    EXPECT_TRUE(deletion->validatePassword(kTestPassword, *location));
    EXPECT_TRUE(QFileInfo(made->folder + QStringLiteral("/QELT Vault.app/Contents/MacOS/Quillbox")).isFile());

    const QString realBackups = scratch.filePath(QStringLiteral("OtherDisk/Backups"));
    QDir().mkpath(realBackups);
    // The manual backup destination is itself a link. The backup is then reached through a path
    // built from the link plus the backup's folder name.
    link(realBackups, scratch.filePath(QStringLiteral("Backups")));
    auto manualBackup = manual->createBackup(scratch.filePath(QStringLiteral("Backups")));
    ASSERT_TRUE(manualBackup) << manualBackup.error().message().toStdString();
    const QString throughLink = scratch.filePath(QStringLiteral("Backups/")) + QFileInfo(*manualBackup).fileName();
    ASSERT_TRUE(manual->verifyBackup(throughLink));
    auto restored = manual->restore(throughLink);
    ASSERT_TRUE(restored) << restored.error().message().toStdString();
    // The earlier deletion backup still restores with the saved key after the manual restore has
    // replaced the vault.
    ASSERT_TRUE(deletion->restore(*location, *key));
    EXPECT_TRUE(vault.vault->unlockVault(kTestPassword));
}

TEST_F(HostileBackupTest, RestoreOfAnotherVaultNeverStrandsHiddenApps)
{
    // The backup's vault is another one: same layout, another key.
    TempVault other;
    // A second vault with its own password, so its backup carries a different key.
    ASSERT_TRUE(other.vault->createVault(QStringLiteral("another password entirely")));
    BackupManager otherManager(*other.vault, *other.database, BackupManager::Options {});
    // The other vault's backup goes into the scratch root, beside the live vault's test folders.
    auto made = otherManager.createBackup(scratch.path());
    ASSERT_TRUE(made) << made.error().message().toStdString();

    // The live vault keeps a hidden app: its catalogue is sealed with the live key.
    const QString catalogue = vault.path(QStringLiteral("HiddenApps/manifest.bin"));
    ASSERT_TRUE(vault.vault->unlockVault(kTestPassword));
    // The catalogue is sealed with the live master key and the same third argument the later empty
    // catalogue uses. Only its ciphertext field is written to manifest.bin.
    auto sealed = CryptoEngine::shared().encrypt(
        QByteArrayLiteral(R"({"version":1,"entries":[{"id":"0B6E1A2C-3D4E-4F50-8A6B-7C8D9E0F1A2B","displayName":"Sketch",)"
                          R"("storedFolderName":"0B6E1A2C-3D4E-4F50-8A6B-7C8D9E0F1A2B.app","originalPath":"/opt/Sketch.app",)"
                          R"("addedAt":1,"sizeBytes":1}]})"),
        *vault.vault->getMasterKey(), QByteArrayLiteral("QELT-HiddenApps-v1"));
    ASSERT_TRUE(sealed);
    writeFile(catalogue, sealed->ciphertext);
    const auto live = snapshot(vault.directory());

    // Unlocked (the window, or the tool once the password was given): refused, naming the app.
    auto refused = manual->restore(*made);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().contains(QStringLiteral("Sketch"))) << refused.error().message().toStdString();
    // Locked, no key at hand: refused all the same.
    vault.vault->lock();
    EXPECT_FALSE(manual->restore(*made));
    EXPECT_EQ(snapshot(vault.directory()), live);

    // A backup of this same vault keeps them readable and goes through.
    auto own = manual->createBackup(scratch.path());
    ASSERT_TRUE(own);
    ASSERT_TRUE(manual->restore(*own));
    EXPECT_EQ(readFile(catalogue), sealed->ciphertext);

    // Once every app is restored the catalogue lists nothing, and another vault's backup may
    // come: the empty catalogue is not kept to block the next hide.
    ASSERT_TRUE(vault.vault->unlockVault(kTestPassword));
    // A catalogue with no entries is resealed and written over the old one. The other vault's
    // restore then succeeds, the catalogue file is gone and the other vault's password opens the
    // result.
    auto empty = CryptoEngine::shared().encrypt(QByteArrayLiteral(R"({"version":1,"entries":[]})"), *vault.vault->getMasterKey(),
                                                QByteArrayLiteral("QELT-HiddenApps-v1"));
    ASSERT_TRUE(empty);
    writeFile(catalogue, empty->ciphertext);
    auto swapped = manual->restore(*made);
    ASSERT_TRUE(swapped) << swapped.error().message().toStdString();
    EXPECT_FALSE(QFileInfo::exists(catalogue));
    EXPECT_TRUE(vault.vault->unlockVault(QStringLiteral("another password entirely")));
}

} // namespace
