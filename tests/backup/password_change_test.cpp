/*
 * Tests the password change on a built test vault by comparing its files, items and key copies
 * before and after a change run through PasswordChange. The fixture builds a vault with nested
 * folders, a favourite, a trashed file, a multi-piece large file, a sealed hidden-app catalogue
 * and key copies held in a fake secret store, then records each item's exported state in
 * `expected`. `change` builds a fresh BackupManager and a PasswordChange from the fixture's
 * free-space override, busy flag and an optional per-step hook. With that hook a test can make a
 * chosen Step fail or end the process there. Each test then checks that nothing changed or that
 * everything moved to the new key.
 */
#include "FakeSecretStore.h"
#include "TempVault.h"
#include "TreeFiles.h"

#include "Quillbox/Core/crypto/CryptoEngine.h"
#include "Quillbox/Core/platform/LocalAuthentication.h"
#include "Quillbox/Core/store/FileManagerService.h"
#include "Quillbox/Core/vault/KeychainManager.h"
#include "Quillbox/Features/backup/BackupKeyStore.h"
#include "Quillbox/Features/backup/BackupManager.h"
#include "Quillbox/Features/backup/PasswordChange.h"
#include "Quillbox/Features/hiddenapps/HiddenAppEntry.h"
#include "Quillbox/Features/hiddenapps/HiddenAppsCatalogue.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <sys/wait.h>
#include <unistd.h>

using namespace Quillbox;
using namespace Quillbox::Testing;

namespace {

using Step = PasswordChange::Step;
using Fault = PasswordChange::Fault;

// At 23 characters this passes the 12-character minimum that the short-password case exercises.
const QString kNewPassword = QStringLiteral("a much newer passphrase");

// What an item is, apart from its sealed name: the change must keep all of it.
struct ItemState {
    // Display name as FileManagerService reports it, so a re-sealed name must open to the same
    // text.
    QString name;
    std::optional<QUuid> parent;
    VaultObjectType type;
    QString objectID;
    qint64 size;
    bool favourite;
    bool trashed;
    // Exported bytes for files only; folders leave it empty, so a folder and the empty file differ
    // in type, not contents.
    QByteArray contents;
    // Defaulted equality lets whole maps of states be compared with one EXPECT_EQ.
    friend bool operator==(const ItemState&, const ItemState&) = default;
};

// A vault with folders, a favourite, a trashed item, a hidden app, a face enrollment, the
// deletion phrase, and the fingerprint, face and backup copies of its key.
class PasswordChangeTest : public ::testing::Test {
protected:
    // Every test starts from a freshly built vault; the crash sweep calls build again between its
    // steps.
    void SetUp() override { build(); }

    // Replaces the vault and file service wholesale, giving new keys and new item ids, and
    // recomputes `expected` at the end; an ASSERT here returns from build only, not from the test.
    void build()
    {
        vault = std::make_unique<TempVault>();
        // Later steps read the master key from this vault, so creation must succeed first.
        ASSERT_TRUE(vault->vault->createVault(kTestPassword));
        files = std::make_unique<FileManagerService>(*vault->vault, *vault->database);
        auto folder = files->createFolder(QStringLiteral("Letters"), std::nullopt);
        ASSERT_TRUE(folder);
        // Inner sits inside Letters, so parent ids nest two levels deep.
        auto inner = files->createFolder(QStringLiteral("Inner"), folder->id);
        ASSERT_TRUE(inner);
        importFile(QStringLiteral("top.txt"), QByteArray("top level"), std::nullopt);
        // The empty file covers a zero-length payload.
        importFile(QStringLiteral("empty.bin"), QByteArray(), folder->id);
        // Larger than one piece of the stream, and not a multiple of it.
        QByteArray large(9 * 1024 * 1024 + 123, Qt::Uninitialized);
        // Fills 9 MiB + 123 bytes with a position-dependent pattern so lost or misplaced bytes
        // show in the export; e.g. i = 512 gives (67072 ^ 1) = 67073, whose low byte is 1.
        for (qsizetype i = 0; i < large.size(); ++i)
            large[i] = static_cast<char>((i * 131) ^ (i >> 9));
        // The returned object is unused; the call only places the large file under Inner.
        auto big = importFile(QStringLiteral("big.dat"), large, inner->id);
        auto fav = importFile(QStringLiteral("favourite.txt"), QByteArray("kept close"), folder->id);
        auto gone = importFile(QStringLiteral("trashed.txt"), QByteArray("in the trash"), std::nullopt);
        // A favourite and a trashed row give ItemState two flags the change must carry through.
        ASSERT_TRUE(files->toggleFavorite(fav));
        ASSERT_TRUE(files->moveToTrash(gone));
        (void)big;

        // Copied out once to seal the catalogue and to store each key copy below.
        const auto key = vault->vault->getMasterKey();
        // A hidden app: a stored bundle and the catalogue sealed under the vault's key.
        HiddenAppEntry entry;
        entry.id = QUuid::createUuid();
        entry.displayName = QStringLiteral("Notes");
        entry.storedFolderName = canonicalIdText(entry.id) + QStringLiteral(".app");
        entry.originalPath = QStringLiteral("/opt/Notes.app");
        entry.sizeBytes = 5;
        hiddenEntries = { entry };
        // The bundle's file is not sealed, so the first test expects it byte for byte unchanged.
        writeFile(vault->path(QStringLiteral("HiddenApps/") + entry.storedFolderName + QStringLiteral("/run")), "#!/bin/sh");
        // The catalogue is sealed with the master key, so after a change it must open with the new
        // key, as the tests load it.
        auto sealed = CryptoEngine::shared().encrypt(HiddenAppsManifest::encode(hiddenEntries), *key,
                                                     HiddenAppsCatalogue::associatedData);
        ASSERT_TRUE(sealed);
        writeFile(HiddenAppsCatalogue::manifestPath(vault->directory()), sealed->ciphertext);
        // The face enrollment is sealed under its own key and travels as it is.
        writeFile(vault->path(QStringLiteral("faceauth.bin")), QByteArray(300, 'f'));
        writeFile(vault->path(QStringLiteral("deletion-phrase.json")), "{\"salt\":\"x\"}");
        // Four copies go into the fake store: two of the master key, the face template key (32 't'
        // bytes, not the master key) and the backup store's copy.
        ASSERT_TRUE(keychain.saveMasterKey(key->view()));
        ASSERT_TRUE(keychain.saveFaceMasterKey(key->view()));
        ASSERT_TRUE(keychain.saveFaceTemplateKey(QByteArray(32, 't')));
        ASSERT_TRUE(backupKeys.save(*key));
        // Seven items: Letters, Inner and five files, the trashed one included.
        expected = items(*files, *vault->database);
        ASSERT_EQ(expected.size(), 7u);
    }

    // Writes the data under scratch, imports it, and on failure records a non-fatal error with its
    // message and returns a default VaultObject so build carries on.
    VaultObject importFile(const QString& name, const QByteArray& data, const std::optional<QUuid>& parent)
    {
        const QString source = scratch.filePath(QStringLiteral("in/") + name);
        writeFile(source, data);
        auto imported = files->importFile(source, parent);
        EXPECT_TRUE(imported) << (imported ? QString() : imported.error().message()).toStdString();
        return imported ? imported->object : VaultObject {};
    }

    std::map<QUuid, ItemState> items(FileManagerService& service, DatabaseManager& database)
    {
        std::map<QUuid, ItemState> out;
        // The count of seven in build shows this fetch includes trashed rows.
        auto rows = database.fetchAll(true);
        EXPECT_TRUE(rows);
        if (!rows)
            return out;
        for (const VaultObject& row : *rows) {
            QByteArray contents;
            if (row.type == VaultObjectType::file) {
                // Exports are named by objectID under the scratch folder, away from the vault's
                // own files.
                const QString target = scratch.filePath(QStringLiteral("out/") + row.objectID);
                QDir().mkpath(QFileInfo(target).absolutePath());
                // Removes any earlier export so a failed export cannot pass with old bytes.
                QFile::remove(target);
                EXPECT_TRUE(service.exportFile(row, target));
                contents = readFile(target);
            }
            // Keyed by row id, so states compare item by item across a change.
            out[row.id] = { service.displayName(row), row.parentID, row.type, row.objectID, row.size, row.isFavorite, row.isInTrash,
                            contents };
        }
        return out;
    }

    std::unique_ptr<BackupManager> makeBackups(VaultManager& v, DatabaseManager& d)
    {
        BackupManager::Options options;
        options.clock = systemClock();
        // Uses the fixture's free-space figure when one is set, otherwise the real free space at
        // the path.
        options.availableSpace = [this](const QString& path) { return freeSpace ? freeSpace : BackupFiles::availableSpace(path); };
        options.otherWorkRunning = [this] { return busy; };
        return std::make_unique<BackupManager>(v, d, options);
    }

    Result<PasswordChange::Outcome> change(const QString& current, const QString& next, const QString& again,
                                           std::function<Fault(Step)> fault = {})
    {
        // Kept in a member because the changer is given a reference to it.
        vaultBackups = makeBackups(*vault->vault, *vault->database);
        PasswordChange::Options options;
        // The callback records that face unlock was turned off, which the tests read from
        // `faceTurnedOff`.
        options.keyCopies = PasswordChange::standardKeyCopies(keychain, backupKeys, [this] { faceTurnedOff = true; });
        options.availableSpace = [this](const QString& path) { return freeSpace ? freeSpace : BackupFiles::availableSpace(path); };
        options.fault = std::move(fault);
        PasswordChange changer(*vault->vault, *vault->database, *vaultBackups, options);
        return changer.change(current, next, again);
    }

    // The folder holding the vault; staging folders and former vaults appear here beside it.
    QString parent() const { return QFileInfo(vault->directory()).absolutePath(); }
    // Everything beside the vault folder: staging folders, the record, former vaults.
    QStringList besideVault() const
    {
        // Hidden is included so dot-named leftovers also count as something left behind.
        QStringList found = QDir(parent()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        found.removeAll(QStringLiteral("Quillbox"));
        return found;
    }
    // Reads an account's raw bytes from the fake store and turns them into a key; empty when the
    // account holds nothing.
    std::optional<SymmetricKey> stored(const QString& account)
    {
        auto bytes = keychain.load(account);
        return bytes ? SymmetricKey::fromBytes(bytes->view()) : std::nullopt;
    }

    // Holds import sources and exports, apart from the vault folder.
    QTemporaryDir scratch;
    std::unique_ptr<TempVault> vault;
    std::unique_ptr<FileManagerService> files;
    std::unique_ptr<BackupManager> vaultBackups;
    std::map<QUuid, ItemState> expected;
    std::vector<HiddenAppEntry> hiddenEntries;
    // Declared before the keychain and backup store, which are both constructed from it.
    FakeSecretStore secrets;
    KeychainManager keychain { secrets };
    LocalAuthServices services;
    BackupKeyStore backupKeys { secrets, services };
    // Empty means the real free space is used.
    std::optional<qint64> freeSpace;
    // Reported to BackupManager as other work running.
    bool busy = false;
    bool faceTurnedOff = false;
};

TEST_F(PasswordChangeTest, EverythingSealedMovesToTheNewKeyAndNothingElseChanges)
{
    // Snapshot of every file under the vault, keyed by relative path, taken before the change.
    const QString live = vault->directory();
    const auto before = snapshot(live);
    // A manual backup made earlier keeps its password.
    const QString backups = scratch.filePath(QStringLiteral("Backups"));
    QDir().mkpath(backups);
    // Made under the old key; the end of the test shows it keeps opening only with that key.
    auto earlier = makeBackups(*vault->vault, *vault->database)->createBackup(backups);
    ASSERT_TRUE(earlier) << earlier.error().message().toStdString();
    // Copied before the change, which replaces the vault's key.
    const auto oldKey = *vault->vault->getMasterKey();

    auto changed = change(kTestPassword, kNewPassword, kNewPassword);
    ASSERT_TRUE(changed) << changed.error().message().toStdString();
    // No unlock method had to be turned off, so the message carries only the earlier-backups note.
    EXPECT_TRUE(changed->turnedOff.isEmpty());
    EXPECT_TRUE(changed->message().contains(PasswordChange::earlierBackupsNote));
    EXPECT_FALSE(faceTurnedOff);
    // Unlocked before, unlocked after, with the new key.
    ASSERT_TRUE(vault->vault->isUnlocked());
    const SymmetricKey newKey = *vault->vault->getMasterKey();
    EXPECT_NE(newKey.view(), oldKey.view());
    // No staging folder, record or former vault is left beside the vault after success.
    EXPECT_TRUE(besideVault().isEmpty()) << besideVault().join(QLatin1Char(' ')).toStdString();

    // The formats: a new 32-byte salt, a 49-byte key check, the same manifest; the files
    // nothing sealed with the master key are byte for byte the same.
    const auto after = snapshot(live);
    // The salt is regenerated at 32 bytes and the key check is rewritten at 49.
    EXPECT_EQ(after.at(QStringLiteral("salt.bin")).size(), 32);
    EXPECT_NE(after.at(QStringLiteral("salt.bin")), before.at(QStringLiteral("salt.bin")));
    EXPECT_EQ(after.at(QStringLiteral("keycheck.bin")).size(), 49);
    // Files that nothing seals with the master key must come through byte for byte.
    for (const QString& same : { QStringLiteral("vault.json"), QStringLiteral("faceauth.bin"), QStringLiteral("deletion-phrase.json"),
                                 QStringLiteral(".metadata_never_index"),
                                 QStringLiteral("HiddenApps/") + hiddenEntries.front().storedFolderName + QStringLiteral("/run") })
        EXPECT_EQ(after.at(same), before.at(same)) << same.toStdString();
    // Each payload keeps its path and size but its bytes differ, so it is re-sealed in place; the
    // path sets must also match.
    std::set<QString> payloadsBefore, payloadsAfter;
    for (const auto& [path, bytes] : before)
        if (path.startsWith(QStringLiteral("objects/")))
            payloadsBefore.insert(path);
    for (const auto& [path, bytes] : after)
        if (path.startsWith(QStringLiteral("objects/"))) {
            payloadsAfter.insert(path);
            EXPECT_EQ(bytes.size(), before.at(path).size()) << path.toStdString();
            EXPECT_NE(bytes, before.at(path)) << path.toStdString();
        }
    EXPECT_EQ(payloadsAfter, payloadsBefore);

    // Every item exported byte for byte, with its name, place, favourite and trash state.
    EXPECT_EQ(items(*files, *vault->database), expected);
    // Integrity check after the change reports no failures.
    EXPECT_TRUE(files->verifyIntegrity().failures.isEmpty());
    auto catalogue = HiddenAppsCatalogue::load(live, newKey);
    ASSERT_TRUE(catalogue);
    EXPECT_EQ(*catalogue, hiddenEntries);

    // The old password is refused, the new one accepted, by a fresh start too.
    vault->vault->lock();
    // The old password is refused by the same manager once it is locked.
    EXPECT_FALSE(vault->vault->unlockVault(kTestPassword));
    TempVault* same = vault.get();
    // Fresh managers read only from disk, so the result cannot come from state held in memory.
    DatabaseManager freshDatabase([same]() -> std::optional<QString> { return same->directory(); });
    VaultManager fresh([this]() -> std::optional<QString> { return parent(); }, freshDatabase);
    EXPECT_FALSE(fresh.unlockVault(kTestPassword));
    ASSERT_TRUE(fresh.unlockVault(kNewPassword));
    freshDatabase.close();

    // The copies of the key outside the vault follow; the face template key does not.
    EXPECT_EQ(stored(KeychainManager::masterKeyAccount)->view(), newKey.view());
    // The face copy of the master key follows it, just as the main copy does.
    EXPECT_EQ(stored(KeychainManager::faceMasterKeyAccount)->view(), newKey.view());
    // The backup store's copy is the new key too.
    EXPECT_EQ(stored(BackupKeyStore::account)->view(), newKey.view());
    // The face template key is its own key and keeps its 32 't' bytes.
    EXPECT_EQ(keychain.loadFaceTemplateKey()->view(), QByteArray(32, 't'));
    // The earlier backup still opens with the old password's key, and not the new one.
    EXPECT_TRUE(BackupManager::keyOpens(oldKey, *earlier));
    EXPECT_FALSE(BackupManager::keyOpens(newKey, *earlier));
}

// Each refusal leaves every file of the vault, and the key copies, as they were; the vault
// stays unlocked with its old key.
TEST_F(PasswordChangeTest, RefusalsChangeNothing)
{
    const QString live = vault->directory();
    const auto oldKey = *vault->vault->getMasterKey();
    // `arrange` sets up the condition before the change; `message` is the exact error text
    // expected.
    struct Case {
        const char* what;
        QString current, next, again;
        std::function<void()> arrange;
        QString message;
    };
    // A second database manager opened on the live vault to hold it.
    std::unique_ptr<DatabaseManager> elsewhere;
    const std::vector<Case> cases = {
        { "wrong current password", QStringLiteral("not the password!"), kNewPassword, kNewPassword, {},
          QStringLiteral("Incorrect master password") },
        { "short new password", kTestPassword, QStringLiteral("elevenchars"), QStringLiteral("elevenchars"), {},
          QStringLiteral("Password must be at least 12 characters.") },
        { "mismatched new password", kTestPassword, kNewPassword, kNewPassword + QLatin1Char('!'), {},
          QStringLiteral("Passwords do not match.") },
        { "full disk", kTestPassword, kNewPassword, kNewPassword, [this] { freeSpace = 4096; },
          QStringLiteral("There is not enough free space next to the vault to change the password.") },
        { "other work running", kTestPassword, kNewPassword, kNewPassword, [this] { busy = true; },
          QStringLiteral("Another vault operation is in progress. Try again when it has finished.") },
        { "vault held by another process", kTestPassword, kNewPassword, kNewPassword,
          [&] {
              // Opening the vault's database here makes the change report it as in use.
              elsewhere = std::make_unique<DatabaseManager>([live]() -> std::optional<QString> { return live; });
              ASSERT_TRUE(elsewhere->initialize());
          },
          StagedRestore::vaultInUse },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case resets what earlier cases arranged, so one condition cannot leak into the
        // next.
        freeSpace.reset();
        busy = false;
        elsewhere.reset();
        // Closed so the snapshot reads the files as they rest on disk.
        vault->database->close();
        const auto before = snapshot(live);
        // The refusal must add no item to the fake store and remove none.
        const int keyItems = secrets.itemCount();
        if (c.arrange)
            c.arrange();
        auto refused = change(c.current, c.next, c.again);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), c.message);
        if (elsewhere)
            elsewhere->close();
        vault->database->close();
        // Every file of the vault is byte for byte as before.
        EXPECT_EQ(snapshot(live), before);
        EXPECT_TRUE(besideVault().isEmpty()) << besideVault().join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(secrets.itemCount(), keyItems);
        EXPECT_EQ(stored(KeychainManager::masterKeyAccount)->view(), oldKey.view());
        ASSERT_TRUE(vault->vault->isUnlocked());
        // The vault stays unlocked with the old key after each refusal.
        EXPECT_EQ(vault->vault->getMasterKey()->view(), oldKey.view());
    }
    // After all six cases every item still exports as it did at build.
    EXPECT_EQ(items(*files, *vault->database), expected);
}

// A payload that no longer opens with the old key (a flipped bit on disk) stops the change
// before anything moves: nothing of the vault is lost or half re-sealed.
TEST_F(PasswordChangeTest, ADamagedPayloadStopsTheChangeWithNothingChanged)
{
    const QString live = vault->directory();
    // Damages the first payload file the directory listing returns.
    const QString payload = QDir(live + QStringLiteral("/objects")).entryInfoList(QDir::Files).first().absoluteFilePath();
    QByteArray bytes = readFile(payload);
    // Flips the lowest bit of the middle byte; for a 100-byte file that is byte 50.
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
    writeFile(payload, bytes);
    // Closed before the snapshot so the comparison sees settled files.
    vault->database->close();
    const auto before = snapshot(live);
    auto refused = change(kTestPassword, kNewPassword, kNewPassword);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().contains(QStringLiteral("could not be sealed again"))) << refused.error().message().toStdString();
    vault->database->close();
    EXPECT_EQ(snapshot(live), before);
    EXPECT_TRUE(besideVault().isEmpty()) << besideVault().join(QLatin1Char(' ')).toStdString();
    vault->vault->lock();
    // The old password still opens the vault, so the refused change left its key check alone.
    EXPECT_TRUE(vault->vault->unlockVault(kTestPassword));
}

// A copy of the key that cannot be replaced turns its unlock method off and says so; the
// change itself goes through.
TEST_F(PasswordChangeTest, AKeyCopyThatCannotBeReplacedIsTurnedOffNotABlocker)
{
    // Sets the fake store's add status; the outcome below shows every copy of the key turned off.
    secrets.addStatus = -25308;
    auto changed = change(kTestPassword, kNewPassword, kNewPassword);
    ASSERT_TRUE(changed) << changed.error().message().toStdString();
    // Three, matching the three copies checked absent below.
    EXPECT_EQ(changed->turnedOff.size(), 3);
    EXPECT_TRUE(changed->message().contains(QStringLiteral("Face unlock was turned off")));
    // The face-off callback passed through standardKeyCopies ran.
    EXPECT_TRUE(faceTurnedOff);
    EXPECT_FALSE(keychain.hasMasterKey());
    EXPECT_FALSE(keychain.hasFaceMasterKey());
    EXPECT_FALSE(backupKeys.hasKey());
    vault->vault->lock();
    // The change went through: the new password opens the vault and every item is intact.
    ASSERT_TRUE(vault->vault->unlockVault(kNewPassword));
    EXPECT_EQ(items(*files, *vault->database), expected);
}

// A failure at any step up to the swap's end rolls back: the old vault, whole, with the old
// password; the key copies untouched.
TEST_F(PasswordChangeTest, AFailureAtAnyStepLeavesTheOldVault)
{
    const QString live = vault->directory();
    const auto oldKey = *vault->vault->getMasterKey();
    // Covers the steps through replaceLiveFiles; the hook makes only the chosen step fail.
    for (const Step step : { Step::sealNames, Step::sealPayloads, Step::verify, Step::keepLiveEntries, Step::moveLiveAside,
                             Step::moveStagedIn, Step::finish, Step::replaceLiveFiles }) {
        SCOPED_TRACE(testing::Message() << "step " << static_cast<int>(step));
        vault->database->close();
        const auto before = snapshot(live);
        auto failed = change(kTestPassword, kNewPassword, kNewPassword, [step](Step s) { return s == step ? Fault::fail : Fault::none; });
        ASSERT_FALSE(failed);
        // Every failure in this range carries this prefix.
        EXPECT_TRUE(failed.error().message().startsWith(QStringLiteral("The password was not changed: ")))
            << failed.error().message().toStdString();
        vault->database->close();
        // The rollback restores every file of the vault byte for byte.
        EXPECT_EQ(snapshot(live), before);
        EXPECT_TRUE(besideVault().isEmpty()) << besideVault().join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(vault->vault->getMasterKey()->view(), oldKey.view());
        // Key copies are only replaced after these steps, so the stored copy keeps the old key.
        EXPECT_EQ(stored(KeychainManager::masterKeyAccount)->view(), oldKey.view());
    }
    EXPECT_EQ(items(*files, *vault->database), expected);
}

// The process stops dead at each step; a fresh start, after the same recovery the program
// runs at start-up, opens exactly the old vault with the old password or exactly the new
// one with the new password — the hidden-app catalogue included.
TEST_F(PasswordChangeTest, CrashSweepOpensExactlyTheOldOrTheNewVault)
{
    // Both outcomes must occur somewhere in the sweep, not just one.
    bool sawOld = false;
    bool sawNew = false;
    // Extends the failure list with replaceKeyCopies and removeOldVault, the steps after the swap.
    for (const Step step : { Step::sealNames, Step::sealPayloads, Step::verify, Step::keepLiveEntries, Step::moveLiveAside,
                             Step::moveStagedIn, Step::finish, Step::replaceLiveFiles, Step::replaceKeyCopies,
                             Step::removeOldVault }) {
        SCOPED_TRACE(testing::Message() << "step " << static_cast<int>(step));
        // The first step uses the vault from SetUp; later ones need a new vault because an earlier
        // child may have changed the password.
        if (step != Step::sealNames)
            build();
        // Read per iteration, since each build makes a new key.
        const SymmetricKey oldKey = *vault->vault->getMasterKey();
        // Closed so the parent has no database open while the child works on the vault.
        vault->database->close();
        // The child runs the change and ends with _exit at the chosen step, so no destructor or
        // rollback runs, as in a sudden stop.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            (void)change(kTestPassword, kNewPassword, kNewPassword, [step](Step s) {
                if (s == step)
                    ::_exit(0);
                return Fault::none;
            });
            ::_exit(3); // the step was never reached
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        // The child stopped at the step itself, not by failing on its own.
        ASSERT_EQ(WEXITSTATUS(status), 0);

        const QString live = vault->directory();
        DatabaseManager database([live]() -> std::optional<QString> { return live; });
        VaultManager fresh([this]() -> std::optional<QString> { return parent(); }, database);
        // Runs the same recovery as start-up before any unlock is tried.
        makeBackups(fresh, database)->recoverInterruptedRestore();
        ASSERT_TRUE(fresh.vaultExists());
        // Tries the old password first; if it fails, the new one must open the vault.
        const bool old = fresh.unlockVault(kTestPassword).ok();
        if (old)
            sawOld = true;
        else {
            ASSERT_TRUE(fresh.unlockVault(kNewPassword));
            sawNew = true;
        }
        fresh.lock();
        // The other password is refused, so the vault is exactly one of the two, not a mix.
        EXPECT_FALSE(fresh.unlockVault(old ? kNewPassword : kTestPassword));
        ASSERT_TRUE(fresh.unlockVault(old ? kTestPassword : kNewPassword));
        FileManagerService freshFiles(fresh, database);
        // Every item matches the state recorded at build, whichever key won.
        EXPECT_EQ(items(freshFiles, database), expected);
        EXPECT_TRUE(freshFiles.verifyIntegrity().failures.isEmpty());
        // The catalogue must open with whichever key the vault now has.
        auto catalogue = HiddenAppsCatalogue::load(live, *fresh.getMasterKey());
        ASSERT_TRUE(catalogue) << "the catalogue must open with the vault's own key";
        EXPECT_EQ(*catalogue, hiddenEntries);
        fresh.lock();
        database.close();
        // Nothing is left beside the vault but, when the process died between the swap
        // and the removal, the former vault, which still opens with the old password.
        for (const QString& name : besideVault()) {
            // The only leftover allowed is a former vault with this prefix, and only when the new
            // password won.
            EXPECT_TRUE(!old && name.startsWith(QStringLiteral("Quillbox.pre-restore-rekey-"))) << name.toStdString();
            // Any such leftover still opens with the old key.
            EXPECT_TRUE(BackupManager::keyOpens(oldKey, QDir(parent()).filePath(name)));
        }
    }
    EXPECT_TRUE(sawOld);
    // Across the steps, stops both before and after the swap were seen.
    EXPECT_TRUE(sawNew);
}

} // namespace
