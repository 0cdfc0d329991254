/*
 * Implements piece-by-piece AES-256-GCM sealing and opening on top of Gcm::start, Gcm::update and
 * the finish calls. begin makes a context, update transforms each piece in place while counting
 * bytes against kMaxStreamLength, and finish produces or checks the tag. A finish or any failure
 * resets the context to null, after which every further call fails, so a new value needs a fresh
 * begin.
 */
#include "StreamCipher.h"

#include <openssl/rand.h>

namespace Quillbox {

namespace {

// Whether `size` more bytes keep a value of `length` bytes within GCM's limit. OpenSSL
// refuses to go past it as well; checking first refuses the whole piece, not part of it.
bool fits(quint64 length, qsizetype size)
{
    // The size >= 0 test rules out negative pieces, and the subtraction cannot wrap: m_length only
    // grows by pieces that passed this check, so it never exceeds kMaxStreamLength.
    return size >= 0 && static_cast<quint64>(size) <= kMaxStreamLength - length;
}

} // namespace

// ---- StreamSealer -------------------------------------------------------------------------

StreamSealer::StreamSealer() = default;
StreamSealer::StreamSealer(StreamSealer&&) noexcept = default;
StreamSealer& StreamSealer::operator=(StreamSealer&&) noexcept = default;
StreamSealer::~StreamSealer() = default;

Result<StreamSealer> StreamSealer::begin(const SymmetricKey& key)
{
    StreamSealer sealer;
    // Each sealer draws its own random 12-byte nonce, so one key can seal many values; it is kept
    // so nonce() can hand it out for the sealed format's header.
    if (RAND_bytes(sealer.m_nonce.data(), static_cast<int>(kNonceSize)) != 1)
        return CryptoError::encryptionFailed;
    sealer.m_ctx = Gcm::start(true, key.data(), sealer.m_nonce.data());
    if (!sealer.m_ctx)
        return CryptoError::encryptionFailed;
    return sealer;
}

QByteArrayView StreamSealer::nonce() const
{
    return QByteArrayView(reinterpret_cast<const char*>(m_nonce.data()), kNonceSize);
}

Status StreamSealer::update(std::uint8_t* data, qsizetype size)
{
    // A failed piece drops the context, so later updates and finish fail too instead of sealing a
    // stream with a gap in it.
    if (!m_ctx || !fits(m_length, size) || !Gcm::update(m_ctx.get(), true, data, data, size)) {
        m_ctx.reset();
        return CryptoError::encryptionFailed;
    }
    m_length += static_cast<quint64>(size);
    return {};
}

Result<std::array<std::uint8_t, kTagSize>> StreamSealer::finish()
{
    if (!m_ctx)
        return CryptoError::encryptionFailed;
    std::array<std::uint8_t, kTagSize> tag {};
    // The context is dropped whether or not the tag came out, which leaves the sealer spent either
    // way.
    const bool ok = Gcm::finishSeal(m_ctx.get(), tag.data());
    m_ctx.reset();
    if (!ok)
        return CryptoError::encryptionFailed;
    return tag;
}

// ---- StreamOpener -------------------------------------------------------------------------

StreamOpener::StreamOpener() = default;
StreamOpener::StreamOpener(StreamOpener&&) noexcept = default;
StreamOpener& StreamOpener::operator=(StreamOpener&&) noexcept = default;
StreamOpener::~StreamOpener() = default;

Result<StreamOpener> StreamOpener::begin(const SymmetricKey& key, QByteArrayView nonce)
{
    if (nonce.size() != kNonceSize)
        return CryptoError::invalidData;
    StreamOpener opener;
    opener.m_ctx = Gcm::start(false, key.data(), reinterpret_cast<const std::uint8_t*>(nonce.data()));
    if (!opener.m_ctx)
        return CryptoError::decryptionFailed;
    return opener;
}

Status StreamOpener::update(std::uint8_t* data, qsizetype size)
{
    if (!m_ctx || !fits(m_length, size) || !Gcm::update(m_ctx.get(), false, data, data, size)) {
        m_ctx.reset();
        return CryptoError::decryptionFailed;
    }
    m_length += static_cast<quint64>(size);
    return {};
}

Status StreamOpener::finish(QByteArrayView tag)
{
    if (!m_ctx)
        return CryptoError::decryptionFailed;
    // A tag of the wrong size also spends the opener, but is reported as invalidData rather than
    // decryptionFailed.
    if (tag.size() != kTagSize) {
        m_ctx.reset();
        return CryptoError::invalidData;
    }
    const bool ok = Gcm::finishOpen(m_ctx.get(), reinterpret_cast<const std::uint8_t*>(tag.data()));
    m_ctx.reset();
    if (!ok)
        return CryptoError::decryptionFailed;
    return {};
}

} // namespace Quillbox
