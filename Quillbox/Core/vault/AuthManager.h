#pragma once

#include "../common/Clock.h"
#include "Quillbox/Core/common/PlatformWords.h"
#include "../common/Result.h"
#include "../common/SymmetricKey.h"
#include "PasswordLockout.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace Quillbox {

class KeychainManager;
class LocalAuthContext;
class VaultManager;
struct LocalAuthServices;

enum class AuthError {
    biometricFailed,
    biometricCancelled,
    biometricUnavailable,
    biometricKeyMissing,
    invalidPassword,
    lockedOut,
    noMasterKey,
};

template <>
struct ErrorTraits<AuthError> {
    static constexpr std::string_view domain = "AuthError";
    // biometricFailed without its message; see biometricFailedError().
    static QString describe(AuthError e);
};

// "Touch ID authentication failed: " followed by the message.
[[nodiscard]] Error biometricFailedError(const QString& message);

// The password-attempt counter and lock-out rule, the fingerprint ("Touch ID") prompt and
// the keychain copy of the master key for fingerprint unlock. Main thread only.
class AuthManager final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AuthManager)
    Q_PROPERTY(bool isLocked READ isLocked NOTIFY isLockedChanged)
    Q_PROPERTY(int failedAttempts READ failedAttempts NOTIFY failedAttemptsChanged)
    Q_PROPERTY(QDateTime lastFailedAttempt READ lastFailedAttemptOrNull NOTIFY lastFailedAttemptChanged)

public:
    using BoolHandler = std::function<void(Result<bool>)>;
    using StatusHandler = std::function<void(Status)>;

    static constexpr int maxFailedAttempts = PasswordLockout::maxFailedAttempts;
    static constexpr qint64 lockoutDuration = PasswordLockout::lockoutDuration; // seconds, from the latest failure

    static inline const QString defaultReason = QStringLiteral("Unlock QELT Vault");
    static inline const QString enableReason = platformText(QStringLiteral("Enable Touch ID unlock for QELT Vault"));
    static inline const QString deletionReason = QStringLiteral("Authorize deletion of QELT Vault");
    static inline const QString fallbackTitle = QStringLiteral("Use Password");

    static AuthManager& shared();
    AuthManager(KeychainManager& keychain, LocalAuthServices& services, std::shared_ptr<Clock> clock,
                QObject* parent = nullptr);
    ~AuthManager() override;

    [[nodiscard]] bool isLocked() const { return m_isLocked; }
    [[nodiscard]] int failedAttempts() const { return m_failedAttempts; }
    [[nodiscard]] std::optional<QDateTime> lastFailedAttempt() const { return m_lastFailedAttempt; }

    // A default fingerprint reader with enrolled fingers. Asks the reader (short timeouts).
    [[nodiscard]] bool isTouchIDAvailable();
    // Shows the fingerprint prompt ("Cancel", fallback "Use Password") and calls `done`
    // on the main thread: true on a match, false when the fingerprint was not
    // recognised, biometricCancelled for Cancel, the fallback or a withdrawn prompt,
    // biometricFailed for anything else. `done` is dropped if `receiver` goes away.
    void authenticateWithTouchID(const QString& reason, QObject* receiver, BoolHandler done);
    // Withdraws a prompt that is showing (the vault locked, the screen went away).
    void cancelTouchID();

    void markUnlocked();
    void lock();
    // Every successful create or unlock of `vault` (password, fingerprint, face, backup
    // key) marks this manager unlocked, on the main thread, and the failed attempts are
    // kept in `vault`'s folder. Set once where the program's services are put together;
    // `vault` must outlive this manager.
    void followUnlocks(VaultManager& vault);
    // Where the failed attempts are kept (the vault folder): shared with qeltvault and
    // kept across restarts. Without a folder they live in memory only.
    void keepFailedAttemptsIn(PasswordLockout::FolderProvider folder);
    // Reads the count kept in the vault folder, so failures of other processes count.
    [[nodiscard]] bool checkLockout();
    void recordFailedAttempt();

    [[nodiscard]] Status storeBiometricKey(const SymmetricKey& key);
    // Absent on any key-store failure and for a stored value that is not 32 bytes.
    [[nodiscard]] std::optional<SymmetricKey> loadBiometricKey();
    void removeBiometricKey();
    [[nodiscard]] bool hasBiometricKey();

    // The lock screen's fingerprint unlock: prompt with the default reason, read the
    // keychain copy, open the vault with it; a copy that no longer opens the vault is
    // deleted. On success the caller completes the unlock (the application state).
    void unlockWithTouchID(VaultManager& vault, QObject* receiver, StatusHandler done);

    // A cancelled prompt is never reported to the user.
    [[nodiscard]] static bool isSilent(const Error& error) { return error.is(AuthError::biometricCancelled); }

signals:
    void isLockedChanged(bool isLocked);
    void failedAttemptsChanged(int failedAttempts);
    void lastFailedAttemptChanged();

private:
    [[nodiscard]] QDateTime lastFailedAttemptOrNull() const { return m_lastFailedAttempt.value_or(QDateTime()); }
    void setFailures(int count, std::optional<QDateTime> last);

    KeychainManager& m_keychain;
    LocalAuthServices& m_services;
    std::shared_ptr<Clock> m_clock;
    PasswordLockout m_lockout;
    bool m_isLocked = true;
    int m_failedAttempts = 0;
    std::optional<QDateTime> m_lastFailedAttempt;
    QPointer<LocalAuthContext> m_prompt;
};

} // namespace Quillbox
