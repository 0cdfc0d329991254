#pragma once

#include "../common/Result.h"
#include "../common/SymmetricKey.h"
#include "CryptoEngine.h"

#include <QByteArrayView>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

struct evp_cipher_ctx_st;
struct evp_mac_ctx_st;

namespace Quillbox {

// The sealed format of CryptoEngine — nonce (12) | ciphertext (n) | tag (16), no
// associated data — produced and consumed piece by piece, so a value of any size passes
// through a buffer of fixed size. The bytes are identical to CryptoEngine::encrypt's, and
// each side opens what the other sealed.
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
    struct CtxDeleter {
        void operator()(evp_cipher_ctx_st* ctx) const;
    };
    std::unique_ptr<evp_cipher_ctx_st, CtxDeleter> m_ctx;
    std::array<std::uint8_t, kNonceSize> m_nonce {};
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
    // Checks the tag (decryptionFailed when it does not match).
    [[nodiscard]] Status finish(QByteArrayView tag);

private:
    StreamOpener();
    struct CtxDeleter {
        void operator()(evp_cipher_ctx_st* ctx) const;
    };
    std::unique_ptr<evp_cipher_ctx_st, CtxDeleter> m_ctx;
};

// Checks a sealed value's tag from its ciphertext alone, without decrypting it: the tag is
// GHASH over the ciphertext, which the cipher's GMAC computes at hashing speed; only the
// final length block differs between the two, and that difference is corrected with one
// multiplication in GF(2^128). Accepts exactly what StreamOpener accepts.
class StreamAuthenticator final {
public:
    [[nodiscard]] static Result<StreamAuthenticator> begin(const SymmetricKey& key, QByteArrayView nonce);

    StreamAuthenticator(StreamAuthenticator&&) noexcept;
    StreamAuthenticator& operator=(StreamAuthenticator&&) noexcept;
    ~StreamAuthenticator();

    [[nodiscard]] Status update(const std::uint8_t* ciphertext, qsizetype size);
    // decryptionFailed when the tag does not match.
    [[nodiscard]] Status finish(QByteArrayView tag);

private:
    StreamAuthenticator();
    struct MacDeleter {
        void operator()(evp_mac_ctx_st* ctx) const;
    };
    std::unique_ptr<evp_mac_ctx_st, MacDeleter> m_mac;
    std::array<std::uint8_t, 16> m_hashKey {}; // H = AES(K, 0^128)
    quint64 m_length = 0;
};

// Whole-stream helpers over caller-supplied byte sources and sinks.
namespace StreamCipher {

// Fills up to `capacity` bytes; returns how many, 0 at the end of the input.
using Reader = std::function<Result<qsizetype>(char* buffer, qsizetype capacity)>;
using Writer = std::function<Status(const char* data, qsizetype size)>;
// Plaintext bytes handled so far.
using Progress = std::function<void(qint64 done)>;

inline constexpr qsizetype kChunkSize = qsizetype(4) << 20;

// Seals everything `read` yields and hands the sealed value to `write` in order. Returns
// the plaintext size. Errors of `read` and `write` are returned unchanged.
[[nodiscard]] Result<qint64> seal(const Reader& read, const Writer& write, const SymmetricKey& key, const Progress& progress = {});

// Opens a sealed value read from `read`, handing plaintext to `write` as it is decrypted
// (so `write` sees unauthenticated bytes; see StreamOpener). Fails with invalidData when
// the input is shorter than 28 bytes and decryptionFailed when the tag does not match.
// Returns the plaintext size. `write` may be empty to only check the value.
[[nodiscard]] Result<qint64> open(const Reader& read, const Writer& write, const SymmetricKey& key, const Progress& progress = {});

// Checks a sealed value read from `read` without decrypting it (StreamAuthenticator).
// Same results as open() with no writer; returns the plaintext size.
[[nodiscard]] Result<qint64> authenticate(const Reader& read, const SymmetricKey& key);

} // namespace StreamCipher

} // namespace Quillbox
