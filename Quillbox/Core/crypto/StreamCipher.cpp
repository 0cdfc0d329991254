#include "StreamCipher.h"

#include "GcmPrimitive.h"

#include "../common/SecureBytes.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace Quillbox {

// ---- GcmStream ----------------------------------------------------------------------------

namespace {

const EVP_CIPHER* aesCtr()
{
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CTR", nullptr);
    return cipher;
}

// The composed path encrypts and hashes in stripes of this size, so the hash reads what
// the cipher has just written while it is still in the first-level cache (16 KiB measured
// a few percent faster than 4, 64 or 256 KiB).
constexpr qsizetype kStripe = qsizetype(16) << 10;

} // namespace

// One value's AES-256-GCM in one direction. Either OpenSSL's GCM does all of it, or, with
// GHASH on its 512-bit path, OpenSSL's AES-256-CTR makes the keystream and an Accumulator
// hashes the ciphertext:
//     J0 = nonce || 00000001
//     C  = P ⊕ (E_K(J0 + 1) || E_K(J0 + 2) || ...)
//     T  = E_K(J0) ⊕ GHASH(C) · H ⊕ ([0]64 || [8n]64) · H
// GCM increments only the low 32 bits of the counter block and OpenSSL's CTR all 128 of
// them; they agree as long as the low 32 bits do not wrap, which the length limit the
// callers enforce guarantees (at most 2^32 - 2 blocks after J0).
class GcmStream final {
public:
    // Null when the cipher fails.
    [[nodiscard]] static std::unique_ptr<GcmStream> start(const SymmetricKey& key, const std::uint8_t* nonce, bool encrypt);

    ~GcmStream() { secureWipe(&m_mask, sizeof m_mask); }
    GcmStream(const GcmStream&) = delete;
    GcmStream& operator=(const GcmStream&) = delete;

    // Encrypts or decrypts `size` bytes in place.
    [[nodiscard]] bool update(std::uint8_t* data, qsizetype size);
    // Sealing: writes the tag of everything so far. The stream is spent afterwards.
    [[nodiscard]] bool finishTag(std::uint8_t* tag);
    // Opening: whether `tag` is the tag of everything so far. The stream is spent afterwards.
    [[nodiscard]] bool finishMatches(const std::uint8_t* tag);

private:
    explicit GcmStream(bool encrypt) : m_encrypt(encrypt) {}
    // Composed path: E_K(J0) ⊕ GHASH(C) · H ⊕ L · H.
    [[nodiscard]] std::optional<Ghash::Block> composedTag();

    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> m_ctx { EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free };
    std::optional<Ghash::Accumulator> m_hash; // set on the composed path
    Ghash::Block m_mask; // composed path: E_K(J0)
    bool m_encrypt = true;
};

std::unique_ptr<GcmStream> GcmStream::start(const SymmetricKey& key, const std::uint8_t* nonce, bool encrypt)
{
    std::unique_ptr<GcmStream> stream(new GcmStream(encrypt));
    if (!stream->m_ctx)
        return nullptr;
    if (Ghash::fastPathEnabled()) {
        auto hashKey = Ghash::Key::create(key);
        if (!hashKey)
            return nullptr;
        // The switch may have been flipped in between; a portable Key is no faster than
        // OpenSSL's GCM, so that case takes the plain path below.
        if (hashKey->isFast()) {
            // The counter starts at J0: its first keystream block is the tag's mask, and
            // the ciphertext's keystream follows from J0 + 1 on, as GCM has it.
            std::uint8_t counter[16] = {};
            std::memcpy(counter, nonce, kNonceSize);
            counter[15] = 1;
            std::uint8_t mask[16] = {};
            int written = 0;
            const bool ok = aesCtr() != nullptr && EVP_EncryptInit_ex2(stream->m_ctx.get(), aesCtr(), key.data(), counter, nullptr) == 1
                && EVP_EncryptUpdate(stream->m_ctx.get(), mask, &written, mask, 16) == 1 && written == 16;
            stream->m_mask = Ghash::Block::load(mask);
            secureWipe(mask, sizeof mask);
            if (!ok)
                return nullptr;
            stream->m_hash.emplace(std::move(hashKey));
            return stream;
        }
    }
    const EVP_CIPHER* cipher = Gcm::cipher();
    const int ok = cipher == nullptr ? 0
        : encrypt                    ? EVP_EncryptInit_ex2(stream->m_ctx.get(), cipher, key.data(), nonce, nullptr)
                                     : EVP_DecryptInit_ex2(stream->m_ctx.get(), cipher, key.data(), nonce, nullptr);
    if (ok != 1)
        return nullptr;
    return stream;
}

bool GcmStream::update(std::uint8_t* data, qsizetype size)
{
    if (!m_hash)
        return Gcm::update(m_ctx.get(), m_encrypt, data, data, size);
    // The hash covers the ciphertext: taken after encrypting, before decrypting.
    for (qsizetype done = 0; done < size;) {
        const qsizetype n = std::min(kStripe, size - done);
        std::uint8_t* stripe = data + done;
        if (!m_encrypt && !m_hash->update(stripe, static_cast<std::size_t>(n)))
            return false;
        if (!Gcm::update(m_ctx.get(), true, stripe, stripe, n))
            return false;
        if (m_encrypt && !m_hash->update(stripe, static_cast<std::size_t>(n)))
            return false;
        done += n;
    }
    return true;
}

std::optional<Ghash::Block> GcmStream::composedTag()
{
    const Ghash::Block lengths { 0, m_hash->length() * 8 };
    const Ghash::Block h = m_hash->key()->h();
    auto value = m_hash->finish();
    m_hash.reset();
    if (!value)
        return std::nullopt;
    // A hash value of known ciphertext gives H away, so it does not stay behind.
    std::optional<Ghash::Block> tag = m_mask ^ *value ^ Ghash::multiply(lengths, h);
    secureWipe(&*value, sizeof *value);
    secureWipe(&m_mask, sizeof m_mask);
    return tag;
}

bool GcmStream::finishTag(std::uint8_t* tag)
{
    if (m_hash) {
        auto value = composedTag();
        if (!value)
            return false;
        value->store(tag);
        secureWipe(&*value, sizeof *value);
        return true;
    }
    std::uint8_t none[16];
    int finalLength = 0;
    return EVP_EncryptFinal_ex(m_ctx.get(), none, &finalLength) == 1 && finalLength == 0
        && EVP_CIPHER_CTX_ctrl(m_ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) == 1;
}

bool GcmStream::finishMatches(const std::uint8_t* tag)
{
    if (m_hash) {
        auto value = composedTag();
        if (!value)
            return false;
        std::uint8_t expected[kTagSize];
        value->store(expected);
        const bool match = constantTimeEquals(QByteArrayView(reinterpret_cast<const char*>(expected), kTagSize),
                                              QByteArrayView(reinterpret_cast<const char*>(tag), kTagSize));
        secureWipe(expected, sizeof expected);
        secureWipe(&*value, sizeof *value);
        return match;
    }
    // OpenSSL compares in constant time itself.
    std::uint8_t copy[kTagSize];
    std::memcpy(copy, tag, kTagSize);
    std::uint8_t none[16];
    int finalLength = 0;
    return EVP_CIPHER_CTX_ctrl(m_ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), copy) == 1
        && EVP_DecryptFinal_ex(m_ctx.get(), none, &finalLength) == 1;
}

namespace {

// Whether `size` more bytes keep a value of `length` bytes within GCM's limit.
bool fits(quint64 length, qsizetype size)
{
    return size >= 0 && static_cast<quint64>(size) <= kMaxStreamLength - length;
}

} // namespace

// ---- StreamSealer / StreamOpener ----------------------------------------------------------

StreamSealer::StreamSealer() = default;
StreamSealer::StreamSealer(StreamSealer&&) noexcept = default;
StreamSealer& StreamSealer::operator=(StreamSealer&&) noexcept = default;
StreamSealer::~StreamSealer() = default;

Result<StreamSealer> StreamSealer::begin(const SymmetricKey& key)
{
    StreamSealer sealer;
    if (RAND_bytes(sealer.m_nonce.data(), static_cast<int>(kNonceSize)) != 1)
        return CryptoError::encryptionFailed;
    sealer.m_stream = GcmStream::start(key, sealer.m_nonce.data(), true);
    if (!sealer.m_stream)
        return CryptoError::encryptionFailed;
    return sealer;
}

QByteArrayView StreamSealer::nonce() const
{
    return QByteArrayView(reinterpret_cast<const char*>(m_nonce.data()), kNonceSize);
}

Status StreamSealer::update(std::uint8_t* data, qsizetype size)
{
    if (!m_stream || !fits(m_length, size) || !m_stream->update(data, size)) {
        m_stream.reset();
        return CryptoError::encryptionFailed;
    }
    m_length += static_cast<quint64>(size);
    return {};
}

Result<std::array<std::uint8_t, kTagSize>> StreamSealer::finish()
{
    if (!m_stream)
        return CryptoError::encryptionFailed;
    std::array<std::uint8_t, kTagSize> tag {};
    const bool ok = m_stream->finishTag(tag.data());
    m_stream.reset();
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
    opener.m_stream = GcmStream::start(key, reinterpret_cast<const std::uint8_t*>(nonce.data()), false);
    if (!opener.m_stream)
        return CryptoError::decryptionFailed;
    return opener;
}

Status StreamOpener::update(std::uint8_t* data, qsizetype size)
{
    if (!m_stream || !fits(m_length, size) || !m_stream->update(data, size)) {
        m_stream.reset();
        return CryptoError::decryptionFailed;
    }
    m_length += static_cast<quint64>(size);
    return {};
}

Status StreamOpener::finish(QByteArrayView tag)
{
    if (!m_stream)
        return CryptoError::decryptionFailed;
    if (tag.size() != kTagSize) {
        m_stream.reset();
        return CryptoError::invalidData;
    }
    const bool ok = m_stream->finishMatches(reinterpret_cast<const std::uint8_t*>(tag.data()));
    m_stream.reset();
    if (!ok)
        return CryptoError::decryptionFailed;
    return {};
}

// ---- SegmentedAuthenticator ---------------------------------------------------------------

namespace {

bool encryptBlock(const SymmetricKey& key, const std::uint8_t* in, std::uint8_t* out)
{
    static EVP_CIPHER* ecb = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int written = 0;
    return ctx && ecb != nullptr && EVP_EncryptInit_ex2(ctx.get(), ecb, key.data(), nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 && EVP_EncryptUpdate(ctx.get(), out, &written, in, 16) == 1 && written == 16;
}

} // namespace

SegmentedAuthenticator::Run::Run(std::shared_ptr<const Ghash::Key> key, qint64 offset) : m_hash(std::move(key)), m_offset(offset) {}

Status SegmentedAuthenticator::Run::update(const std::uint8_t* ciphertext, qsizetype size)
{
    if (size < 0 || !m_hash.update(ciphertext, static_cast<std::size_t>(size)))
        return CryptoError::decryptionFailed;
    return {};
}

SegmentedAuthenticator::SegmentedAuthenticator(std::shared_ptr<const Ghash::Key> key, Ghash::Block mask)
    : m_key(std::move(key)), m_mask(mask)
{
}

SegmentedAuthenticator::SegmentedAuthenticator(SegmentedAuthenticator&& other) noexcept
    : m_key(std::move(other.m_key)), m_mask(other.m_mask)
{
    secureWipe(&other.m_mask, sizeof other.m_mask);
}

SegmentedAuthenticator& SegmentedAuthenticator::operator=(SegmentedAuthenticator&& other) noexcept
{
    if (this != &other) {
        m_key = std::move(other.m_key);
        m_mask = other.m_mask;
        secureWipe(&other.m_mask, sizeof other.m_mask);
    }
    return *this;
}

SegmentedAuthenticator::~SegmentedAuthenticator()
{
    secureWipe(&m_mask, sizeof m_mask);
}

Result<SegmentedAuthenticator> SegmentedAuthenticator::begin(const SymmetricKey& key, QByteArrayView nonce)
{
    if (nonce.size() != kNonceSize)
        return CryptoError::invalidData;
    auto hashKey = Ghash::Key::create(key);
    if (!hashKey)
        return CryptoError::decryptionFailed;
    // J0 = nonce || 0x00000001, the counter block whose encryption masks the tag.
    std::uint8_t counter[16] = {};
    std::memcpy(counter, nonce.data(), kNonceSize);
    counter[15] = 1;
    std::uint8_t mask[16];
    if (!encryptBlock(key, counter, mask))
        return CryptoError::decryptionFailed;
    SegmentedAuthenticator authenticator(std::move(hashKey), Ghash::Block::load(mask));
    secureWipe(mask, sizeof mask);
    return authenticator;
}

SegmentedAuthenticator::Run SegmentedAuthenticator::run(qint64 offset) const
{
    return Run(m_key, offset);
}

Status SegmentedAuthenticator::finish(std::vector<Run> runs, qint64 length, QByteArrayView tag) const
{
    if (tag.size() != kTagSize)
        return CryptoError::invalidData;
    if (!m_key || runs.empty() || length < 0)
        return CryptoError::decryptionFailed;
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
        return a.offset() < b.offset() || (a.offset() == b.offset() && a.size() < b.size());
    });
    // Laid end to end from 0 to `length`, only the last one with data allowed a partial block.
    qint64 covered = 0;
    for (const Run& run : runs) {
        if (run.m_hash.key() != m_key || run.offset() != covered || run.offset() % 16 != 0)
            return CryptoError::decryptionFailed;
        covered += run.size();
        if (covered != length && run.size() % 16 != 0)
            return CryptoError::decryptionFailed;
    }
    if (covered != length)
        return CryptoError::decryptionFailed;

    // Hash values of known ciphertext give H away, so none of them is left behind.
    Ghash::Block sum;
    bool first = true;
    bool complete = true;
    for (Run& run : runs) {
        const auto blocks = static_cast<quint64>((run.size() + 15) / 16);
        auto value = run.m_hash.finish();
        if (!value) {
            complete = false;
            break;
        }
        if (!first && blocks > 0)
            sum = Ghash::multiply(sum, Ghash::power(m_key->h(), blocks));
        sum ^= *value;
        secureWipe(&*value, sizeof *value);
        first = false;
    }
    const Ghash::Block lengths { 0, static_cast<quint64>(length) * 8 };
    Ghash::Block expected = m_mask ^ sum ^ Ghash::multiply(lengths, m_key->h());
    std::uint8_t expectedBytes[kTagSize];
    expected.store(expectedBytes);
    const bool match = complete && constantTimeEquals(QByteArrayView(reinterpret_cast<const char*>(expectedBytes), kTagSize), tag);
    secureWipe(expectedBytes, sizeof expectedBytes);
    secureWipe(&expected, sizeof expected);
    secureWipe(&sum, sizeof sum);
    if (!match)
        return CryptoError::decryptionFailed;
    return {};
}

} // namespace Quillbox
