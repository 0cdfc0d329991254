#pragma once

#include "../common/Result.h"
#include "../common/SymmetricKey.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace Quillbox {

enum class CryptoError {
    invalidData,
    keyDerivationFailed,
    encryptionFailed,
    decryptionFailed,
    randomGenerationFailed,
};

template <>
struct ErrorTraits<CryptoError> {
    static constexpr std::string_view domain = "CryptoError";
    static QString describe(CryptoError e);
};

// Sealed value layout: nonce (12) | ciphertext (n) | tag (16).
inline constexpr qsizetype kNonceSize = 12;
inline constexpr qsizetype kTagSize = 16;
inline constexpr qsizetype kSealOverhead = kNonceSize + kTagSize;

struct EncryptedData {
    QByteArray ciphertext; // the whole sealed value: nonce, ciphertext, tag
    QByteArray nonce; // the 12 nonce bytes again; never stored
};

// Key-derivation parameters as recorded in the vault manifest.
struct KDFParameters {
    QString algorithm = QStringLiteral("pbkdf2");
    qint64 iterations = 310000;
    qint64 saltLength = 32;
    qint64 keyLength = 32;

    [[nodiscard]] QJsonObject toJson() const;
    // All four keys are required; numbers must be integers.
    [[nodiscard]] static Result<KDFParameters> fromJson(const QJsonValue& value);
    friend bool operator==(const KDFParameters&, const KDFParameters&) = default;
};

// AES-256-GCM sealing with a random 96-bit nonce, and the system's secure random source.
// Stateless; safe from any thread.
class CryptoEngine final {
public:
    static CryptoEngine& shared();

    [[nodiscard]] Result<EncryptedData> encrypt(QByteArrayView data, const SymmetricKey& key,
                                                std::optional<QByteArrayView> associatedData = std::nullopt) const;
    [[nodiscard]] Result<QByteArray> decryptFull(QByteArrayView data, const SymmetricKey& key,
                                                 std::optional<QByteArrayView> associatedData = std::nullopt) const;
    // Same as decryptFull, into a buffer that wipes itself (for keys and other secrets).
    [[nodiscard]] Result<SecureBytes> decryptSecret(QByteArrayView data, const SymmetricKey& key,
                                                    std::optional<QByteArrayView> associatedData = std::nullopt) const;
    [[nodiscard]] Result<QByteArray> generateSalt() const;
    // An empty byte string when count < 1.
    [[nodiscard]] Result<QByteArray> generateRandomData(qsizetype count) const;
    // Fills caller memory with secure random bytes.
    [[nodiscard]] Status fillRandom(void* data, std::size_t size) const;

private:
    [[nodiscard]] Status open(QByteArrayView data, const SymmetricKey& key, std::optional<QByteArrayView> associatedData,
                              std::uint8_t* out) const;
};

// PBKDF2-HMAC-SHA256 producing the vault's 256-bit master key.
class KeyDerivation final {
public:
    static KeyDerivation& shared();

    // The password's UTF-8 bytes exactly as entered (no normalisation or trimming).
    [[nodiscard]] Result<SymmetricKey> deriveKey(const QString& password, QByteArrayView salt, qint64 iterations) const;
    [[nodiscard]] Result<SymmetricKey> deriveKey(const SecureBytes& passwordUtf8, QByteArrayView salt, qint64 iterations) const;
};

} // namespace Quillbox
