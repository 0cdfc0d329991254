/*
 * Runs the biometric prompt, keeps the lock state and the count of failed password attempts, and
 * keeps a master key copy in the keychain for biometric unlock. Prompts run only on the owner
 * thread, one at a time: a request from another thread is queued back to it, and a new prompt
 * invalidates the previous one. Failed attempts live in PasswordLockout, whose folder
 * followUnlocks points at the vault's directory. Each change to the count or time goes out as a
 * signal, and a vault unlock clears them through markUnlocked.
 */
#include "AuthManager.h"
#include "Quillbox/Core/common/PlatformWords.h"

#include "../platform/LocalAuthentication.h"
#include "KeychainManager.h"
#include "VaultManager.h"

#include <QPointer>
#include <QThread>

namespace Quillbox {

QString ErrorTraits<AuthError>::describe(AuthError e)
{
    switch (e) {
    case AuthError::biometricFailed:
        return platformText(QStringLiteral("Touch ID authentication failed: "));
    case AuthError::biometricCancelled:
        return platformText(QStringLiteral("Touch ID was cancelled."));
    case AuthError::biometricUnavailable:
        return platformText(QStringLiteral("Touch ID is not available on this Mac."));
    case AuthError::biometricKeyMissing:
        return platformText(QStringLiteral("Touch ID unlock is not set up for this vault. Unlock with your password first."));
    case AuthError::invalidPassword:
        return QStringLiteral("Incorrect master password.");
    case AuthError::lockedOut:
        return QStringLiteral("Too many failed attempts. Please try again later.");
    case AuthError::noMasterKey:
        return QStringLiteral("No master key available");
    }
    return {};
}

Error biometricFailedError(const QString& message)
{
    // The biometricFailed text ends in ": ", so the platform's message reads as its continuation.
    return Error::withMessage(AuthError::biometricFailed, ErrorTraits<AuthError>::describe(AuthError::biometricFailed) + message);
}

AuthManager& AuthManager::shared()
{
    static AuthManager manager(KeychainManager::shared(), systemLocalAuthServices(), systemClock());
    return manager;
}

AuthManager::AuthManager(KeychainManager& keychain, LocalAuthServices& services, std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent)
    , m_keychain(keychain)
    , m_services(services)
    , m_clock(std::move(clock))
    , m_lockout(m_clock)
{
}

// A prompt still showing is a child and is withdrawn with its owner.
AuthManager::~AuthManager() = default;

bool AuthManager::isTouchIDAvailable()
{
    LocalAuthContext context(m_services);
    return context.canEvaluatePolicy(LocalAuthPolicy::biometrics);
}

void AuthManager::authenticateWithTouchID(const QString& reason, QObject* receiver, BoolHandler done)
{
    // A null receiver means no guard, so the result is always delivered; a receiver that was given
    // and has since been destroyed drops the result.
    const QPointer<QObject> guard(receiver);
    const bool guarded = receiver != nullptr;
    BoolHandler deliver = [guard, guarded, done = std::move(done)](Result<bool> result) {
        if (guarded && guard.isNull())
            return;
        done(std::move(result));
    };

    // The prompt belongs to the main thread.
    if (QThread::currentThread() != thread()) {
        // The queued call passes no receiver because deliver already carries the guard; the guard
        // is checked first, so no prompt appears for a receiver that is already gone.
        QMetaObject::invokeMethod(this, [this, reason, guard, guarded, deliver]() mutable {
            if (guarded && guard.isNull())
                return;
            authenticateWithTouchID(reason, nullptr, std::move(deliver));
        }, Qt::QueuedConnection);
        return;
    }

    // One prompt at a time: a new request withdraws the old one.
    cancelTouchID();
    // Parented to the manager, so destroying the manager withdraws a prompt still showing;
    // m_prompt remembers it for cancelTouchID.
    auto* context = new LocalAuthContext(m_services, this);
    context->localizedFallbackTitle = fallbackTitle;
    m_prompt = context;
    context->evaluatePolicy(LocalAuthPolicy::biometrics, reason, [context, deliver](const LocalAuthReply& reply) {
        // Deleted later rather than at once because this runs inside the context's own callback.
        context->deleteLater();
        if (!reply.error) {
            deliver(reply.success);
            return;
        }
        // The user's fallback and every kind of cancel count as a cancellation; any other code is
        // a failure carrying the platform's message.
        switch (reply.error->code) {
        case LocalAuthCode::userCancel:
        case LocalAuthCode::userFallback:
        case LocalAuthCode::systemCancel:
        case LocalAuthCode::appCancel:
            deliver(AuthError::biometricCancelled);
            return;
        default:
            deliver(biometricFailedError(reply.error->message));
            return;
        }
    });
}

void AuthManager::cancelTouchID()
{
    if (m_prompt)
        m_prompt->invalidate();
}

void AuthManager::markUnlocked()
{
    if (m_isLocked) {
        m_isLocked = false;
        emit isLockedChanged(false);
    }
    // A successful unlock wipes the stored failures as well as the counters here.
    m_lockout.clear();
    setFailures(0, std::nullopt);
}

void AuthManager::followUnlocks(VaultManager& vault)
{
    keepFailedAttemptsIn([&vault] { return vault.getVaultDirectory(); });
    // The handler may outlive this manager in tests that build several; it does nothing then.
    vault.setUnlockedHandler([self = QPointer<AuthManager>(this)] {
        if (self)
            self->markUnlocked();
    });
}

void AuthManager::lock()
{
    if (!m_isLocked) {
        m_isLocked = true;
        emit isLockedChanged(true);
    }
}

void AuthManager::keepFailedAttemptsIn(PasswordLockout::FolderProvider folder)
{
    m_lockout.setFolder(std::move(folder));
    // The new folder's stored failures are read at once, so the counters match that vault before
    // any attempt.
    const FailedAttempts kept = m_lockout.current();
    setFailures(kept.count, kept.latest);
}

bool AuthManager::checkLockout()
{
    const FailedAttempts kept = m_lockout.current();
    setFailures(kept.count, kept.latest);
    // Also refreshes the counters from storage; true while the lockout period after the latest
    // failure has not yet run out.
    return PasswordLockout::remainingMilliseconds(kept, m_clock->now()) > 0;
}

void AuthManager::recordFailedAttempt()
{
    const FailedAttempts kept = m_lockout.recordFailure();
    setFailures(kept.count, kept.latest);
}

void AuthManager::setFailures(int count, std::optional<QDateTime> last)
{
    // Compared before assigning so each signal fires only on a real change.
    const bool countChanged = count != m_failedAttempts;
    const bool lastChanged = last != m_lastFailedAttempt;
    m_failedAttempts = count;
    m_lastFailedAttempt = std::move(last);
    if (countChanged)
        emit failedAttemptsChanged(m_failedAttempts);
    if (lastChanged)
        emit lastFailedAttemptChanged();
}

Status AuthManager::storeBiometricKey(const SymmetricKey& key)
{
    return m_keychain.saveMasterKey(key.view());
}

std::optional<SymmetricKey> AuthManager::loadBiometricKey()
{
    auto stored = m_keychain.loadMasterKey();
    if (!stored)
        return std::nullopt;
    return SymmetricKey::fromBytes(stored->view());
}

void AuthManager::removeBiometricKey()
{
    (void)m_keychain.deleteMasterKey();
}

bool AuthManager::hasBiometricKey()
{
    return m_keychain.hasMasterKey();
}

void AuthManager::unlockWithTouchID(VaultManager& vault, QObject* receiver, StatusHandler done)
{
    authenticateWithTouchID(defaultReason, receiver, [this, &vault, done = std::move(done)](Result<bool> approved) {
        if (!approved) {
            done(approved.error());
            return;
        }
        // The prompt finished without an error but did not succeed.
        if (!*approved) {
            done(biometricFailedError(QStringLiteral("Authentication was not successful.")));
            return;
        }
        const std::optional<SymmetricKey> key = loadBiometricKey();
        if (!key) {
            done(AuthError::biometricKeyMissing);
            return;
        }
        // A stored key that no longer unlocks this vault is removed, so later attempts report
        // biometricKeyMissing until a password unlock stores a key again.
        if (!vault.unlockWithKey(*key)) {
            // The copy belongs to a vault that no longer exists in this form.
            removeBiometricKey();
            done(AuthError::biometricKeyMissing);
            return;
        }
        done(Status {});
    });
}

} // namespace Quillbox
