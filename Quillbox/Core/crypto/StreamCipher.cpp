#include "StreamCipher.h"

#include "GcmPrimitive.h"

#include "../common/SecureBytes.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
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

// ---- StreamAuthenticator -------------------------------------------------------------------

StreamAuthenticator::StreamAuthenticator(SegmentedAuthenticator authenticator, SegmentedAuthenticator::Run run)
    : m_authenticator(std::move(authenticator)), m_run(std::move(run))
{
}

StreamAuthenticator::StreamAuthenticator(StreamAuthenticator&&) noexcept = default;
StreamAuthenticator& StreamAuthenticator::operator=(StreamAuthenticator&&) noexcept = default;
StreamAuthenticator::~StreamAuthenticator() = default;

Result<StreamAuthenticator> StreamAuthenticator::begin(const SymmetricKey& key, QByteArrayView nonce)
{
    auto authenticator = SegmentedAuthenticator::begin(key, nonce);
    if (!authenticator)
        return authenticator.error();
    auto run = authenticator->run(0);
    return StreamAuthenticator(std::move(*authenticator), std::move(run));
}

Status StreamAuthenticator::update(const std::uint8_t* ciphertext, qsizetype size)
{
    if (!m_run)
        return CryptoError::decryptionFailed;
    return m_run->update(ciphertext, size);
}

Status StreamAuthenticator::finish(QByteArrayView tag)
{
    if (!m_run)
        return CryptoError::decryptionFailed;
    std::vector<SegmentedAuthenticator::Run> runs;
    runs.push_back(std::move(*m_run));
    m_run.reset();
    const qint64 length = runs.front().size();
    return m_authenticator.finish(std::move(runs), length, tag);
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
