#pragma once

#include "../common/Result.h"
#include "../common/SecureBytes.h"

#include <QByteArrayView>
#include <QString>

namespace Quillbox {

class SecretStore;

enum class KeychainError {
    saveFailed,
    loadFailed,
    deleteFailed,
    invalidData,
};

template <>
struct ErrorTraits<KeychainError> {
    static constexpr std::string_view domain = "KeychainError";
    // Without a status; the failures carry theirs through keychainError() below.
    static QString describe(KeychainError e);
};

// "Keychain load failed: -25300" and the like.
[[nodiscard]] Error keychainError(KeychainError e, int status);

// Up to three 32-byte keys in the secret store under fixed names. Stateless and
// synchronous; any thread. Lengths are not checked here: callers accept only 32 bytes.
class KeychainManager final {
public:
    static KeychainManager& shared();
    explicit KeychainManager(SecretStore& store);

    static inline const QString service = QStringLiteral("com.quillbox.app");
    static inline const QString masterKeyAccount = QStringLiteral("vault.masterKey");
    static inline const QString faceMasterKeyAccount = QStringLiteral("vault.faceMasterKey");
    static inline const QString faceTemplateKeyAccount = QStringLiteral("vault.faceTemplateKey");

    // Deletes any existing item first (ignoring that deletion's failure), then adds.
    [[nodiscard]] Status save(const QString& key, QByteArrayView data);
    [[nodiscard]] Result<SecureBytes> load(const QString& key);
    // A missing item is success.
    [[nodiscard]] Status remove(const QString& key);
    [[nodiscard]] bool exists(const QString& key);

    [[nodiscard]] Status saveMasterKey(QByteArrayView data) { return save(masterKeyAccount, data); }
    [[nodiscard]] Result<SecureBytes> loadMasterKey() { return load(masterKeyAccount); }
    [[nodiscard]] Status deleteMasterKey() { return remove(masterKeyAccount); }
    [[nodiscard]] bool hasMasterKey() { return exists(masterKeyAccount); }

    [[nodiscard]] Status saveFaceMasterKey(QByteArrayView data) { return save(faceMasterKeyAccount, data); }
    [[nodiscard]] Result<SecureBytes> loadFaceMasterKey() { return load(faceMasterKeyAccount); }
    [[nodiscard]] Status deleteFaceMasterKey() { return remove(faceMasterKeyAccount); }
    [[nodiscard]] bool hasFaceMasterKey() { return exists(faceMasterKeyAccount); }

    [[nodiscard]] Status saveFaceTemplateKey(QByteArrayView data) { return save(faceTemplateKeyAccount, data); }
    [[nodiscard]] Result<SecureBytes> loadFaceTemplateKey() { return load(faceTemplateKeyAccount); }
    [[nodiscard]] Status deleteFaceTemplateKey() { return remove(faceTemplateKeyAccount); }
    [[nodiscard]] bool hasFaceTemplateKey() { return exists(faceTemplateKeyAccount); }

private:
    SecretStore& m_store;
};

} // namespace Quillbox
