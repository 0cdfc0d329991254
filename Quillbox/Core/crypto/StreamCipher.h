#pragma once

#include "../common/Result.h"
#include "../common/SymmetricKey.h"
#include "CryptoEngine.h"
#include "Ghash.h"

#include <QByteArrayView>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Quillbox {

class GcmStream;
// Lets tests start a sealer's or opener's count of bytes near the length limit, which
// would otherwise take 64 GiB of encryption to reach.
struct StreamCipherTestAccess;

// The most plaintext one value may hold: GCM's limit, 2^32 - 2 blocks of keystream.
inline constexpr quint64 kMaxStreamLength = (quint64(1) << 36) - 32;

// The sealed format of CryptoEngine — nonce (12) | ciphertext (n) | tag (16), no
// associated data — produced and consumed piece by piece, so a value of any size passes
// through a buffer of fixed size. The bytes are identical to CryptoEngine::encrypt's, and
// each side opens what the other sealed.
//
// Where GHASH has its 512-bit path (Ghash::fastPathEnabled() when begin() runs), GCM is
// put together from its parts: AES-256-CTR from OpenSSL for the keystream and
// Ghash::Accumulator over the ciphertext for the tag, which is faster than OpenSSL's own
// GCM on such CPUs. Elsewhere OpenSSL's AES-256-GCM does all of it. Both give the same
// bytes. A value longer than kMaxStreamLength is refused either way.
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
    std::unique_ptr<GcmStream> m_stream; // null once finished or failed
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
    // Checks the tag (decryptionFailed when it does not match).
    [[nodiscard]] Status finish(QByteArrayView tag);

private:
    StreamOpener();
    friend struct StreamCipherTestAccess;
    std::unique_ptr<GcmStream> m_stream; // null once finished or failed
    quint64 m_length = 0;
};

// Checks a sealed value's tag from its ciphertext alone, without decrypting it, with the
// ciphertext hashed in runs that may go to different threads and are joined at the end.
// The tag is E_K(J0) ⊕ GHASH(C || [0]64 || [8n]64) with J0 = nonce || 00000001, and GHASH
// splits at block boundaries (see Ghash.h), so each run hashes its own range on its own
// and finish() puts the pieces together with a few multiplications.
//
// The authenticator is only read after begin(): runs may be made and fed on any threads
// at once. Each Run keeps what it needs of the key, so it stays usable if the
// authenticator goes first. Key material is wiped when the last holder drops it.
class SegmentedAuthenticator final {
public:
    class Run final {
    public:
        Run(Run&&) noexcept = default;
        Run& operator=(Run&&) noexcept = default;
        ~Run() = default;

        // The next `size` bytes of ciphertext of this run, in pieces of any size.
        [[nodiscard]] Status update(const std::uint8_t* ciphertext, qsizetype size);

        // Where the run starts in the ciphertext, and how many bytes it has been given.
        [[nodiscard]] qint64 offset() const { return m_offset; }
        [[nodiscard]] qint64 size() const { return static_cast<qint64>(m_hash.length()); }

    private:
        friend class SegmentedAuthenticator;
        Run(std::shared_ptr<const Ghash::Key> key, qint64 offset);
        Ghash::Accumulator m_hash;
        qint64 m_offset = 0;
    };

    // `nonce` must be exactly 12 bytes (invalidData otherwise).
    [[nodiscard]] static Result<SegmentedAuthenticator> begin(const SymmetricKey& key, QByteArrayView nonce);

    SegmentedAuthenticator(SegmentedAuthenticator&& other) noexcept;
    SegmentedAuthenticator& operator=(SegmentedAuthenticator&& other) noexcept;
    ~SegmentedAuthenticator();

    // A run of the ciphertext starting at byte `offset`, a multiple of 16 (a run made at any
    // other offset is refused by finish()).
    [[nodiscard]] Run run(qint64 offset) const;

    // Joins runs that cover [0, length) exactly once, in any order, and checks `tag` in
    // constant time. Every run but the one ending at `length` must be whole blocks long.
    // invalidData when the tag is not 16 bytes; decryptionFailed when it does not match, and
    // when the runs overlap, leave gaps, end elsewhere than `length`, have a misaligned
    // length or offset, or come from another authenticator.
    [[nodiscard]] Status finish(std::vector<Run> runs, qint64 length, QByteArrayView tag) const;

private:
    SegmentedAuthenticator(std::shared_ptr<const Ghash::Key> key, Ghash::Block mask);
    std::shared_ptr<const Ghash::Key> m_key;
    Ghash::Block m_mask; // E_K(J0)
};

// Checks a sealed value's tag from its ciphertext alone, without decrypting it: one run
// of SegmentedAuthenticator over the whole ciphertext. Accepts exactly what StreamOpener
// accepts.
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
    StreamAuthenticator(SegmentedAuthenticator authenticator, SegmentedAuthenticator::Run run);
    SegmentedAuthenticator m_authenticator;
    std::optional<SegmentedAuthenticator::Run> m_run; // empty once finished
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
