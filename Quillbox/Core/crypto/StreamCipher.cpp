#include "StreamCipher.h"

#include "GcmPrimitive.h"

#include "../common/SecureBytes.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <climits>
#include <cstring>
#include <vector>

namespace Quillbox {

namespace {

// A heap buffer that is wiped when it goes: it holds plaintext.
class WipedBuffer final {
public:
    explicit WipedBuffer(qsizetype size) : m_bytes(static_cast<std::size_t>(size)) {}
    ~WipedBuffer() { secureWipe(m_bytes.data(), m_bytes.size()); }
    WipedBuffer(const WipedBuffer&) = delete;
    WipedBuffer& operator=(const WipedBuffer&) = delete;
    [[nodiscard]] char* data() { return m_bytes.data(); }
    [[nodiscard]] std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(m_bytes.data()); }

private:
    std::vector<char> m_bytes;
};

} // namespace

void StreamSealer::CtxDeleter::operator()(evp_cipher_ctx_st* ctx) const
{
    EVP_CIPHER_CTX_free(ctx);
}

void StreamOpener::CtxDeleter::operator()(evp_cipher_ctx_st* ctx) const
{
    EVP_CIPHER_CTX_free(ctx);
}

StreamSealer::StreamSealer() = default;
StreamSealer::StreamSealer(StreamSealer&&) noexcept = default;
StreamSealer& StreamSealer::operator=(StreamSealer&&) noexcept = default;
StreamSealer::~StreamSealer() = default;

Result<StreamSealer> StreamSealer::begin(const SymmetricKey& key)
{
    StreamSealer sealer;
    if (RAND_bytes(sealer.m_nonce.data(), static_cast<int>(kNonceSize)) != 1)
        return CryptoError::encryptionFailed;
    sealer.m_ctx.reset(EVP_CIPHER_CTX_new());
    const EVP_CIPHER* cipher = Gcm::cipher();
    if (!sealer.m_ctx || cipher == nullptr || EVP_EncryptInit_ex2(sealer.m_ctx.get(), cipher, key.data(), sealer.m_nonce.data(), nullptr) != 1)
        return CryptoError::encryptionFailed;
    return sealer;
}

QByteArrayView StreamSealer::nonce() const
{
    return QByteArrayView(reinterpret_cast<const char*>(m_nonce.data()), kNonceSize);
}

Status StreamSealer::update(std::uint8_t* data, qsizetype size)
{
    if (!m_ctx || !Gcm::update(m_ctx.get(), true, data, data, size))
        return CryptoError::encryptionFailed;
    return {};
}

Result<std::array<std::uint8_t, kTagSize>> StreamSealer::finish()
{
    if (!m_ctx)
        return CryptoError::encryptionFailed;
    std::array<std::uint8_t, kTagSize> tag {};
    std::uint8_t none[16];
    int finalLength = 0;
    const bool ok = EVP_EncryptFinal_ex(m_ctx.get(), none, &finalLength) == 1 && finalLength == 0
        && EVP_CIPHER_CTX_ctrl(m_ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag.data()) == 1;
    m_ctx.reset();
    if (!ok)
        return CryptoError::encryptionFailed;
    return tag;
}

StreamOpener::StreamOpener() = default;
StreamOpener::StreamOpener(StreamOpener&&) noexcept = default;
StreamOpener& StreamOpener::operator=(StreamOpener&&) noexcept = default;
StreamOpener::~StreamOpener() = default;

Result<StreamOpener> StreamOpener::begin(const SymmetricKey& key, QByteArrayView nonce)
{
    if (nonce.size() != kNonceSize)
        return CryptoError::invalidData;
    StreamOpener opener;
    opener.m_ctx.reset(EVP_CIPHER_CTX_new());
    const EVP_CIPHER* cipher = Gcm::cipher();
    if (!opener.m_ctx || cipher == nullptr
        || EVP_DecryptInit_ex2(opener.m_ctx.get(), cipher, key.data(), reinterpret_cast<const std::uint8_t*>(nonce.data()), nullptr) != 1)
        return CryptoError::decryptionFailed;
    return opener;
}

Status StreamOpener::update(std::uint8_t* data, qsizetype size)
{
    if (!m_ctx || !Gcm::update(m_ctx.get(), false, data, data, size))
        return CryptoError::decryptionFailed;
    return {};
}

Status StreamOpener::finish(QByteArrayView tag)
{
    if (!m_ctx)
        return CryptoError::decryptionFailed;
    if (tag.size() != kTagSize) {
        m_ctx.reset();
        return CryptoError::invalidData;
    }
    std::uint8_t copy[kTagSize];
    std::memcpy(copy, tag.data(), kTagSize);
    std::uint8_t none[16];
    int finalLength = 0;
    const bool ok = EVP_CIPHER_CTX_ctrl(m_ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), copy) == 1
        && EVP_DecryptFinal_ex(m_ctx.get(), none, &finalLength) == 1;
    m_ctx.reset();
    if (!ok)
        return CryptoError::decryptionFailed;
    return {};
}

namespace {

struct Block {
    quint64 hi = 0; // bytes 0..7, big-endian
    quint64 lo = 0; // bytes 8..15
};

Block loadBlock(const std::uint8_t* p)
{
    Block b;
    for (int i = 0; i < 8; ++i) {
        b.hi = (b.hi << 8) | p[i];
        b.lo = (b.lo << 8) | p[8 + i];
    }
    return b;
}

// Multiplication in GCM's GF(2^128), bit-reflected as the standard defines it.
Block gfMultiply(Block x, Block y)
{
    Block z;
    Block v = y;
    for (int i = 0; i < 128; ++i) {
        const quint64 word = i < 64 ? x.hi : x.lo;
        if ((word >> (63 - (i % 64))) & 1) {
            z.hi ^= v.hi;
            z.lo ^= v.lo;
        }
        const bool carry = (v.lo & 1) != 0;
        v.lo = (v.lo >> 1) | (v.hi << 63);
        v.hi >>= 1;
        if (carry)
            v.hi ^= 0xE100000000000000ULL;
    }
    return z;
}

} // namespace

void StreamAuthenticator::MacDeleter::operator()(evp_mac_ctx_st* ctx) const
{
    EVP_MAC_CTX_free(ctx);
}

StreamAuthenticator::StreamAuthenticator() = default;
StreamAuthenticator::StreamAuthenticator(StreamAuthenticator&&) noexcept = default;
StreamAuthenticator& StreamAuthenticator::operator=(StreamAuthenticator&&) noexcept = default;
StreamAuthenticator::~StreamAuthenticator()
{
    secureWipe(m_hashKey.data(), m_hashKey.size());
}

Result<StreamAuthenticator> StreamAuthenticator::begin(const SymmetricKey& key, QByteArrayView nonce)
{
    if (nonce.size() != kNonceSize)
        return CryptoError::invalidData;
    StreamAuthenticator authenticator;
    // H, the hashing key, is the encryption of the zero block.
    {
        static EVP_CIPHER* ecb = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
        std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
        const std::uint8_t zero[16] = {};
        int written = 0;
        if (!ctx || ecb == nullptr || EVP_EncryptInit_ex2(ctx.get(), ecb, key.data(), nullptr, nullptr) != 1
            || EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1
            || EVP_EncryptUpdate(ctx.get(), authenticator.m_hashKey.data(), &written, zero, 16) != 1 || written != 16)
            return CryptoError::decryptionFailed;
    }
    static EVP_MAC* gmac = EVP_MAC_fetch(nullptr, "GMAC", nullptr);
    if (gmac == nullptr)
        return CryptoError::decryptionFailed;
    authenticator.m_mac.reset(EVP_MAC_CTX_new(gmac));
    char cipherName[] = "AES-256-GCM";
    std::uint8_t iv[kNonceSize];
    std::memcpy(iv, nonce.data(), kNonceSize);
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipherName, 0),
        OSSL_PARAM_construct_octet_string(OSSL_MAC_PARAM_IV, iv, kNonceSize),
        OSSL_PARAM_construct_end(),
    };
    if (!authenticator.m_mac || EVP_MAC_init(authenticator.m_mac.get(), key.data(), SymmetricKey::kSize, params) != 1)
        return CryptoError::decryptionFailed;
    return authenticator;
}

Status StreamAuthenticator::update(const std::uint8_t* ciphertext, qsizetype size)
{
    if (!m_mac || size < 0 || EVP_MAC_update(m_mac.get(), ciphertext, static_cast<std::size_t>(size)) != 1)
        return CryptoError::decryptionFailed;
    m_length += static_cast<quint64>(size);
    return {};
}

Status StreamAuthenticator::finish(QByteArrayView tag)
{
    if (!m_mac)
        return CryptoError::decryptionFailed;
    if (tag.size() != kTagSize) {
        m_mac.reset();
        return CryptoError::invalidData;
    }
    std::uint8_t gmacTag[kTagSize];
    std::size_t length = 0;
    const bool ok = EVP_MAC_final(m_mac.get(), gmacTag, &length, sizeof gmacTag) == 1 && length == kTagSize;
    m_mac.reset();
    if (!ok)
        return CryptoError::decryptionFailed;
    // GMAC closed the hash with [len]64 || [0]64, GCM closes it with [0]64 || [len]64; the
    // two tags differ by (difference of the length blocks) · H.
    const quint64 bits = m_length * 8;
    const Block correction = gfMultiply(Block { bits, bits }, loadBlock(m_hashKey.data()));
    std::uint8_t expected[kTagSize];
    for (int i = 0; i < 8; ++i) {
        expected[i] = gmacTag[i] ^ static_cast<std::uint8_t>(correction.hi >> (56 - 8 * i));
        expected[8 + i] = gmacTag[8 + i] ^ static_cast<std::uint8_t>(correction.lo >> (56 - 8 * i));
    }
    if (!constantTimeEquals(QByteArrayView(reinterpret_cast<const char*>(expected), kTagSize), tag))
        return CryptoError::decryptionFailed;
    return {};
}

namespace StreamCipher {

namespace {

// Reads until `size` bytes are in or the input ends; returns how many arrived.
Result<qsizetype> readFully(const Reader& read, char* buffer, qsizetype size)
{
    qsizetype have = 0;
    while (have < size) {
        auto n = read(buffer + have, size - have);
        if (!n)
            return n.error();
        if (*n == 0)
            break;
        have += *n;
    }
    return have;
}

} // namespace

Result<qint64> seal(const Reader& read, const Writer& write, const SymmetricKey& key, const Progress& progress)
{
    auto sealer = StreamSealer::begin(key);
    if (!sealer)
        return sealer.error();
    if (auto written = write(sealer->nonce().data(), kNonceSize); !written)
        return written.error();
    WipedBuffer buffer(kChunkSize);
    qint64 total = 0;
    while (true) {
        auto n = readFully(read, buffer.data(), kChunkSize);
        if (!n)
            return n.error();
        if (*n == 0)
            break;
        if (auto status = sealer->update(buffer.bytes(), *n); !status)
            return status.error();
        if (auto written = write(buffer.data(), *n); !written)
            return written.error();
        total += *n;
        if (progress)
            progress(total);
        if (*n < kChunkSize)
            break;
    }
    auto tag = sealer->finish();
    if (!tag)
        return tag.error();
    if (auto written = write(reinterpret_cast<const char*>(tag->data()), kTagSize); !written)
        return written.error();
    return total;
}

Result<qint64> open(const Reader& read, const Writer& write, const SymmetricKey& key, const Progress& progress)
{
    char nonce[kNonceSize];
    auto gotNonce = readFully(read, nonce, kNonceSize);
    if (!gotNonce)
        return gotNonce.error();
    if (*gotNonce < kNonceSize)
        return CryptoError::invalidData;
    auto opener = StreamOpener::begin(key, QByteArrayView(nonce, kNonceSize));
    if (!opener)
        return opener.error();

    // The last 16 bytes of the input are the tag, and the end is only known once reading
    // stops, so the newest 16 bytes are always held back from decryption.
    WipedBuffer buffer(kChunkSize + kTagSize);
    qsizetype held = 0;
    qint64 total = 0;
    while (true) {
        auto n = readFully(read, buffer.data() + held, kChunkSize + kTagSize - held);
        if (!n)
            return n.error();
        held += *n;
        const bool atEnd = held < kChunkSize + kTagSize;
        if (held > kTagSize) {
            const qsizetype ready = held - kTagSize;
            if (auto status = opener->update(buffer.bytes(), ready); !status)
                return status.error();
            if (write) {
                if (auto written = write(buffer.data(), ready); !written)
                    return written.error();
            }
            std::memmove(buffer.data(), buffer.data() + ready, kTagSize);
            held = kTagSize;
            total += ready;
            if (progress)
                progress(total);
        }
        if (atEnd)
            break;
    }
    if (held < kTagSize)
        return CryptoError::invalidData;
    if (auto status = opener->finish(QByteArrayView(buffer.data(), kTagSize)); !status)
        return status.error();
    return total;
}

Result<qint64> authenticate(const Reader& read, const SymmetricKey& key)
{
    char nonce[kNonceSize];
    auto gotNonce = readFully(read, nonce, kNonceSize);
    if (!gotNonce)
        return gotNonce.error();
    if (*gotNonce < kNonceSize)
        return CryptoError::invalidData;
    auto authenticator = StreamAuthenticator::begin(key, QByteArrayView(nonce, kNonceSize));
    if (!authenticator)
        return authenticator.error();
    // As in open(): the newest 16 bytes may be the tag and are held back.
    std::vector<char> buffer(static_cast<std::size_t>(kChunkSize + kTagSize));
    qsizetype held = 0;
    qint64 total = 0;
    while (true) {
        auto n = readFully(read, buffer.data() + held, kChunkSize + kTagSize - held);
        if (!n)
            return n.error();
        held += *n;
        const bool atEnd = held < kChunkSize + kTagSize;
        if (held > kTagSize) {
            const qsizetype ready = held - kTagSize;
            if (auto status = authenticator->update(reinterpret_cast<const std::uint8_t*>(buffer.data()), ready); !status)
                return status.error();
            std::memmove(buffer.data(), buffer.data() + ready, kTagSize);
            held = kTagSize;
            total += ready;
        }
        if (atEnd)
            break;
    }
    if (held < kTagSize)
        return CryptoError::invalidData;
    if (auto status = authenticator->finish(QByteArrayView(buffer.data(), kTagSize)); !status)
        return status.error();
    return total;
}

} // namespace StreamCipher

} // namespace Quillbox
