#pragma once

#include "../common/Result.h"
#include "../common/SymmetricKey.h"
#include "VaultManifest.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace Quillbox {

class DatabaseManager;

enum class VaultError {
    directoryNotFound,
    notFound,
    alreadyExists,
    creationFailed,
    unlockFailed,
    encryptionFailed,
    decryptionFailed,
    invalidPassword,
    weakPassword,
    locked,
};

template <>
struct ErrorTraits<VaultError> {
    static constexpr std::string_view domain = "VaultError";
    static QString describe(VaultError e);
};

// Owns the vault folder and the master key. The key is held in memory exactly while the
// vault is unlocked, guarded by a lock so background work can ask for it at any time.
//
// createVault, unlockVault, unlockWithKey and verifyPassword do their slow work (key
// derivation, file reads) on the calling thread: screens call them from a worker. On
// success the first three call the unlocked handler: directly on the main thread, or
// posted to it from a worker.
class VaultManager final {
public:
    // The user's data folder that holds "Quillbox"; absent when the platform has none.
    using LocationProvider = std::function<std::optional<QString>()>;

    static VaultManager& shared();
    // The default location: QStandardPaths' generic data folder.
    static std::optional<QString> standardDataLocation();

    static constexpr int kMinimumPasswordLength = 12;
    static constexpr qint64 kIterations = 310000;
    // The fixed 21-byte key-check marker; identical for every vault, never shown.
    static constexpr QByteArrayView keyCheckMagic { "QuillboxVaultKeyCheck" };
    static_assert(keyCheckMagic.size() == 21);

    VaultManager(LocationProvider location, DatabaseManager& database);
    VaultManager(const VaultManager&) = delete;
    VaultManager& operator=(const VaultManager&) = delete;

    // Called after every successful create or unlock (the authentication state follows).
    void setUnlockedHandler(std::function<void()> handler);

    [[nodiscard]] bool vaultExists() const;
    [[nodiscard]] bool isUnlocked() const;
    // One key for the whole process, shared rather than copied: every holder sees the same
    // secret memory, and a lock drops the vault's reference at once. Null while locked.
    [[nodiscard]] std::shared_ptr<const SymmetricKey> getMasterKey() const;
    // Changes at every unlock and lock: work started under one key stops when it moves on.
    [[nodiscard]] quint64 keyEpoch() const;
    // The vault folder with every link on its way resolved (the data folder or the vault
    // folder itself may be links the user made); the named path until the folder exists.
    [[nodiscard]] std::optional<QString> getVaultDirectory() const;
    [[nodiscard]] std::optional<VaultManifest> manifest() const;

    [[nodiscard]] Status createVault(const QString& password);
    [[nodiscard]] Status unlockVault(const QString& password);
    [[nodiscard]] Status unlockWithKey(const SymmetricKey& key);
    [[nodiscard]] Result<bool> verifyPassword(const QString& password);
    // The key `password` gives this vault, only when it passes the key check
    // (invalidPassword otherwise); the vault's state does not change. For a password
    // change, which must hold the old key while the vault is sealed again.
    [[nodiscard]] Result<SymmetricKey> keyForPassword(const QString& password);
    void lock();
    void reloadVaultState();

    // Counts user-perceived characters (grapheme clusters), not bytes or code units.
    [[nodiscard]] static qsizetype perceivedLength(const QString& text);

private:
    struct PasswordKey {
        VaultManifest manifest;
        SymmetricKey key;
    };
    // Reads the salt and manifest and derives the key with the stored iteration count.
    [[nodiscard]] Result<PasswordKey> deriveFromPassword(const QString& password);
    void setUpDirectory();
    [[nodiscard]] Status writeKeyCheck(const SymmetricKey& key);
    [[nodiscard]] Status validate(const SymmetricKey& key);
    [[nodiscard]] QString pathFor(const char* name) const;
    void notifyUnlocked();

    LocationProvider m_location;
    DatabaseManager& m_database;
    std::function<void()> m_unlockedHandler;

    mutable std::mutex m_stateLock; // guards every field below
    std::optional<QString> m_vaultDirectory;
    std::optional<VaultManifest> m_manifest;
    std::shared_ptr<const SymmetricKey> m_masterKey;
    std::atomic<quint64> m_keyEpoch { 0 };
    std::mutex m_operationLock; // one create/unlock/verify at a time
};

} // namespace Quillbox
