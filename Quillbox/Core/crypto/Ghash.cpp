#include "Ghash.h"

#include "../common/SecureBytes.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <utility>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define QUILLBOX_GHASH_WIDE 1
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 warns about the deliberately undefined upper halves inside its own AVX-512
// intrinsics (_mm256_undefined_si256 and friends).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#else
#define QUILLBOX_GHASH_WIDE 0
#endif

namespace Quillbox::Ghash {

Block Block::load(const std::uint8_t* bytes)
{
    Block b;
    for (int i = 0; i < 8; ++i) {
        b.hi = (b.hi << 8) | bytes[i];
        b.lo = (b.lo << 8) | bytes[8 + i];
    }
    return b;
}

void Block::store(std::uint8_t* bytes) const
{
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<std::uint8_t>(hi >> (56 - 8 * i));
        bytes[8 + i] = static_cast<std::uint8_t>(lo >> (56 - 8 * i));
    }
}

namespace {

std::atomic<bool> g_fastAllowed { true };

// Bit by bit, as the standard defines it, without branches on the operands (one of them
// is usually a power of the secret H).
Block portableMultiply(Block x, Block y)
{
    Block z;
    Block v = y;
    for (int i = 0; i < 128; ++i) {
        const quint64 word = i < 64 ? x.hi : x.lo;
        const quint64 take = 0 - ((word >> (63 - (i % 64))) & 1);
        z.hi ^= v.hi & take;
        z.lo ^= v.lo & take;
        const quint64 carry = 0 - (v.lo & 1);
        v.lo = (v.lo >> 1) | (v.hi << 63);
        v.hi = (v.hi >> 1) ^ (0xE100000000000000ULL & carry);
    }
    return z;
}

// The 512-bit path.
//
// A block loaded with its 16 bytes reversed is, as a 128-bit integer, exactly Block's
// {hi, lo}: bit 127 is GCM's x^0 and bit 0 its x^127. In that reflected form a carry-less
// product of two elements comes out as their field product times z^127 (z being the
// integer's own variable, z = 1/x), modulo the reflected polynomial
// g*(z) = z^128 + z^127 + z^126 + z^121 + 1. The reduction below is Montgomery's: it divides
// by z^128 while folding the low half away, two 64-bit steps against the constant
// 0xC2000000_00000000 (g*'s middle terms). One factor z is missing after that, so the
// stored powers of H are multiplied by z in advance (a one-bit left shift, reduced with
// g*'s low 128 bits 0xC200..0001), the usual "H times x^-1" arrangement; with K_k = H^k·z:
//     reduce(X · K_k) = X · H^k    for any block X.
// Sums of unreduced products are reduced once, so thirty-two blocks cost one reduction.

#if QUILLBOX_GHASH_WIDE

#define QUILLBOX_WIDE_TARGET __attribute__((target("avx512f,avx512bw,vpclmulqdq,pclmul")))

// Multiplies by z modulo g*.
Block timesZ(Block v)
{
    const quint64 carry = 0 - (v.hi >> 63);
    Block r { (v.hi << 1) | (v.lo >> 63), v.lo << 1 };
    r.hi ^= 0xC200000000000000ULL & carry;
    r.lo ^= 1 & carry;
    return r;
}

bool cpuHasWidePath()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("vpclmulqdq")
        && __builtin_cpu_supports("pclmul");
}

QUILLBOX_WIDE_TARGET inline __m128i toVector(Block b)
{
    return _mm_set_epi64x(static_cast<long long>(b.hi), static_cast<long long>(b.lo));
}

QUILLBOX_WIDE_TARGET inline Block fromVector(__m128i v)
{
    alignas(16) quint64 q[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(q), v);
    return Block { q[1], q[0] };
}

QUILLBOX_WIDE_TARGET inline __m128i reflectBytes(__m128i v)
{
    return _mm_shuffle_epi8(v, _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
}

// (hi·z^128 ⊕ mid·z^64 ⊕ lo) · z^-128 modulo g*.
QUILLBOX_WIDE_TARGET inline __m128i reduce(__m128i lo, __m128i mid, __m128i hi)
{
    const __m128i poly = _mm_set_epi64x(static_cast<long long>(0xC200000000000000ULL), 1);
    // Adding lo's low word times g* clears that word: its other parts land in mid.
    __m128i fold = _mm_clmulepi64_si128(lo, poly, 0x10);
    mid = _mm_xor_si128(mid, _mm_xor_si128(_mm_shuffle_epi32(lo, 0x4e), fold));
    // The same for mid's low word, landing in hi.
    fold = _mm_clmulepi64_si128(mid, poly, 0x10);
    return _mm_xor_si128(hi, _mm_xor_si128(_mm_shuffle_epi32(mid, 0x4e), fold));
}

QUILLBOX_WIDE_TARGET inline __m128i montgomeryMultiply(__m128i a, __m128i b)
{
    const __m128i lo = _mm_clmulepi64_si128(a, b, 0x00);
    const __m128i mid = _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x01), _mm_clmulepi64_si128(a, b, 0x10));
    const __m128i hi = _mm_clmulepi64_si128(a, b, 0x11);
    return reduce(lo, mid, hi);
}

QUILLBOX_WIDE_TARGET Block wideMultiply(Block x, Block y)
{
    return fromVector(montgomeryMultiply(toVector(x), toVector(timesZ(y))));
}

// Fills `table` with K_32, K_31, ..., K_1 (16 bytes each), so that four consecutive
// entries line up with four consecutive data blocks in one 512-bit register, followed by
// the 32 Karatsuba factors (hi ⊕ lo of each, in the low half) in the same order.
QUILLBOX_WIDE_TARGET void widePowers(Block h, std::uint8_t* table)
{
    const __m128i k1 = toVector(timesZ(h));
    __m128i k = k1;
    for (int power = 1; power <= Key::kWidePowers; ++power) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(table + 16 * (Key::kWidePowers - power)), k);
        // reduce(H^k·z · H·z) = H^(k+1)·z
        k = montgomeryMultiply(k, k1);
    }
    // Karatsuba's middle factors: each power's two halves XORed, in the low half.
    for (int i = 0; i < Key::kWidePowers; ++i) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(table + 16 * (Key::kWidePowers + i)), _mm_xor_si128(p, _mm_shuffle_epi32(p, 0x4e)));
    }
}

QUILLBOX_WIDE_TARGET inline __m128i foldLanes(__m512i v)
{
    const __m256i half = _mm256_xor_si256(_mm512_castsi512_si256(v), _mm512_extracti64x4_epi64(v, 1));
    return _mm_xor_si128(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
}

QUILLBOX_WIDE_TARGET inline __m512i loadReflected(const std::uint8_t* data)
{
    const __m512i reflect = _mm512_broadcast_i32x4(_mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
    return _mm512_shuffle_epi8(_mm512_loadu_si512(data), reflect);
}

// Adds the unreduced products of sixteen blocks at `data` with sixteen powers at `table`
// to lo, mid and hi, lane by lane, in Karatsuba's three multiplications: lo and hi are the
// halves' products, mid the product of the halves' sums, from which foldIn() takes lo and
// hi away again.
QUILLBOX_WIDE_TARGET inline void multiplyAdd16(const std::uint8_t* data, const std::uint8_t* table, __m512i& lo, __m512i& mid, __m512i& hi)
{
    for (int i = 0; i < 4; ++i) {
        const __m512i d = loadReflected(data + 64 * i);
        const __m512i k = _mm512_load_si512(table + 64 * i);
        const __m512i kx = _mm512_load_si512(table + 16 * Key::kWidePowers + 64 * i);
        const __m512i dx = _mm512_xor_si512(d, _mm512_shuffle_epi32(d, _MM_PERM_BADC));
        lo = _mm512_xor_si512(lo, _mm512_clmulepi64_epi128(d, k, 0x00));
        hi = _mm512_xor_si512(hi, _mm512_clmulepi64_epi128(d, k, 0x11));
        mid = _mm512_xor_si512(mid, _mm512_clmulepi64_epi128(dx, kx, 0x00));
    }
}

// y · K plus the Karatsuba sums folded across lanes, reduced. The running hash meets the
// data only here, after the wide sums, so one step's result feeds the next through as few
// instructions as possible.
QUILLBOX_WIDE_TARGET inline __m128i foldIn(__m128i y, __m128i k, __m512i lo, __m512i mid, __m512i hi)
{
    const __m128i yLo = _mm_clmulepi64_si128(y, k, 0x00);
    const __m128i yMid = _mm_xor_si128(_mm_clmulepi64_si128(y, k, 0x01), _mm_clmulepi64_si128(y, k, 0x10));
    const __m128i yHi = _mm_clmulepi64_si128(y, k, 0x11);
    const __m128i l = foldLanes(lo);
    const __m128i h = foldLanes(hi);
    const __m128i m = _mm_xor_si128(_mm_xor_si128(foldLanes(mid), l), h);
    return reduce(_mm_xor_si128(l, yLo), _mm_xor_si128(m, yMid), _mm_xor_si128(h, yHi));
}

// Hashes `blocks` whole blocks into `state`: state = (...((state ⊕ X1)·H ⊕ X2)·H ...)·H.
// Thirty-two blocks per reduction, then sixteen, then what is left one by one against
// the matching powers, still with a single reduction.
QUILLBOX_WIDE_TARGET void wideHashBlocks(const std::uint8_t* table, Block& state, const std::uint8_t* data, std::size_t blocks)
{
    static_assert(Key::kWidePowers == 32);
    const auto* powers = reinterpret_cast<const __m128i*>(table);
    __m128i y = toVector(state);
    if (blocks >= 16) {
        while (blocks >= 32) {
            __m512i lo = _mm512_setzero_si512(), mid = _mm512_setzero_si512(), hi = _mm512_setzero_si512();
            multiplyAdd16(data, table, lo, mid, hi);
            multiplyAdd16(data + 256, table + 256, lo, mid, hi);
            y = foldIn(y, _mm_load_si128(powers), lo, mid, hi); // K_32
            data += 512;
            blocks -= 32;
        }
        if (blocks >= 16) {
            __m512i lo = _mm512_setzero_si512(), mid = _mm512_setzero_si512(), hi = _mm512_setzero_si512();
            multiplyAdd16(data, table + 256, lo, mid, hi);
            y = foldIn(y, _mm_load_si128(powers + 16), lo, mid, hi); // K_16
            data += 256;
            blocks -= 16;
        }
    }
    if (blocks > 0) {
        // The last r < 16 blocks against K_r..K_1.
        const __m128i* k = powers + (Key::kWidePowers - blocks);
        __m128i x = _mm_xor_si128(reflectBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data))), y);
        __m128i lo = _mm_clmulepi64_si128(x, k[0], 0x00);
        __m128i mid = _mm_xor_si128(_mm_clmulepi64_si128(x, k[0], 0x01), _mm_clmulepi64_si128(x, k[0], 0x10));
        __m128i hi = _mm_clmulepi64_si128(x, k[0], 0x11);
        for (std::size_t j = 1; j < blocks; ++j) {
            x = reflectBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * j)));
            lo = _mm_xor_si128(lo, _mm_clmulepi64_si128(x, k[j], 0x00));
            mid = _mm_xor_si128(mid, _mm_xor_si128(_mm_clmulepi64_si128(x, k[j], 0x01), _mm_clmulepi64_si128(x, k[j], 0x10)));
            hi = _mm_xor_si128(hi, _mm_clmulepi64_si128(x, k[j], 0x11));
        }
        y = reduce(lo, mid, hi);
    }
    state = fromVector(y);
}

#else

bool cpuHasWidePath()
{
    return false;
}

Block wideMultiply(Block x, Block y)
{
    return portableMultiply(x, y);
}

void widePowers(Block, std::uint8_t*) {}

void wideHashBlocks(const std::uint8_t*, Block&, const std::uint8_t*, std::size_t) {}

#endif

const EVP_CIPHER* aesEcb()
{
    static EVP_CIPHER* ecb = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
    return ecb;
}

EVP_MAC* gmac()
{
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "GMAC", nullptr);
    return mac;
}

} // namespace

bool fastPathSupported()
{
    static const bool supported = cpuHasWidePath();
    return supported;
}

bool fastPathEnabled()
{
    return fastPathSupported() && g_fastAllowed.load(std::memory_order_relaxed);
}

void setFastPathAllowed(bool allowed)
{
    g_fastAllowed.store(allowed, std::memory_order_relaxed);
}

Block multiply(Block x, Block y)
{
    return fastPathEnabled() ? wideMultiply(x, y) : portableMultiply(x, y);
}

Block power(Block h, quint64 n)
{
    Block result = kOne;
    Block square = h;
    while (n != 0) {
        if (n & 1)
            result = multiply(result, square);
        n >>= 1;
        if (n != 0)
            square = multiply(square, square);
    }
    return result;
}

// ---- Key ---------------------------------------------------------------------------------

std::shared_ptr<const Key> Key::create(const SymmetricKey& cipherKey)
{
    std::shared_ptr<Key> key(new Key());
    // H = E_K(0^128), and E_K(0^96 || 1), the mask of a GMAC under the all-zero IV.
    std::uint8_t in[32] = {};
    in[31] = 1;
    std::uint8_t out[32];
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int written = 0;
    if (!ctx || aesEcb() == nullptr || EVP_EncryptInit_ex2(ctx.get(), aesEcb(), cipherKey.data(), nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 || EVP_EncryptUpdate(ctx.get(), out, &written, in, 32) != 1 || written != 32)
        return nullptr;
    key->m_h = Block::load(out);
    key->m_maskForZeroIv = Block::load(out + 16);
    secureWipe(out, sizeof out);
    key->m_fast = fastPathEnabled();
    if (key->m_fast) {
        widePowers(key->m_h, key->m_powers.data());
    } else {
        if (gmac() == nullptr)
            return nullptr;
        std::memcpy(key->m_cipherKey.data(), cipherKey.data(), SymmetricKey::kSize);
    }
    return key;
}

Key::~Key()
{
    secureWipe(&m_h, sizeof m_h);
    secureWipe(&m_maskForZeroIv, sizeof m_maskForZeroIv);
    secureWipe(m_powers.data(), m_powers.size());
    secureWipe(m_cipherKey.data(), m_cipherKey.size());
}

// ---- Accumulator ---------------------------------------------------------------------------

void Accumulator::MacDeleter::operator()(evp_mac_ctx_st* ctx) const
{
    EVP_MAC_CTX_free(ctx);
}

Accumulator::Accumulator(std::shared_ptr<const Key> key) : m_key(std::move(key))
{
    if (!m_key)
        return;
    if (m_key->m_fast) {
        m_usable = true;
        return;
    }
    m_mac.reset(EVP_MAC_CTX_new(gmac()));
    char cipherName[] = "AES-256-GCM";
    std::uint8_t iv[12] = {};
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipherName, 0),
        OSSL_PARAM_construct_octet_string(OSSL_MAC_PARAM_IV, iv, sizeof iv),
        OSSL_PARAM_construct_end(),
    };
    m_usable = m_mac && EVP_MAC_init(m_mac.get(), m_key->m_cipherKey.data(), SymmetricKey::kSize, params) == 1;
}

Accumulator::Accumulator(Accumulator&& other) noexcept
    : m_key(std::move(other.m_key)),
      m_mac(std::move(other.m_mac)),
      m_state(other.m_state),
      m_pending(other.m_pending),
      m_pendingSize(other.m_pendingSize),
      m_length(other.m_length),
      m_usable(other.m_usable)
{
    other.wipe();
}

Accumulator& Accumulator::operator=(Accumulator&& other) noexcept
{
    if (this != &other) {
        wipe();
        m_key = std::move(other.m_key);
        m_mac = std::move(other.m_mac);
        m_state = other.m_state;
        m_pending = other.m_pending;
        m_pendingSize = other.m_pendingSize;
        m_length = other.m_length;
        m_usable = other.m_usable;
        other.wipe();
    }
    return *this;
}

Accumulator::~Accumulator()
{
    wipe();
}

void Accumulator::wipe()
{
    secureWipe(&m_state, sizeof m_state);
    secureWipe(m_pending.data(), m_pending.size());
    m_pendingSize = 0;
    m_mac.reset();
    m_usable = false;
}

bool Accumulator::update(const std::uint8_t* data, std::size_t size)
{
    if (!m_usable)
        return false;
    if (size == 0)
        return true;
    m_length += size;
    if (m_mac) {
        if (EVP_MAC_update(m_mac.get(), data, size) != 1) {
            wipe();
            return false;
        }
        return true;
    }
    if (m_pendingSize > 0) {
        const std::size_t take = std::min(size, m_pending.size() - m_pendingSize);
        std::memcpy(m_pending.data() + m_pendingSize, data, take);
        m_pendingSize += take;
        data += take;
        size -= take;
        if (m_pendingSize < m_pending.size())
            return true;
        wideHashBlocks(m_key->m_powers.data(), m_state, m_pending.data(), 1);
        m_pendingSize = 0;
    }
    const std::size_t whole = size / 16;
    if (whole > 0)
        wideHashBlocks(m_key->m_powers.data(), m_state, data, whole);
    m_pendingSize = size % 16;
    if (m_pendingSize > 0)
        std::memcpy(m_pending.data(), data + 16 * whole, m_pendingSize);
    return true;
}

std::optional<Block> Accumulator::finish()
{
    if (!m_usable)
        return std::nullopt;
    std::optional<Block> value;
    if (m_mac) {
        std::uint8_t tag[16];
        std::size_t size = 0;
        if (EVP_MAC_final(m_mac.get(), tag, &size, sizeof tag) == 1 && size == sizeof tag) {
            const Block lengths { m_length * 8, 0 };
            value = Block::load(tag) ^ m_key->m_maskForZeroIv ^ multiply(lengths, m_key->m_h);
        }
        secureWipe(tag, sizeof tag);
    } else {
        if (m_pendingSize > 0) {
            std::fill(m_pending.begin() + static_cast<std::ptrdiff_t>(m_pendingSize), m_pending.end(), std::uint8_t(0));
            wideHashBlocks(m_key->m_powers.data(), m_state, m_pending.data(), 1);
        }
        value = wideMultiply(m_state, m_key->m_h);
    }
    wipe();
    return value;
}

} // namespace Quillbox::Ghash
