#pragma once

#include "Quillbox/Core/common/Result.h"
#include "Quillbox/Core/common/PlatformWords.h"
#include "Quillbox/Core/common/SymmetricKey.h"

#include <QObject>
#include <QString>

#include <functional>

namespace Quillbox {

class SecretStore;
struct LocalAuthServices;

enum class BackupKeyError {
    saveFailed,
    loadFailed,
    authenticationUnavailable,
    authenticationFailed,
    invalidData,
};

template <>
struct ErrorTraits<BackupKeyError> {
    static constexpr std::string_view domain = "BackupKeyError";
    // saveFailed and loadFailed without their status; see backupKeyError().
    static QString describe(BackupKeyError e);
};

// "The backup key could not be stored in the Keychain (-25308)." and the like.
[[nodiscard]] Error backupKeyError(BackupKeyError e, int status);

// The copy of the master key that opens deletion backups without the vault password.
// Every read is gated by the device-owner check: the fingerprint when it can be used,
// else the login password ("Use Mac Password" switches from one to the other).
class BackupKeyStore final {
public:
    using KeyHandler = std::function<void(Result<SymmetricKey>)>;

    static inline const QString service = QStringLiteral("com.quillbox.app");
    static inline const QString account = QStringLiteral("vault.backupMasterKey");
    static inline const QString openBackupReason = QStringLiteral("Open your encrypted QELT Vault backup");
    static inline const QString cancelTitle = QStringLiteral("Cancel");
    static inline const QString fallbackTitle = platformTitle(QStringLiteral("Use Mac Password"));

    static BackupKeyStore& shared();
    BackupKeyStore(SecretStore& store, LocalAuthServices& services);
    BackupKeyStore(const BackupKeyStore&) = delete;
    BackupKeyStore& operator=(const BackupKeyStore&) = delete;

    // Replaces any stored copy. Any thread.
    [[nodiscard]] Status save(const SymmetricKey& masterKey);
    // A missing item is success. Any thread.
    [[nodiscard]] Status remove();
    // Never prompts. Any thread.
    [[nodiscard]] bool hasKey();

    // Asks for the device owner, then reads the key. Call on the main thread; `done` is
    // called there once the prompt has closed, and dropped if `receiver` goes away.
    void loadWithUserPresence(const QString& reason, QObject* receiver, KeyHandler done);

private:
    SecretStore& m_store;
    LocalAuthServices& m_services;
};

} // namespace Quillbox
