#include "TempVault.h"

#include "Quillbox/Core/common/FileUtil.h"
#include "Quillbox/Core/crypto/CryptoEngine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include <sys/stat.h>

using namespace Quillbox;
using Quillbox::Testing::kTestPassword;
using Quillbox::Testing::TempVault;

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A vault created once and reused: key derivation is the slow part of these tests.
class CreatedVault : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(v.vault->createVault(kTestPassword).ok());
        key = v.vault->getMasterKey();
        v.vault->lock();
    }
    TempVault v;
    std::shared_ptr<const SymmetricKey> key;
};

} // namespace

TEST(VaultManager, FreshFolderAndCreation)
{
    TempVault v;
    int unlockedCalls = 0;
    v.vault->setUnlockedHandler([&] { ++unlockedCalls; });
    EXPECT_TRUE(QFileInfo(v.directory()).isDir()) << "the folder is made on first use";
    EXPECT_TRUE(QFileInfo::exists(v.path(QStringLiteral(".metadata_never_index"))));
    EXPECT_FALSE(v.vault->vaultExists());
    EXPECT_FALSE(v.vault->isUnlocked());

    ASSERT_TRUE(v.vault->createVault(QStringLiteral("twelve chars")).ok());
    EXPECT_TRUE(v.vault->vaultExists());
    EXPECT_TRUE(v.vault->isUnlocked());
    EXPECT_EQ(unlockedCalls, 1);
    EXPECT_TRUE(QFileInfo(v.path(QStringLiteral("objects"))).isDir());
    EXPECT_TRUE(QFileInfo::exists(v.path(QStringLiteral("metadata.db"))));
    EXPECT_EQ(QFileInfo(v.path(QStringLiteral("keycheck.bin"))).size(), 49);
    EXPECT_EQ(QFileInfo(v.path(QStringLiteral("salt.bin"))).size(), 32);

    const QJsonObject manifest = QJsonDocument::fromJson(readFile(v.path(QStringLiteral("vault.json")))).object();
    EXPECT_EQ(manifest.size(), 8);
    EXPECT_EQ(manifest.value(QStringLiteral("version")).toString(), QStringLiteral("1.0.0"));
    EXPECT_EQ(manifest.value(QStringLiteral("encryptionVersion")).toInt(), 1);
    EXPECT_FALSE(manifest.value(QStringLiteral("touchIDEnabled")).toBool(true));
    EXPECT_FALSE(manifest.value(QStringLiteral("recoveryConfigured")).toBool(true));
    EXPECT_EQ(manifest.value(QStringLiteral("kdfParams")).toObject().value(QStringLiteral("iterations")).toInt(), 310000);
    const QString id = manifest.value(QStringLiteral("vaultID")).toString();
    EXPECT_EQ(id, id.toUpper());
    // Seconds since 2001-01-01: a date in 2026 is about 8.5e8, not the Unix 1.8e9.
    const double created = manifest.value(QStringLiteral("createdAt")).toDouble();
    EXPECT_NEAR(created, static_cast<double>(QDateTime::currentSecsSinceEpoch() - 978307200), 60.0);
    EXPECT_FALSE(readFile(v.path(QStringLiteral("vault.json"))).contains('\n')) << "compact JSON";

    auto again = v.vault->createVault(QStringLiteral("another password"));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message(), QStringLiteral("A vault already exists at this location"));
}

TEST(VaultManager, PasswordLengthCountsPerceivedCharacters)
{
    struct Case {
        const char* what;
        QString password;
        bool accepted;
    };
    const QString emoji = QString::fromUtf8("\xF0\x9F\x94\x92"); // one character, four UTF-8 bytes
    const QString accented = QStringLiteral("e\u0301"); // e + combining acute: one character
    const Case cases[] = {
        { "11 characters", QStringLiteral("elevenchars"), false },
        { "12 characters", QStringLiteral("twelvechars!"), true },
        { "11 emoji (44 bytes)", emoji.repeated(11), false },
        { "12 emoji", emoji.repeated(12), true },
        { "11 combined accents (22 code units)", accented.repeated(11), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(VaultManager::perceivedLength(c.password) >= 12, c.accepted) << c.what;

    TempVault v;
    auto weak = v.vault->createVault(QStringLiteral("elevenchars"));
    ASSERT_FALSE(weak.ok());
    EXPECT_EQ(weak.error().message(), QStringLiteral("Password must be at least 12 characters"));
    EXPECT_FALSE(QFileInfo::exists(v.path(QStringLiteral("salt.bin"))));
    ASSERT_TRUE(v.vault->createVault(emoji.repeated(12)).ok());
    v.vault->lock();
    EXPECT_TRUE(v.vault->unlockVault(emoji.repeated(12)).ok());
}

TEST_F(CreatedVault, UnlockByPasswordAndKey)
{
    auto wrong = v.vault->unlockVault(QStringLiteral("not the password"));
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().message(), QStringLiteral("Incorrect master password"));
    EXPECT_FALSE(v.vault->getMasterKey() != nullptr);

    ASSERT_TRUE(v.vault->unlockVault(kTestPassword).ok());
    ASSERT_TRUE(v.vault->getMasterKey() != nullptr);
    EXPECT_TRUE(*v.vault->getMasterKey() == *key);
    v.vault->lock();
    EXPECT_FALSE(v.vault->getMasterKey() != nullptr);

    // A key unlock never touches the salt: a damaged one does not matter.
    writeFile(v.path(QStringLiteral("salt.bin")), QByteArray(32, 'z'));
    ASSERT_TRUE(v.vault->unlockWithKey(*key).ok());
    v.vault->lock();
    auto other = v.vault->unlockWithKey(*SymmetricKey::fromBytes(QByteArray(32, 'q')));
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(other.error().message(), QStringLiteral("Incorrect master password"));
}

TEST_F(CreatedVault, VerifyPasswordChangesNothing)
{
    EXPECT_TRUE(*v.vault->verifyPassword(kTestPassword));
    EXPECT_FALSE(*v.vault->verifyPassword(QStringLiteral("not the password")));
    EXPECT_FALSE(v.vault->isUnlocked());
    QFile::remove(v.path(QStringLiteral("keycheck.bin")));
    EXPECT_FALSE(*v.vault->verifyPassword(kTestPassword)) << "without a key-check file nothing verifies";
    EXPECT_FALSE(QFileInfo::exists(v.path(QStringLiteral("keycheck.bin"))));
}

TEST_F(CreatedVault, DamagedFilesGiveClearErrors)
{
    // Truncated key check: the same message as a wrong password.
    const QByteArray keyCheck = readFile(v.path(QStringLiteral("keycheck.bin")));
    writeFile(v.path(QStringLiteral("keycheck.bin")), keyCheck.left(20));
    auto truncated = v.vault->unlockVault(kTestPassword);
    ASSERT_FALSE(truncated.ok());
    EXPECT_EQ(truncated.error().message(), QStringLiteral("Incorrect master password"));
    writeFile(v.path(QStringLiteral("keycheck.bin")), keyCheck);

    // Damaged manifest: password unlock fails with the decoding error, key unlock works.
    const QByteArray manifest = readFile(v.path(QStringLiteral("vault.json")));
    for (const QByteArray& damaged : { manifest.left(manifest.size() / 2), QByteArray(R"({"vaultID":"x"})"), QByteArray("[]") }) {
        writeFile(v.path(QStringLiteral("vault.json")), damaged);
        auto byPassword = v.vault->unlockVault(kTestPassword);
        ASSERT_FALSE(byPassword.ok()) << damaged.constData();
        EXPECT_TRUE(byPassword.error().isPlatform()) << byPassword.error().message().toStdString();
        EXPECT_FALSE(v.vault->verifyPassword(kTestPassword).ok());
        EXPECT_FALSE(v.vault->isUnlocked());
    }
    TempVault fresh; // a manager that never read the manifest
    ASSERT_TRUE(QFile::copy(v.path(QStringLiteral("salt.bin")), fresh.path(QStringLiteral("salt.bin"))));
    ASSERT_TRUE(QFile::copy(v.path(QStringLiteral("vault.json")), fresh.path(QStringLiteral("vault.json"))));
    ASSERT_TRUE(QFile::copy(v.path(QStringLiteral("keycheck.bin")), fresh.path(QStringLiteral("keycheck.bin"))));
    ASSERT_TRUE(fresh.vault->unlockWithKey(*key).ok());
    EXPECT_FALSE(fresh.vault->manifest().has_value());

    // A database file that is not SQLite: unlocking still works; queries report errors.
    fresh.vault->lock();
    fresh.database->close();
    writeFile(fresh.path(QStringLiteral("metadata.db")), QByteArray(4096, 'J'));
    ASSERT_TRUE(fresh.vault->unlockWithKey(*key).ok());
    auto rows = fresh.database->fetchAll(true);
    ASSERT_FALSE(rows.ok());
}

TEST(VaultManager, MissingVault)
{
    TempVault v;
    for (auto result : { v.vault->unlockVault(kTestPassword), v.vault->unlockWithKey(*SymmetricKey::fromBytes(QByteArray(32, 'k'))) }) {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message(), QStringLiteral("Vault not found"));
    }
    EXPECT_EQ(v.vault->verifyPassword(kTestPassword).error().message(), QStringLiteral("Vault not found"));

    TempVault noFolder;
    VaultManager homeless([]() -> std::optional<QString> { return std::nullopt; }, *noFolder.database);
    EXPECT_FALSE(homeless.getVaultDirectory().has_value());
    EXPECT_EQ(homeless.createVault(kTestPassword).error().message(), QStringLiteral("Vault directory not found"));
}

TEST_F(CreatedVault, ExistenceNeedsSaltAndManifest)
{
    for (const char* name : { "vault.json", "salt.bin" }) {
        const QString path = v.path(QLatin1StringView(name));
        const QByteArray saved = readFile(path);
        QFile::remove(path);
        EXPECT_FALSE(v.vault->vaultExists()) << name;
        writeFile(path, saved);
        EXPECT_TRUE(v.vault->vaultExists());
    }
}

TEST(VaultManager, OlderVaultWithoutKeyCheck)
{
    TempVault v;
    ASSERT_TRUE(v.vault->createVault(kTestPassword).ok());
    const SymmetricKey key = *v.vault->getMasterKey();
    v.vault->lock();
    QFile::remove(v.path(QStringLiteral("keycheck.bin")));

    // No items: any password is taken once and the key-check file is written for it.
    ASSERT_TRUE(v.vault->unlockVault(QStringLiteral("any other password")).ok());
    EXPECT_EQ(QFileInfo(v.path(QStringLiteral("keycheck.bin"))).size(), 49);
    v.vault->lock();
    EXPECT_FALSE(v.vault->unlockVault(kTestPassword).ok()) << "now bound to the first password";

    // With items: only a key that opens the oldest item's name.
    QFile::remove(v.path(QStringLiteral("keycheck.bin")));
    VaultObject item;
    item.name = CryptoEngine::shared().encrypt(QByteArray("report.pdf"), key)->ciphertext;
    ASSERT_TRUE(v.database->insertObject(item).ok());
    auto wrong = v.vault->unlockVault(QStringLiteral("any other password"));
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().message(), QStringLiteral("Incorrect master password"));
    EXPECT_FALSE(QFileInfo::exists(v.path(QStringLiteral("keycheck.bin"))));
    ASSERT_TRUE(v.vault->unlockVault(kTestPassword).ok());
    EXPECT_TRUE(QFileInfo::exists(v.path(QStringLiteral("keycheck.bin"))));
}

TEST(VaultManager, FailedCreationLeavesNoVault)
{
    TempVault v;
    // A folder where the salt file must go makes the salt write fail half-way.
    ASSERT_TRUE(QDir().mkpath(v.path(QStringLiteral("salt.bin"))));
    auto result = v.vault->createVault(kTestPassword);
    ASSERT_FALSE(result.ok());
    EXPECT_FALSE(v.vault->isUnlocked());
    EXPECT_FALSE(QFileInfo::exists(v.path(QStringLiteral("vault.json"))));
    EXPECT_FALSE(QFileInfo::exists(v.path(QStringLiteral("keycheck.bin"))));
    EXPECT_FALSE(v.database->isOpen());

    // Once the obstacle is gone, creation goes through.
    ASSERT_TRUE(QDir().rmdir(v.path(QStringLiteral("salt.bin"))));
    ASSERT_TRUE(v.vault->createVault(kTestPassword).ok());
}

TEST_F(CreatedVault, ReloadForgetsKeyAndManifest)
{
    ASSERT_TRUE(v.vault->unlockVault(kTestPassword).ok());
    ASSERT_TRUE(v.vault->manifest().has_value());
    v.vault->reloadVaultState();
    EXPECT_FALSE(v.vault->isUnlocked());
    EXPECT_FALSE(v.vault->manifest().has_value());
    EXPECT_TRUE(v.database->isOpen()) << "reopened because a vault exists";
}

TEST_F(CreatedVault, KeyIsSafeToReadWhileAnotherThreadLocks)
{
    ASSERT_TRUE(v.vault->unlockWithKey(*key).ok());
    std::atomic<bool> stop { false };
    std::atomic<int> mismatches { 0 };
    std::thread reader([&] {
        while (!stop) {
            if (auto k = v.vault->getMasterKey(); k && !(*k == *key))
                ++mismatches;
        }
    });
    for (int i = 0; i < 200; ++i) {
        v.vault->lock();
        ASSERT_TRUE(v.vault->unlockWithKey(*key).ok());
    }
    stop = true;
    reader.join();
    EXPECT_EQ(mismatches, 0);
}

// Key-derivation settings come from a file anyone with write access to the folder could
// craft: an enormous iteration count would hold one unlock attempt for many minutes, a
// tiny one or another algorithm would weaken the key. Each is a decoding error, found
// before any derivation starts.
TEST_F(CreatedVault, KeyDerivationSettingsOutsideTheirBoundsAreRefused)
{
    const QByteArray manifest = readFile(v.path(QStringLiteral("vault.json")));
    const QByteArray salt = readFile(v.path(QStringLiteral("salt.bin")));
    struct Case {
        const char* what;
        const char* key;
        QJsonValue value;
    };
    const Case cases[] = {
        { "iterations 2^31-1", "iterations", 2147483647.0 },
        { "iterations above 10,000,000", "iterations", 10000001 },
        { "one iteration", "iterations", 1 },
        { "iterations below 100,000", "iterations", 99999 },
        { "another algorithm", "algorithm", QStringLiteral("scrypt") },
        { "a 16-byte key", "keyLength", 16 },
        { "a 64-byte key", "keyLength", 64 },
        { "a 16-byte salt", "saltLength", 16 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QJsonObject o = QJsonDocument::fromJson(manifest).object();
        QJsonObject kdf = o.value(QStringLiteral("kdfParams")).toObject();
        kdf.insert(QLatin1StringView(c.key), c.value);
        o.insert(QStringLiteral("kdfParams"), kdf);
        writeFile(v.path(QStringLiteral("vault.json")), QJsonDocument(o).toJson(QJsonDocument::Compact));
        auto unlocked = v.vault->unlockVault(kTestPassword);
        ASSERT_FALSE(unlocked.ok());
        EXPECT_TRUE(unlocked.error().message().startsWith(QStringLiteral("The data couldn’t be read because it isn’t in the correct format")))
            << unlocked.error().message().toStdString();
        EXPECT_FALSE(v.vault->verifyPassword(kTestPassword).ok());
        EXPECT_FALSE(v.vault->isUnlocked());
    }
    writeFile(v.path(QStringLiteral("vault.json")), manifest);

    // The salt file must hold exactly the salt the manifest names; oversized files are not
    // read at all.
    for (const QByteArray& wrong : { salt.left(16), salt + salt, QByteArray(1 << 20, 's') }) {
        SCOPED_TRACE(wrong.size());
        writeFile(v.path(QStringLiteral("salt.bin")), wrong);
        auto unlocked = v.vault->unlockVault(kTestPassword);
        ASSERT_FALSE(unlocked.ok());
        EXPECT_FALSE(v.vault->isUnlocked());
    }
    writeFile(v.path(QStringLiteral("salt.bin")), salt);
    writeFile(v.path(QStringLiteral("vault.json")), manifest + QByteArray(1 << 20, ' '));
    EXPECT_FALSE(v.vault->unlockVault(kTestPassword).ok()) << "an oversized manifest is not read";
    writeFile(v.path(QStringLiteral("vault.json")), manifest);
    EXPECT_TRUE(v.vault->unlockVault(kTestPassword).ok());
}

// Every unlock path reaches whoever follows the vault, on the main thread.
TEST_F(CreatedVault, EveryUnlockCallsTheUnlockedHandler)
{
    int calls = 0;
    v.vault->setUnlockedHandler([&] { ++calls; });
    ASSERT_TRUE(v.vault->unlockVault(kTestPassword).ok());
    v.vault->lock();
    ASSERT_TRUE(v.vault->unlockWithKey(*key).ok());
    EXPECT_EQ(calls, 2);
    EXPECT_NE(v.vault->getMasterKey(), nullptr);
    const auto first = v.vault->getMasterKey();
    EXPECT_EQ(first.get(), v.vault->getMasterKey().get()) << "one key, handed out without copies";
    const quint64 epoch = v.vault->keyEpoch();
    v.vault->lock();
    EXPECT_NE(v.vault->keyEpoch(), epoch);
}

// A key-check file that cannot be read is an I/O problem, not proof of a wrong key: callers
// that forget a stored key on a wrong one must be able to tell the two apart.
TEST_F(CreatedVault, UnreadableKeyCheckIsNotAWrongKey)
{
    const QString path = v.path(QStringLiteral("keycheck.bin"));
    const QByteArray saved = readFile(path);
    QFile::remove(path);
    ASSERT_TRUE(QDir().mkdir(path)); // exists, but reading it fails
    auto unlocked = v.vault->unlockWithKey(*key);
    ASSERT_FALSE(unlocked.ok());
    EXPECT_FALSE(unlocked.error().is(VaultError::invalidPassword)) << unlocked.error().message().toStdString();
    ASSERT_TRUE(QDir().rmdir(path));
    writeFile(path, saved);
    EXPECT_TRUE(v.vault->unlockWithKey(*key).ok());
}

// The small vault files are read with a size cap: what is there is read whole, a byte more
// is refused, and special files that report no size (or never end) are capped too.
TEST(FileUtilReadAll, TakesWhatIsThereAndRefusesMoreThanTheCap)
{
    QTemporaryDir dir;
    const auto fileOf = [&](const QByteArray& data) {
        const QString path = dir.filePath(QString::number(data.size()));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        return path;
    };
    struct Case {
        QString path;
        qint64 cap;
        bool readable;
    };
    const Case cases[] = {
        { fileOf(QByteArray()), 10, true },
        { fileOf(QByteArray(10, 'a')), 10, true },
        { fileOf(QByteArray(11, 'a')), 10, false },
        { fileOf(QByteArray(200000, 'b')), 200000, true }, // more than one piece
        { QStringLiteral("/proc/self/status"), 1 << 20, true },
        { QStringLiteral("/dev/zero"), 100000, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        auto read = FileUtil::readAll(c.path, c.cap);
        ASSERT_EQ(read.ok(), c.readable);
        if (c.readable && c.path.startsWith(dir.path())) {
            QFile f(c.path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(*read, f.readAll());
        }
        if (c.readable && c.path.startsWith(QLatin1String("/proc"))) {
            EXPECT_TRUE(read->startsWith("Name:"));
        }
    }
}

// Links on the way to the vault are the user's own set-up: a home on another disk, /home
// kept under /var, a vault folder moved to another disk and linked back. The vault is
// made, unlocked and used through them, and handed out as the real folder, so that the
// database (which refuses any link on its path) opens there.
TEST(VaultManager, WorksThroughLinksTheUserMade)
{
    struct Case {
        const char* what;
        bool homeIsLink;
        bool vaultIsLink;
    };
    const Case cases[] = {
        { "data folder behind a linked home", true, false },
        { "vault folder linked to another disk", false, true },
        { "both", true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QString realRoot = QFileInfo(root.path()).canonicalFilePath();
        ASSERT_TRUE(QDir().mkpath(realRoot + QStringLiteral("/var/home/user/data")));
        QString data = realRoot + QStringLiteral("/var/home/user/data");
        QString expected = data + QStringLiteral("/Quillbox");
        if (c.homeIsLink) {
            ASSERT_TRUE(QFile::link(realRoot + QStringLiteral("/var/home"), realRoot + QStringLiteral("/home")));
            data = realRoot + QStringLiteral("/home/user/data");
        }
        if (c.vaultIsLink) {
            expected = realRoot + QStringLiteral("/disk/Quillbox");
            ASSERT_TRUE(QDir().mkpath(expected));
            ASSERT_TRUE(QFile::link(expected, data + QStringLiteral("/Quillbox")));
        }

        std::unique_ptr<VaultManager> vault;
        DatabaseManager database([&]() -> std::optional<QString> { return vault ? vault->getVaultDirectory() : std::nullopt; });
        const auto load = [&] { vault = std::make_unique<VaultManager>([data]() -> std::optional<QString> { return data; }, database); };
        load();
        EXPECT_EQ(vault->getVaultDirectory(), expected);
        ASSERT_TRUE(vault->createVault(kTestPassword).ok());
        VaultObject item;
        item.name = QByteArray("sealed");
        ASSERT_TRUE(database.insertObject(item).ok());
        EXPECT_TRUE(QFileInfo::exists(expected + QStringLiteral("/metadata.db")));
        EXPECT_EQ(QFileInfo(data + QStringLiteral("/Quillbox")).isSymLink(), c.vaultIsLink) << "the user's link stays a link";

        // A later start finds the same vault through the same links.
        database.close();
        load();
        EXPECT_EQ(vault->getVaultDirectory(), expected);
        EXPECT_TRUE(vault->vaultExists());
        ASSERT_TRUE(vault->unlockVault(kTestPassword).ok());
        auto rows = database.fetchAll(true);
        ASSERT_TRUE(rows.ok()) << qPrintable(rows.error().message());
        EXPECT_EQ(rows->size(), 1u);
        database.close();
    }
}

// The vault's own files are closed to other accounts at every load, but stored hidden apps
// keep their modes: a program restored later must still run, setuid helper included.
// Their folder alone is closed.
TEST(VaultManager, TighteningLeavesTheModesOfStoredAppsAlone)
{
    TempVault v;
    const QString bundle = QStringLiteral("HiddenApps/8F0C2D1E-3B4A-4C5D-9E6F-0A1B2C3D4E5F.app");
    struct Entry {
        QString path;
        bool folder;
        mode_t mode;  // as made
        mode_t after; // after a load
    };
    const Entry entries[] = {
        { QStringLiteral("HiddenApps"), true, 0755, 0700 },
        { bundle, true, 0755, 0755 },
        { bundle + QStringLiteral("/bin"), true, 0755, 0755 },
        { bundle + QStringLiteral("/bin/tool"), false, 0755, 0755 },
        { bundle + QStringLiteral("/bin/helper"), false, 04755, 04755 },
        { bundle + QStringLiteral("/bin/shared-group"), false, 02755, 02755 },
        { bundle + QStringLiteral("/share/readme.txt"), false, 0644, 0644 },
        { QStringLiteral("faceauth.bin"), false, 0644, 0600 },
        { QStringLiteral("objects"), true, 0755, 0700 },
        { QStringLiteral("objects/ABCDEF01-0000-4000-8000-000000000000"), false, 0644, 0600 },
    };
    for (const Entry& e : entries) {
        const QString path = v.path(e.path);
        if (e.folder) {
            ASSERT_TRUE(QDir().mkpath(path));
        } else {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
            writeFile(path, "x");
        }
    }
    for (const Entry& e : entries)
        ASSERT_EQ(::chmod(QFile::encodeName(v.path(e.path)).constData(), e.mode), 0) << qPrintable(e.path);

    v.vault->reloadVaultState();

    for (const Entry& e : entries) {
        struct stat info {};
        ASSERT_EQ(::lstat(QFile::encodeName(v.path(e.path)).constData(), &info), 0) << qPrintable(e.path);
        EXPECT_EQ(info.st_mode & 07777, e.after) << qPrintable(e.path);
    }
}
