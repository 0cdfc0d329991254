/*
 * Keeps the vault folder, its manifest and the unlocked master key for the whole process.
 * setUpDirectory resolves and tightens the folder, both at construction and on reload.
 * createVault, unlockVault and unlockWithKey each take the operation lock, derive or receive a key
 * and confirm it against keycheck.bin (or, for older vaults, the first item's sealed name). Only
 * then do they publish the manifest and key under the state lock, bump the key epoch and call the
 * unlocked handler. The operation lock serialises the slow create, unlock and verify paths, while
 * the state lock is held only briefly around field reads and writes.
 */
#include "VaultManager.h"

#include "../common/FileUtil.h"
#include "../store/DatabaseManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <QThread>

#include <cerrno>
#include <cstdio>

namespace Quillbox {

// The final empty string covers a value outside the enumeration, which the switch does not match.
QString ErrorTraits<VaultError>::describe(VaultError e)
{
    switch (e) {
    case VaultError::directoryNotFound:
        return QStringLiteral("Vault directory not found");
    case VaultError::notFound:
        return QStringLiteral("Vault not found");
    case VaultError::alreadyExists:
        return QStringLiteral("A vault already exists at this location");
    case VaultError::creationFailed:
        return QStringLiteral("Failed to create vault");
    case VaultError::unlockFailed:
        return QStringLiteral("Failed to unlock vault");
    case VaultError::encryptionFailed:
        return QStringLiteral("Encryption failed");
    case VaultError::decryptionFailed:
        return QStringLiteral("Decryption failed");
    case VaultError::invalidPassword:
        return QStringLiteral("Incorrect master password");
    case VaultError::weakPassword:
        return QStringLiteral("Password must be at least 12 characters");
    case VaultError::locked:
        return QStringLiteral("The vault is locked. Unlock it and try again.");
    }
    return {};
}

VaultManager& VaultManager::shared()
{
    // A function-local static is built on the first call, and its constructor runs setUpDirectory
    // at that moment.
    static VaultManager instance(&VaultManager::standardDataLocation, DatabaseManager::shared());
    return instance;
}

std::optional<QString> VaultManager::standardDataLocation()
{
    const QString location = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // With no writable data folder, setUpDirectory leaves the vault directory unset, so every
    // pathFor returns an empty path.
    if (location.isEmpty())
        return std::nullopt;
    return location;
}

VaultManager::VaultManager(LocationProvider location, DatabaseManager& database)
    : m_location(std::move(location))
    , m_database(database)
{
    // The folder is resolved at once so vaultExists and pathFor work before any create or unlock.
    setUpDirectory();
}

void VaultManager::setUnlockedHandler(std::function<void()> handler)
{
    // Taken under the state lock because notifyUnlocked copies the handler under the same lock,
    // from whichever thread finished the unlock.
    std::lock_guard guard(m_stateLock);
    m_unlockedHandler = std::move(handler);
}

void VaultManager::setUpDirectory()
{
    // An empty provider is treated the same as a platform with no data folder.
    const std::optional<QString> base = m_location ? m_location() : std::nullopt;
    if (!base)
        return;
    const QString named = QDir(*base).filePath(QStringLiteral("Quillbox"));
    {
        std::lock_guard guard(m_stateLock);
        // The named, unresolved path is published first, so getVaultDirectory has a value even if
        // creating or resolving the folder fails below.
        m_vaultDirectory = named;
    }
    // Failures are printed and set-up stops; nothing is returned, so later calls fail on missing
    // files instead.
    const auto failed = [](const Error& error) {
        std::fprintf(stdout, "Failed to create vault directory: %s\n", error.message().toLocal8Bit().constData());
        std::fflush(stdout);
    };
    if (auto made = FileUtil::makePath(named); !made)
        return failed(made.error());
    // Links on the way to the vault are the user's own set-up: a home on another disk, a
    // distribution that keeps /home elsewhere, a vault folder moved and linked back. They
    // are resolved once, here, so everything below works on a path without links and can
    // refuse any link met inside the vault (the database file, payloads, copies), where
    // only a planted one could be.
    const QString directory = QFileInfo(named).canonicalFilePath();
    // canonicalFilePath gives an empty string when the folder cannot be found, which is reported
    // as ENOENT.
    if (directory.isEmpty())
        return failed(Error::platform(FileUtil::describeErrno(ENOENT, QStringLiteral("open folder"), named), ENOENT));
    {
        std::lock_guard guard(m_stateLock);
        m_vaultDirectory = directory;
    }
    // Only the owner may look inside: names are sealed, but sizes, dates and the folder
    // structure in metadata.db and objects/ are not. A vault from an older build with
    // wider permissions is tightened here, at every start. Stored hidden apps keep their
    // own modes (executables, setuid bits): their folder alone is closed to others.
    if (auto made = FileUtil::makePrivatePath(directory); !made)
        return failed(made.error());
    FileUtil::tightenPrivateTree(directory, { QStringLiteral("HiddenApps") });
    const QString dir = QDir(directory).path() + QLatin1Char('/');
    // A marker is made only when absent, and NewOnly refuses to overwrite one that appears in
    // between; the open result is discarded, so a failed marker does not fail set-up.
    for (const char* marker : { ".metadata_never_index", ".trackerignore" }) {
        const QString path = dir + QLatin1StringView(marker);
        if (!QFileInfo::exists(path)) {
            QFile file(path);
            (void)file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
    }
}

QString VaultManager::pathFor(const char* name) const
{
    std::lock_guard guard(m_stateLock);
    // An empty string means no directory is known; callers test isEmpty to tell that case apart.
    return m_vaultDirectory ? QDir(*m_vaultDirectory).filePath(QLatin1StringView(name)) : QString();
}

bool VaultManager::vaultExists() const
{
    const QString salt = pathFor("salt.bin");
    if (salt.isEmpty())
        return false;
    // A vault counts only when both salt.bin and vault.json exist, and createVault writes
    // vault.json last.
    return QFileInfo::exists(salt) && QFileInfo::exists(pathFor("vault.json"));
}

bool VaultManager::isUnlocked() const
{
    std::lock_guard guard(m_stateLock);
    return m_masterKey != nullptr;
}

std::shared_ptr<const SymmetricKey> VaultManager::getMasterKey() const
{
    std::lock_guard guard(m_stateLock);
    // A holder of the returned pointer keeps its own reference, so lock() resetting the member
    // does not free a key still in use elsewhere.
    return m_masterKey;
}

std::optional<QString> VaultManager::getVaultDirectory() const
{
    std::lock_guard guard(m_stateLock);
    return m_vaultDirectory;
}

std::optional<VaultManifest> VaultManager::manifest() const
{
    std::lock_guard guard(m_stateLock);
    return m_manifest;
}

qsizetype VaultManager::perceivedLength(const QString& text)
{
    // Each boundary after the start closes one cluster: "ab" counts 2, "e" plus a combining accent
    // counts 1, and an empty string counts 0.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

void VaultManager::notifyUnlocked()
{
    // The handler is copied under the lock and run outside it, so a handler that calls isUnlocked
    // or getMasterKey does not deadlock on the state lock.
    std::function<void()> handler;
    {
        std::lock_guard guard(m_stateLock);
        handler = m_unlockedHandler;
    }
    if (!handler)
        return;
    QCoreApplication* app = QCoreApplication::instance();
    // With no application object, or when already on its thread, the handler runs directly.
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        handler();
        return;
    }
    // Queued, not blocking: a worker must never wait for a main thread that may itself be
    // waiting for the worker (quitting while an unlock runs).
    QMetaObject::invokeMethod(app, handler, Qt::QueuedConnection);
}

Status VaultManager::writeKeyCheck(const SymmetricKey& key)
{
    const QString path = pathFor("keycheck.bin");
    if (path.isEmpty())
        return VaultError::directoryNotFound;
    // Seals the fixed marker with the key. validate and keyForPassword later open this file to
    // test a key, and the atomic write means they never see a half-written file.
    auto sealed = CryptoEngine::shared().encrypt(keyCheckMagic, key);
    if (!sealed)
        return sealed.error();
    return FileUtil::writeAtomically(path, sealed->ciphertext, 0600);
}

Status VaultManager::validate(const SymmetricKey& key)
{
    const QString keyCheckPath = pathFor("keycheck.bin");
    if (!keyCheckPath.isEmpty() && QFileInfo::exists(keyCheckPath)) {
        auto sealed = FileUtil::readAll(keyCheckPath, kKeyCheckSizeLimit);
        // A file that cannot be read says nothing about the key: report why, so callers
        // that act on a wrong key (forgetting a stored face or fingerprint key) do not.
        if (!sealed)
            return sealed.error();
        auto plain = CryptoEngine::shared().decryptSecret(*sealed, key);
        // Both a failed opening and a wrong plaintext become invalidPassword, and the comparison
        // takes the same time wherever the bytes differ.
        if (!plain || !constantTimeEquals(plain->view(), keyCheckMagic))
            return VaultError::invalidPassword;
        return {};
    }
    // A vault from before the key-check file: the oldest item's name must open.
    auto first = m_database.fetchFirstObject();
    if (first && first->has_value()) {
        // The name must both open and decode as UTF-8 without error before the key is accepted.
        auto name = CryptoEngine::shared().decryptFull((*first)->name, key);
        if (!name)
            return VaultError::invalidPassword;
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        (void)QString(decoder(*name));
        if (decoder.hasError())
            return VaultError::invalidPassword;
    }
    // The key check is written for the accepted key, so later unlocks take the keycheck.bin path
    // above.
    return writeKeyCheck(key);
}

Status VaultManager::createVault(const QString& password)
{
    std::lock_guard operation(m_operationLock);
    const std::optional<QString> directory = getVaultDirectory();
    if (!directory)
        return VaultError::directoryNotFound;
    if (vaultExists())
        return VaultError::alreadyExists;
    // Length counts graphemes: eleven letters plus one flag emoji count 12 and pass, though the
    // string is 15 UTF-16 code units.
    if (perceivedLength(password) < kMinimumPasswordLength)
        return VaultError::weakPassword;

    auto salt = CryptoEngine::shared().generateSalt();
    if (!salt)
        return salt.error();
    const KDFParameters parameters;
    auto key = KeyDerivation::shared().deriveKey(password, *salt, kIterations);
    if (!key)
        return key.error();
    if (auto made = FileUtil::makePrivatePath(QDir(*directory).filePath(QStringLiteral("objects"))); !made)
        return made;

    VaultManifest manifest;
    manifest.vaultID = QUuid::createUuid();
    manifest.createdAt = QDateTime::currentDateTimeUtc();
    manifest.lastModified = manifest.createdAt;
    manifest.kdfParams = parameters;

    // vault.json is written last: until it exists, no half-made vault counts as a vault.
    Status written = [&]() -> Status {
        if (auto status = m_database.initialize(); !status)
            return status;
        if (auto status = writeKeyCheck(*key); !status)
            return status;
        if (auto status = FileUtil::writeAtomically(pathFor("salt.bin"), *salt, 0600); !status)
            return status;
        return FileUtil::writeAtomically(pathFor("vault.json"), manifest.toJson(), 0600);
    }();
    // On failure the three files are removed and the database is closed, so vaultExists stays
    // false and a retry starts clean; the objects folder is left in place.
    if (!written) {
        for (const char* name : { "salt.bin", "vault.json", "keycheck.bin" })
            QFile::remove(pathFor(name));
        m_database.close();
        return written;
    }
    {
        // The key is published only after every file is written, and the epoch bump marks the new
        // key.
        std::lock_guard guard(m_stateLock);
        m_manifest = manifest;
        m_masterKey = std::make_shared<const SymmetricKey>(*key);
        ++m_keyEpoch;
    }
    notifyUnlocked();
    return {};
}

Result<VaultManager::PasswordKey> VaultManager::deriveFromPassword(const QString& password)
{
    if (!getVaultDirectory() || !vaultExists())
        return VaultError::notFound;
    auto json = FileUtil::readAll(pathFor("vault.json"), kManifestSizeLimit);
    if (!json)
        return json.error();
    auto manifest = VaultManifest::fromJson(*json);
    if (!manifest)
        return manifest.error();
    auto salt = FileUtil::readAll(pathFor("salt.bin"), kSaltFileSizeLimit);
    if (!salt)
        return salt.error();
    // The salt read from disk must have the length the manifest states, and fromJson has already
    // bounded that length to the fixed value.
    if (salt->size() != manifest->kdfParams.saltLength)
        return Error::platform(QStringLiteral("The data couldn’t be read because it isn’t in the correct format (salt.bin is not %1 bytes).")
                                   .arg(manifest->kdfParams.saltLength));
    // The iteration count comes from the stored manifest, not from kIterations.
    auto key = KeyDerivation::shared().deriveKey(password, *salt, manifest->kdfParams.iterations);
    if (!key)
        return key.error();
    return PasswordKey { std::move(*manifest), std::move(*key) };
}

Status VaultManager::unlockVault(const QString& password)
{
    std::lock_guard operation(m_operationLock);
    auto derived = deriveFromPassword(password);
    if (!derived)
        return derived.error();
    // Every validate failure, an unreadable keycheck.bin included, is reported here as
    // invalidPassword, whereas unlockWithKey passes the reason on.
    if (auto valid = validate(derived->key); !valid)
        return VaultError::invalidPassword;
    {
        std::lock_guard guard(m_stateLock);
        m_manifest = derived->manifest;
        m_masterKey = std::make_shared<const SymmetricKey>(derived->key);
        ++m_keyEpoch;
    }
    (void)m_database.initialize(); // the file service reports database trouble when it meets it
    notifyUnlocked();
    return {};
}

Status VaultManager::unlockWithKey(const SymmetricKey& key)
{
    std::lock_guard operation(m_operationLock);
    if (!vaultExists())
        return VaultError::notFound;
    if (auto valid = validate(key); !valid)
        return valid;
    // The manifest is loaded only when none is in memory; one that cannot be read or decoded is
    // skipped, and the unlock still succeeds.
    if (!manifest() && getVaultDirectory()) {
        if (auto json = FileUtil::readAll(pathFor("vault.json"), kManifestSizeLimit)) {
            if (auto decoded = VaultManifest::fromJson(*json)) {
                std::lock_guard guard(m_stateLock);
                m_manifest = *decoded;
            }
        }
    }
    {
        std::lock_guard guard(m_stateLock);
        m_masterKey = std::make_shared<const SymmetricKey>(key);
        ++m_keyEpoch;
    }
    (void)m_database.initialize();
    notifyUnlocked();
    return {};
}

Result<bool> VaultManager::verifyPassword(const QString& password)
{
    // There are three outcomes: true when the key check passes, false only for invalidPassword,
    // and any other error (no vault, an unreadable manifest or salt) returned as is.
    auto key = keyForPassword(password);
    if (key)
        return true;
    if (key.error().is(VaultError::invalidPassword))
        return false;
    return key.error();
}

Result<SymmetricKey> VaultManager::keyForPassword(const QString& password)
{
    std::lock_guard operation(m_operationLock);
    auto derived = deriveFromPassword(password);
    if (!derived)
        return derived.error();
    // Unlike validate, there is no fallback for a vault without keycheck.bin: a missing or
    // unreadable file gives invalidPassword. Neither the key nor the epoch is stored.
    auto sealed = FileUtil::readAll(pathFor("keycheck.bin"), kKeyCheckSizeLimit);
    if (!sealed)
        return VaultError::invalidPassword;
    auto plain = CryptoEngine::shared().decryptSecret(*sealed, derived->key);
    if (!plain || !constantTimeEquals(plain->view(), keyCheckMagic))
        return VaultError::invalidPassword;
    return std::move(derived->key);
}

void VaultManager::lock()
{
    std::lock_guard guard(m_stateLock);
    // Only the manager's reference is dropped; the epoch bump lets work started under the old key
    // notice.
    m_masterKey.reset();
    ++m_keyEpoch;
}

quint64 VaultManager::keyEpoch() const
{
    // The value is atomic, so it is read without the state lock.
    return m_keyEpoch.load();
}

void VaultManager::reloadVaultState()
{
    {
        std::lock_guard guard(m_stateLock);
        m_masterKey.reset();
        ++m_keyEpoch;
        m_manifest.reset();
    }
    // The database closes before the folder is re-resolved, and it reopens only if a vault is
    // found there; the vault stays locked afterwards.
    m_database.close();
    setUpDirectory();
    if (vaultExists())
        (void)m_database.initialize();
}

} // namespace Quillbox
