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
