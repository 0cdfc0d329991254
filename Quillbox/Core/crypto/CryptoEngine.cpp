/*
 * Seals and opens values with AES-256-GCM, derives master keys with PBKDF2-HMAC-SHA256, and reads
 * and writes the key-derivation parameters as JSON. encrypt draws a random nonce straight into the
 * front of its output, feeds any associated data, then the plaintext, then appends the tag.
 * decryptFull and decryptSecret check the length and hand the same layout to open, which reports
 * success only when the tag matches. The Gcm helpers supply the cipher-context steps. Int lengths
 * passed to OpenSSL are either checked with fitsInt or cut into slices.
 */
#include "CryptoEngine.h"

#include "GcmPrimitive.h"

#include <QJsonValue>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <cmath>
#include <limits>

namespace Quillbox {

// Any value outside the five enumerators falls through the switch and gets an empty string.
QString ErrorTraits<CryptoError>::describe(CryptoError e)
{
    switch (e) {
    case CryptoError::invalidData:
        return QStringLiteral("Invalid encrypted data");
    case CryptoError::keyDerivationFailed:
        return QStringLiteral("Key derivation failed");
    case CryptoError::encryptionFailed:
        return QStringLiteral("Encryption failed");
    case CryptoError::decryptionFailed:
        return QStringLiteral("Decryption failed");
    case CryptoError::randomGenerationFailed:
        return QStringLiteral("Secure random generation failed");
    }
    return {};
}

QJsonObject KDFParameters::toJson() const
{
    return QJsonObject {
        { QStringLiteral("algorithm"), algorithm },
        { QStringLiteral("iterations"), iterations },
        { QStringLiteral("saltLength"), saltLength },
        { QStringLiteral("keyLength"), keyLength },
    };
}

namespace {

Error decodingError(const QString& what)
{
    return Error::platform(QStringLiteral("The data couldn’t be read because it isn’t in the correct format (%1).").arg(what));
}

// A JSON number that is a whole value representable as a 64-bit integer.
std::optional<qint64> integerValue(const QJsonValue& v)
{
    // Only JSON numbers count; a string or boolean that holds digits is refused.
    if (!v.isDouble())
        return std::nullopt;
    // NaN fails the negated range test and infinity exceeds the limit, so both are refused; 9.0e18
    // stays below the 64-bit maximum of about 9.22e18. Examples: 310000.0 passes, 1.5 fails the
    // trunc test, and 1e19 fails the range test.
    const double d = v.toDouble();
    // The range first: converting a larger number to an integer is undefined.
    if (!(std::fabs(d) <= 9.0e18) || d != std::trunc(d))
        return std::nullopt;
    return static_cast<qint64>(d);
}

} // namespace

// Every key's presence is checked before any type, so a missing key is reported ahead of a wrongly
// typed one. Only types and whole numbers are checked here; deriveKey refuses iteration counts
// outside 1..INT_MAX.
Result<KDFParameters> KDFParameters::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return decodingError(QStringLiteral("kdfParams is not an object"));
    const QJsonObject o = value.toObject();
    for (const char* key : { "algorithm", "iterations", "saltLength", "keyLength" }) {
        if (!o.contains(QLatin1StringView(key)))
            return decodingError(QStringLiteral("missing key “kdfParams.%1”").arg(QLatin1StringView(key)));
    }
    KDFParameters p;
    if (!o.value(QLatin1StringView("algorithm")).isString())
        return decodingError(QStringLiteral("kdfParams.algorithm is not a string"));
    p.algorithm = o.value(QLatin1StringView("algorithm")).toString();
    const auto iterations = integerValue(o.value(QLatin1StringView("iterations")));
    const auto saltLength = integerValue(o.value(QLatin1StringView("saltLength")));
    const auto keyLength = integerValue(o.value(QLatin1StringView("keyLength")));
    if (!iterations || !saltLength || !keyLength)
        return decodingError(QStringLiteral("kdfParams holds a value that is not an integer"));
    p.iterations = *iterations;
    p.saltLength = *saltLength;
    p.keyLength = *keyLength;
    return p;
}

namespace {

// OpenSSL's update and key-derivation calls take int lengths, and a larger size would wrap when it
// is cast.
bool fitsInt(qsizetype n)
{
    return n >= 0 && n <= INT_MAX;
}

} // namespace

CryptoEngine& CryptoEngine::shared()
{
    static CryptoEngine instance;
    return instance;
}

Result<EncryptedData> CryptoEngine::encrypt(QByteArrayView data, const SymmetricKey& key,
                                            std::optional<QByteArrayView> associatedData) const
{
    const qsizetype n = data.size();
    // This keeps n + 28 from overflowing qsizetype when the output buffer is sized.
    if (n > std::numeric_limits<qsizetype>::max() - kSealOverhead)
        return CryptoError::encryptionFailed;
    // Example: 100 bytes of data give a 128-byte buffer, with the nonce at bytes 0–11, the
    // ciphertext at 12–111 and the tag at 112–127.
    QByteArray sealed(n + kSealOverhead, Qt::Uninitialized);
    auto* out = reinterpret_cast<std::uint8_t*>(sealed.data());
    // The nonce is written straight into the output's first 12 bytes, and start reads it from
    // there, so the stored nonce is the one the cipher uses.
    if (RAND_bytes(out, static_cast<int>(kNonceSize)) != 1)
        return CryptoError::encryptionFailed;

    const Gcm::Context ctx = Gcm::start(true, key.data(), out);
    if (!ctx)
        return CryptoError::encryptionFailed;
    // Associated data goes in with a null output pointer, which GCM treats as authenticated-only
    // input, and it must come before the plaintext. An empty view is skipped, so empty and absent
    // associated data produce the same tag.
    if (associatedData && !associatedData->isEmpty()) {
        int ignored = 0;
        if (!fitsInt(associatedData->size())
            || EVP_EncryptUpdate(ctx.get(), nullptr, &ignored, reinterpret_cast<const std::uint8_t*>(associatedData->data()),
                                 static_cast<int>(associatedData->size()))
                != 1)
            return CryptoError::encryptionFailed;
    }
    if (!Gcm::update(ctx.get(), true, out + kNonceSize, reinterpret_cast<const std::uint8_t*>(data.data()), n)
        || !Gcm::finishSeal(ctx.get(), out + kNonceSize + n))
        return CryptoError::encryptionFailed;

    EncryptedData result;
    // left copies the first 12 bytes, so it has to run before sealed is moved into ciphertext.
    result.nonce = sealed.left(kNonceSize);
    result.ciphertext = std::move(sealed);
    return result;
}

// Expects data to hold at least kSealOverhead bytes and out to have room for data.size() - 28
// bytes; both callers check the length first. The nonce is read from the first 12 bytes and the
// tag from the last 16.
Status CryptoEngine::open(QByteArrayView data, const SymmetricKey& key, std::optional<QByteArrayView> associatedData,
                          std::uint8_t* out) const
{
    const auto* in = reinterpret_cast<const std::uint8_t*>(data.data());
    const qsizetype n = data.size() - kSealOverhead;
    const Gcm::Context ctx = Gcm::start(false, key.data(), in);
    if (!ctx)
        return CryptoError::decryptionFailed;
    // The associated data must match what encrypt fed in, and empty counts the same as absent;
    // otherwise the tag check below fails.
    if (associatedData && !associatedData->isEmpty()) {
        int ignored = 0;
        if (!fitsInt(associatedData->size())
            || EVP_DecryptUpdate(ctx.get(), nullptr, &ignored, reinterpret_cast<const std::uint8_t*>(associatedData->data()),
                                 static_cast<int>(associatedData->size()))
                != 1)
            return CryptoError::decryptionFailed;
    }
    // The tag is checked here; nothing decrypted leaves this function unless it matches.
    if (!Gcm::update(ctx.get(), false, out, in + kNonceSize, n) || !Gcm::finishOpen(ctx.get(), in + kNonceSize + n))
        return CryptoError::decryptionFailed;
    return {};
}

Result<QByteArray> CryptoEngine::decryptFull(QByteArrayView data, const SymmetricKey& key,
                                             std::optional<QByteArrayView> associatedData) const
{
    // Anything shorter than a nonce plus a tag cannot be a sealed value; exactly 28 bytes opens to
    // an empty plaintext.
    if (data.size() < kSealOverhead)
        return CryptoError::invalidData;
    QByteArray plain(data.size() - kSealOverhead, Qt::Uninitialized);
    if (auto status = open(data, key, associatedData, reinterpret_cast<std::uint8_t*>(plain.data())); !status) {
        // When the tag does not match, update may already have written unauthenticated plaintext
        // into the buffer, so it is wiped before the error is returned.
        secureWipe(plain);
        return status.error();
    }
    return plain;
}

Result<SecureBytes> CryptoEngine::decryptSecret(QByteArrayView data, const SymmetricKey& key,
                                                std::optional<QByteArrayView> associatedData) const
{
    if (data.size() < kSealOverhead)
        return CryptoError::invalidData;
    // One spare byte keeps the output pointer valid when the plaintext is empty.
    SecureBytes plain(static_cast<std::size_t>(data.size() - kSealOverhead) + 1);
    if (auto status = open(data, key, associatedData, plain.data()); !status)
        return status.error();
    // Only the first data.size() - 28 bytes are copied into an exact-sized buffer; plain's
    // destructor wipes the larger buffer whether opening failed or succeeded.
    SecureBytes exact(QByteArrayView(reinterpret_cast<const char*>(plain.data()), data.size() - kSealOverhead));
    return exact;
}

Status CryptoEngine::fillRandom(void* data, std::size_t size) const
{
    auto* out = static_cast<unsigned char*>(data);
    // RAND_bytes takes an int count, so a larger request is filled in slices of INT_MAX; for
    // example, 5 GiB takes three calls. If a call fails, the slices already written stay filled
    // and failure is reported.
    while (size > 0) {
        const int n = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
        if (RAND_bytes(out, n) != 1)
            return CryptoError::randomGenerationFailed;
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

Result<QByteArray> CryptoEngine::generateSalt() const
{
    // 32 bytes, the same as the default saltLength in KDFParameters.
    return generateRandomData(32);
}

Result<QByteArray> CryptoEngine::generateRandomData(qsizetype count) const
{
    // A zero or negative count gives an empty array without touching the random source.
    if (count < 1)
        return QByteArray();
    QByteArray bytes(count, Qt::Uninitialized);
    if (auto status = fillRandom(bytes.data(), static_cast<std::size_t>(count)); !status)
        return status.error();
    return bytes;
}

KeyDerivation& KeyDerivation::shared()
{
    static KeyDerivation instance;
    return instance;
}

Result<SymmetricKey> KeyDerivation::deriveKey(const QString& password, QByteArrayView salt, qint64 iterations) const
{
    // The UTF-8 bytes go into a SecureBytes temporary, which is wiped when it is destroyed after
    // the call.
    return deriveKey(SecureBytes::fromUtf8(password), salt, iterations);
}

Result<SymmetricKey> KeyDerivation::deriveKey(const SecureBytes& passwordUtf8, QByteArrayView salt, qint64 iterations) const
{
    // An empty salt is refused, and the salt's size must fit OpenSSL's int.
    if (salt.isEmpty() || !fitsInt(salt.size()))
        return CryptoError::keyDerivationFailed;
    // The primitive counts rounds in an int here; larger stored counts are refused rather
    // than silently truncated.
    if (iterations <= 0 || iterations > INT_MAX)
        return CryptoError::keyDerivationFailed;
    if (passwordUtf8.size() > static_cast<std::size_t>(INT_MAX))
        return CryptoError::keyDerivationFailed;
    // The derived bytes are written straight into secret memory.
    SecureBytes out(SymmetricKey::kSize);
    static const char kEmpty = 0;
    // An empty password still gets a non-null pointer, with a length of zero passed alongside it.
    const char* pass = passwordUtf8.isEmpty() ? &kEmpty : reinterpret_cast<const char*>(passwordUtf8.data());
    if (PKCS5_PBKDF2_HMAC(pass, static_cast<int>(passwordUtf8.size()), reinterpret_cast<const unsigned char*>(salt.data()),
                          static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                          static_cast<int>(SymmetricKey::kSize), out.data())
        != 1)
        return CryptoError::keyDerivationFailed;
    // out always holds exactly kSize bytes, so fromBytes always yields a key here.
    return *SymmetricKey::fromBytes(out.view());
}

} // namespace Quillbox
