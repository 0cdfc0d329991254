/*
 * Supplies the streaming-cipher tests with bytes and keys that can be rebuilt from a 32-bit seed,
 * plus a one-shot AES-256-GCM seal made directly through OpenSSL's EVP calls. randomBytes feeds
 * keyFrom and the seed-based referenceSeal, so a given seed always gives the same key, plaintext
 * or nonce. Sealed keeps the nonce, ciphertext and 16-byte tag apart so a test can hand each to
 * the code under test or change just one of them.
 */
#pragma once

// For the streaming-cipher tests: seeded test data and AES-256-GCM in one call straight
// from OpenSSL, the reference the streams are measured against.
#include "Quillbox/Core/common/SymmetricKey.h"

#include <QByteArray>

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace Quillbox::Testing {

using Bytes = std::vector<std::uint8_t>;
using Pieces = std::vector<qsizetype>;

inline Bytes randomBytes(std::size_t size, std::uint32_t seed)
{
    // Each byte takes the low 8 bits of one 32-bit draw, so the same seed and size always give the
    // same bytes.
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

inline SymmetricKey keyFrom(std::uint32_t seed)
{
    const Bytes bytes = randomBytes(32, seed);
    // The unchecked dereference relies on fromBytes accepting exactly 32 bytes, the AES-256 key
    // size.
    return *SymmetricKey::fromBytes(QByteArrayView(reinterpret_cast<const char*>(bytes.data()), 32));
}

inline QByteArray toArray(const std::uint8_t* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

inline QByteArray toArray(const Bytes& bytes)
{
    return toArray(bytes.data(), bytes.size());
}

struct Sealed {
    QByteArray nonce;
    Bytes ciphertext;
    QByteArray tag;
};

inline Sealed referenceSeal(const SymmetricKey& key, const Bytes& plain, const QByteArray& nonce)
{
    // GCM does not pad, so the ciphertext is exactly as long as the plaintext and can be sized
    // before encrypting.
    Sealed sealed { nonce, Bytes(plain.size()), {} };
    std::uint8_t tag[16];
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int written = 0;
    bool ok = EVP_EncryptInit_ex2(ctx, EVP_aes_256_gcm(), key.data(), reinterpret_cast<const std::uint8_t*>(nonce.constData()), nullptr) == 1;
    // Update is skipped for empty plaintext, whose data() may be null; Final then only completes
    // the tag computation.
    if (!plain.empty())
        ok = ok && EVP_EncryptUpdate(ctx, sealed.ciphertext.data(), &written, plain.data(), static_cast<int>(plain.size())) == 1;
    ok = ok && EVP_EncryptFinal_ex(ctx, tag, &written) == 1 && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag) == 1;
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_TRUE(ok);
    sealed.tag = toArray(tag, 16);
    return sealed;
}

// With a nonce drawn from `seed`.
inline Sealed referenceSeal(const SymmetricKey& key, const Bytes& plain, std::uint32_t seed)
{
    // XOR with a constant keeps the nonce from repeating the plaintext's bytes when the tests pass
    // the same seed for both, as they do.
    return referenceSeal(key, plain, toArray(randomBytes(12, seed ^ 0x5eed)));
}

} // namespace Quillbox::Testing
