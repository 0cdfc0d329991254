/*
 * Each call goes to the injected SecretStore under the one `service` name, and any status other
 * than success becomes a KeychainError that carries that status in its message; `remove` also
 * accepts item-not-found.
 */
#include "KeychainManager.h"

#include "../platform/SecretServiceStore.h"

namespace Quillbox {

QString ErrorTraits<KeychainError>::describe(KeychainError e)
{
    switch (e) {
    case KeychainError::saveFailed:
        return QStringLiteral("Keychain save failed");
    case KeychainError::loadFailed:
        return QStringLiteral("Keychain load failed");
    case KeychainError::deleteFailed:
        return QStringLiteral("Keychain delete failed");
    case KeychainError::invalidData:
        return QStringLiteral("Invalid keychain data");
    }
    // Reached only for a value outside the enum; the description is then an empty string.
    return {};
}

Error keychainError(KeychainError e, int status)
{
    // invalidData has no store status to report, so it gets the bare description; the others end
    // in the status, e.g. saveFailed with status -5 reads "Keychain save failed: -5".
    if (e == KeychainError::invalidData)
        return Error(e);
    return Error::withMessage(e, ErrorTraits<KeychainError>::describe(e) + QStringLiteral(": ") + QString::number(status));
}

KeychainManager& KeychainManager::shared()
{
    // Built on the first call, over the platform's secret store, and kept for the life of the
    // process.
    static KeychainManager manager(systemSecretStore());
    return manager;
}

KeychainManager::KeychainManager(SecretStore& store)
    : m_store(store)
{
}

Status KeychainManager::save(const QString& key, QByteArrayView data)
{
    (void)m_store.remove(service, key);
    const int status = m_store.add(service, key, data);
    if (status != SecretStore::kStatusSuccess)
        return keychainError(KeychainError::saveFailed, status);
    return {};
}

Result<SecureBytes> KeychainManager::load(const QString& key)
{
    SecureBytes data;
    // Only the status decides the outcome; `data` is handed back only when it is success.
    const int status = m_store.read(service, key, data);
    if (status != SecretStore::kStatusSuccess)
        return keychainError(KeychainError::loadFailed, status);
    return data;
}

Status KeychainManager::remove(const QString& key)
{
    const int status = m_store.remove(service, key);
    // Removing an item that is not there counts as done, so deleting twice succeeds both times.
    if (status != SecretStore::kStatusSuccess && status != SecretStore::kStatusItemNotFound)
        return keychainError(KeychainError::deleteFailed, status);
    return {};
}

bool KeychainManager::exists(const QString& key)
{
    // Any status other than success, an error included, reads as "not there".
    return m_store.find(service, key) == SecretStore::kStatusSuccess;
}

} // namespace Quillbox
