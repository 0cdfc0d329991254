/*
 * Keeps a copy of the vault master key in the platform's secret store under one fixed service and
 * account, and reads it back only after the device owner has been confirmed. Errors are
 * BackupKeyError values: describe gives the plain text, and backupKeyError adds the store's
 * numeric status to the save and load messages. save, remove and hasKey talk to the store
 * directly. loadWithUserPresence first runs the owner check, and only in that check's reply reads
 * and parses the key. Every outcome goes through one delivery wrapper.
 */
#include "BackupKeyStore.h"
#include "Quillbox/Core/common/PlatformWords.h"

#include "Quillbox/Core/platform/LocalAuthentication.h"
#include "Quillbox/Core/platform/SecretServiceStore.h"

#include <QPointer>

namespace Quillbox {

QString ErrorTraits<BackupKeyError>::describe(BackupKeyError e)
{
    switch (e) {
    case BackupKeyError::saveFailed:
        return QStringLiteral("The backup key could not be stored in the Keychain.");
    case BackupKeyError::loadFailed:
        return QStringLiteral("The backup key could not be read from the Keychain.");
    case BackupKeyError::authenticationUnavailable:
        return platformText(QStringLiteral("Touch ID or the Mac login password is not available."));
    case BackupKeyError::authenticationFailed:
        return QStringLiteral("Authentication was not successful.");
    case BackupKeyError::invalidData:
        return QStringLiteral("The stored backup key is invalid.");
    }
    // Reached only for a value outside the enum; it yields an empty message.
    return {};
}

Error backupKeyError(BackupKeyError e, int status)
{
    const QString code = QString::number(status);
    // Only saveFailed and loadFailed carry the status; any other value ignores it and keeps its
    // plain text.
    switch (e) {
    case BackupKeyError::saveFailed:
        return Error::withMessage(e, QStringLiteral("The backup key could not be stored in the Keychain (%1).").arg(code));
    case BackupKeyError::loadFailed:
        return Error::withMessage(e, QStringLiteral("The backup key could not be read from the Keychain (%1).").arg(code));
    default:
        return Error(e);
    }
}

BackupKeyStore& BackupKeyStore::shared()
{
    static BackupKeyStore store(systemSecretStore(), systemLocalAuthServices());
    return store;
}

BackupKeyStore::BackupKeyStore(SecretStore& store, LocalAuthServices& services)
    : m_store(store)
    , m_services(services)
{
}

// Any existing item is removed first and that status is discarded; only add's status decides the
// result.
Status BackupKeyStore::save(const SymmetricKey& masterKey)
{
    (void)remove();
    const int status = m_store.add(service, account, masterKey.view());
    if (status != SecretStore::kStatusSuccess)
        return backupKeyError(BackupKeyError::saveFailed, status);
    return {};
}

Status BackupKeyStore::remove()
{
    const int status = m_store.remove(service, account);
    // An absent item counts as removed. Any other failure is reported as saveFailed, the same code
    // save itself uses.
    if (status != SecretStore::kStatusSuccess && status != SecretStore::kStatusItemNotFound)
        return backupKeyError(BackupKeyError::saveFailed, status);
    return {};
}

bool BackupKeyStore::hasKey()
{
    return m_store.find(service, account) == SecretStore::kStatusSuccess;
}

void BackupKeyStore::loadWithUserPresence(const QString& reason, QObject* receiver, KeyHandler done)
{
    // QPointer becomes null when the receiver is destroyed. `guarded` records whether a receiver
    // was given at all, so a null receiver always gets its result, while one that was given and
    // then destroyed gets nothing.
    const QPointer<QObject> guard(receiver);
    const bool guarded = receiver != nullptr;
    KeyHandler deliver = [guard, guarded, done = std::move(done)](Result<SymmetricKey> result) {
        if (guarded && guard.isNull())
            return;
        done(std::move(result));
    };

    // Heap-allocated because it must live until evaluatePolicy replies. It is deleted at once on
    // the unavailable path, and with deleteLater inside the reply.
    auto* context = new LocalAuthContext(m_services);
    context->localizedCancelTitle = cancelTitle;
    context->localizedFallbackTitle = fallbackTitle;
    if (!context->canEvaluatePolicy(LocalAuthPolicy::deviceOwner)) {
        delete context;
        deliver(BackupKeyError::authenticationUnavailable);
        return;
    }
    // The reply captures `this`, so the store must outlive the prompt; shared() returns a
    // function-local static.
    context->evaluatePolicy(LocalAuthPolicy::deviceOwner, reason, [this, context, deliver](const LocalAuthReply& reply) {
        context->deleteLater();
        // Cancelled or failed: not told apart.
        if (!reply.success || reply.error) {
            deliver(BackupKeyError::authenticationFailed);
            return;
        }
        // Only now, with the owner present, is the item read.
        SecureBytes stored;
        const int status = m_store.read(service, account, stored);
        if (status != SecretStore::kStatusSuccess) {
            deliver(backupKeyError(BackupKeyError::loadFailed, status));
            return;
        }
        // Bytes that fromBytes cannot turn into a key are reported as invalidData, not loadFailed.
        std::optional<SymmetricKey> key = SymmetricKey::fromBytes(stored.view());
        if (!key) {
            deliver(BackupKeyError::invalidData);
            return;
        }
        deliver(std::move(*key));
    });
}

} // namespace Quillbox
