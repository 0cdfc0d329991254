#pragma once

#include "../common/SymmetricKey.h"

#include <QtGlobal>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

struct evp_mac_ctx_st;

// GHASH, the hash under AES-GCM's tag, computed in independent runs that are joined
// afterwards. A run's value is GHASH(X) · H, where GHASH(X1..Xm) = X1·H^m ⊕ ... ⊕ Xm·H
// over the data zero-padded to whole blocks; values join linearly:
//     GHASH(A || B) · H = (GHASH(A) · H) · H^blocks(B) ⊕ GHASH(B) · H    (A whole blocks)
// and GCM's tag over ciphertext C of n bytes is E_K(J0) ⊕ GHASH(C) · H ⊕ ([0]64 || [8n]64) · H.
//
// Two ways to hash, chosen when a Key is made:
//  - on x86-64 CPUs with AVX-512 (F, BW) and VPCLMULQDQ, 512-bit carry-less multiplication,
//    thirty-two blocks against the precomputed H^32..H^1 per reduction;
//  - anywhere else, OpenSSL's GMAC, which uses whatever the library has for the CPU. GMAC
//    over data A under IV v is T = E_K(J0(v)) ⊕ GHASH(A || L) with L = [8·len A]64 || [0]64,
//    and GHASH(A || L) = GHASH(A) · H ⊕ L · H, so a run's value is T ⊕ E_K(J0(v)) ⊕ L · H.
//    That is why values carry the extra factor H: it costs the 512-bit path one
//    multiplication per run and spares the portable one an inversion.
// Both paths produce the same values.
namespace Quillbox::Ghash {

// A 16-byte block and an element of GCM's field GF(2^128). `hi` holds bytes 0..7 and `lo`
// bytes 8..15, each read big-endian. As a field element the top bit of `hi` is the
// coefficient of x^0 and the bottom bit of `lo` that of x^127 (GCM's bit order); the field
// is defined by x^128 + x^7 + x^2 + x + 1.
struct Block {
    quint64 hi = 0;
    quint64 lo = 0;

    [[nodiscard]] static Block load(const std::uint8_t* bytes);
    void store(std::uint8_t* bytes) const;

    friend Block operator^(Block a, Block b) { return Block { a.hi ^ b.hi, a.lo ^ b.lo }; }
    Block& operator^=(Block b)
    {
        hi ^= b.hi;
        lo ^= b.lo;
        return *this;
    }
    friend bool operator==(const Block&, const Block&) = default;
};

// The field's multiplicative identity: x^0.
inline constexpr Block kOne { 0x8000000000000000ULL, 0 };

[[nodiscard]] Block multiply(Block x, Block y);
// h^n by square-and-multiply; h^0 is kOne.
[[nodiscard]] Block power(Block h, quint64 n);

// Whether this CPU can take the 512-bit path.
[[nodiscard]] bool fastPathSupported();
// Whether Keys made now take the 512-bit path: supported and not turned off.
[[nodiscard]] bool fastPathEnabled();
// Tests use this to exercise the portable path on a CPU that has the fast one. Affects
// Keys made afterwards (and which code multiply() runs); existing Keys keep their path.
void setFastPathAllowed(bool allowed);

// The hashing key of an AES-256 key, H = E_K(0^128), with what either path needs. Read
// only once made, so any number of Accumulators on any threads may share one. Wiped when
// dropped.
class Key final {
public:
    // Powers of H the 512-bit path keeps: as many blocks as it folds per reduction.
    static constexpr int kWidePowers = 32;

    // Null when the cipher fails.
    [[nodiscard]] static std::shared_ptr<const Key> create(const SymmetricKey& cipherKey);

    ~Key();
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    [[nodiscard]] Block h() const { return m_h; }
    [[nodiscard]] bool isFast() const { return m_fast; }

private:
    Key() = default;
    friend class Accumulator;

    Block m_h;
    bool m_fast = false;
    // 512-bit path: H^32, H^31, ..., H^1 in the form the multiplier takes (see Ghash.cpp),
    // then the same powers with their halves XORed for Karatsuba's middle product.
    alignas(64) std::array<std::uint8_t, 2 * 16 * kWidePowers> m_powers {};
    // Portable path: the cipher key, to start a GMAC per accumulator, and E_K(J0) for the
    // all-zero IV those GMACs use.
    std::array<std::uint8_t, SymmetricKey::kSize> m_cipherKey {};
    Block m_maskForZeroIv;
};

// GHASH · H over a stream of bytes handed over in pieces of any size; the last partial block
// is padded with zeros. Independent of every other accumulator, including those sharing
// its Key.
class Accumulator final {
public:
    explicit Accumulator(std::shared_ptr<const Key> key);
    Accumulator(Accumulator&& other) noexcept;
    Accumulator& operator=(Accumulator&& other) noexcept;
    ~Accumulator();

    // False when the underlying library fails (portable path only) or the accumulator has
    // been finished or moved from.
    [[nodiscard]] bool update(const std::uint8_t* data, std::size_t size);
    // GHASH · H of everything given so far; the accumulator is spent afterwards.
    [[nodiscard]] std::optional<Block> finish();

    // Bytes given so far.
    [[nodiscard]] quint64 length() const { return m_length; }
    [[nodiscard]] const std::shared_ptr<const Key>& key() const { return m_key; }

private:
    struct MacDeleter {
        void operator()(evp_mac_ctx_st* ctx) const;
    };
    void wipe();

    std::shared_ptr<const Key> m_key;
    std::unique_ptr<evp_mac_ctx_st, MacDeleter> m_mac;
    Block m_state; // 512-bit path: the running hash of the whole blocks so far
    std::array<std::uint8_t, 16> m_pending {};
    std::size_t m_pendingSize = 0;
    quint64 m_length = 0;
    bool m_usable = false;
};

} // namespace Quillbox::Ghash
