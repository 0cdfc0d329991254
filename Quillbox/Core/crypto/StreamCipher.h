#pragma once

#include "../common/Result.h"
#include "../common/SymmetricKey.h"
#include "CryptoEngine.h"
#include "GcmPrimitive.h"

#include <QByteArrayView>

#include <array>
#include <cstdint>
#include <functional>

namespace Quillbox {

// Lets tests start a sealer's or opener's count of bytes near the length limit, which
// would otherwise take 64 GiB of encryption to reach.
struct StreamCipherTestAccess;

// The most plaintext one value may hold: GCM's limit, 2^32 - 2 blocks of keystream.
inline constexpr quint64 kMaxStreamLength = (quint64(1) << 36) - 32;

// The sealed format of CryptoEngine — nonce (12) | ciphertext (n) | tag (16), no
// associated data — produced and consumed piece by piece, so a value of any size passes
// through a buffer of fixed size. OpenSSL's AES-256-GCM does all of the work, so the bytes
// are identical to CryptoEngine::encrypt's and each side opens what the other sealed. A
// value longer than kMaxStreamLength is refused.
class StreamSealer final {
public:
    // Draws a fresh nonce; encryptionFailed when the random source or the cipher fails.
    [[nodiscard]] static Result<StreamSealer> begin(const SymmetricKey& key);

    StreamSealer(StreamSealer&&) noexcept;
    StreamSealer& operator=(StreamSealer&&) noexcept;
    ~StreamSealer();

    [[nodiscard]] QByteArrayView nonce() const;
    // Encrypts `size` bytes in place.
    [[nodiscard]] Status update(std::uint8_t* data, qsizetype size);
    // Ends the value and returns its tag; the sealer cannot be used afterwards.
    [[nodiscard]] Result<std::array<std::uint8_t, kTagSize>> finish();

private:
    StreamSealer();
    friend struct StreamCipherTestAccess;
    Gcm::Context m_ctx; // null once finished or failed
    std::array<std::uint8_t, kNonceSize> m_nonce {};
    quint64 m_length = 0;
};

// Decrypts piece by piece. What update() produces is NOT authenticated until finish()
// succeeds: callers keep it out of reach (a temporary file, a buffer) until then.
class StreamOpener final {
public:
    // `nonce` must be exactly 12 bytes (invalidData otherwise).
    [[nodiscard]] static Result<StreamOpener> begin(const SymmetricKey& key, QByteArrayView nonce);

    StreamOpener(StreamOpener&&) noexcept;
    StreamOpener& operator=(StreamOpener&&) noexcept;
    ~StreamOpener();

    // Decrypts `size` bytes in place.
    [[nodiscard]] Status update(std::uint8_t* data, qsizetype size);
    // Checks the tag (decryptionFailed when it does not match; OpenSSL compares in
    // constant time).
    [[nodiscard]] Status finish(QByteArrayView tag);

private:
    StreamOpener();
    friend struct StreamCipherTestAccess;
    Gcm::Context m_ctx; // null once finished or failed
    quint64 m_length = 0;
};

// What the file streams built on these classes share.
namespace StreamCipher {

// Takes `size` bytes of output in order; an error stops the stream.
using Writer = std::function<Status(const char* data, qsizetype size)>;
// Plaintext bytes handled so far.
using Progress = std::function<void(qint64 done)>;

// The piece size of file streams.
inline constexpr qsizetype kChunkSize = qsizetype(4) << 20;

} // namespace StreamCipher

} // namespace Quillbox
