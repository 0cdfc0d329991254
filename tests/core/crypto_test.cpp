/*
 * Tests the whole-value CryptoEngine, KeyDerivation, KDFParameters JSON, SymmetricKey and
 * SecureBytes. A sealed value is nonce, then ciphertext, then tag, 28 bytes longer than the
 * plaintext. decryptFull reports input too short to hold nonce and tag as invalidData, and input
 * that fails authentication as decryptionFailed. Key derivation is checked against fixed vectors,
 * for how it treats the password's bytes, and for how it handles unusable parameters.
 */
#include "Quillbox/Core/crypto/CryptoEngine.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace Quillbox;

namespace {

SymmetricKey keyFromHex(const char* hex)
{
    // The optional is dereferenced unchecked, so the hex must decode to exactly 32 bytes, the only
    // length fromBytes accepts.
    return *SymmetricKey::fromBytes(QByteArray::fromHex(hex));
}

SymmetricKey randomKey()
{
    return *SymmetricKey::fromBytes(*CryptoEngine::shared().generateRandomData(32));
}

} // namespace

// PBKDF2-HMAC-SHA256 vectors published with scrypt (RFC 7914, section 11), cut to the
// 32 bytes a vault key takes.
TEST(KeyDerivation, MatchesPublishedPbkdf2Vectors)
{
    struct Case {
        const char* password;
        const char* salt;
        qint64 iterations;
        const char* expected;
    };
    const Case cases[] = {
        { "passwd", "salt", 1, "55a1fa4ae808556f7f2768adb58865222bdc39ffaea92a38ec66276b6d81d7a5" },
        { "Password", "NaCl", 80000, "4ddc1f9a8753e5b38e315758593ec76038f07aaabca1c6f932638d0b67bc52f2" },
    };
    for (const auto& c : cases) {
        auto key = KeyDerivation::shared().deriveKey(QString::fromLatin1(c.password), QByteArray(c.salt), c.iterations);
        ASSERT_TRUE(key.ok()) << c.password;
        // The expected strings are lowercase to match what toHex produces.
        EXPECT_EQ(key->view().toByteArray().toHex(), QByteArray(c.expected)) << c.password;
    }
}

TEST(KeyDerivation, UsesUtf8BytesExactlyAsEntered)
{
    const QByteArray salt(32, 'x');
    // The composed and decomposed spellings have different UTF-8 bytes, so different keys show the
    // text is used unnormalised. viaBytes passes the composed form's UTF-8 directly and must equal
    // it.
    auto composed = KeyDerivation::shared().deriveKey(QStringLiteral("caf\u00e9"), salt, 10);
    auto decomposed = KeyDerivation::shared().deriveKey(QStringLiteral("cafe\u0301"), salt, 10);
    auto padded = KeyDerivation::shared().deriveKey(QStringLiteral(" caf\u00e9"), salt, 10);
    auto viaBytes = KeyDerivation::shared().deriveKey(SecureBytes(QByteArrayView("caf\xc3\xa9")), salt, 10);
    ASSERT_TRUE(composed.ok() && decomposed.ok() && padded.ok() && viaBytes.ok());
    EXPECT_FALSE(*composed == *decomposed); // no normalisation
    EXPECT_FALSE(*composed == *padded); // no trimming
    EXPECT_TRUE(*composed == *viaBytes);
}

TEST(KeyDerivation, RejectsUnusableParameters)
{
    struct Case {
        const char* what;
        QByteArray salt;
        qint64 iterations;
    };
    // 4294967296 is 2^32, one past what a 32-bit unsigned count holds.
    const Case cases[] = {
        { "empty salt", QByteArray(), 1000 },
        { "zero iterations", QByteArray(32, 's'), 0 },
        { "negative iterations", QByteArray(32, 's'), -1 },
        { "iterations beyond the primitive's range", QByteArray(32, 's'), 4294967296LL },
    };
    for (const auto& c : cases) {
        auto key = KeyDerivation::shared().deriveKey(QStringLiteral("password"), c.salt, c.iterations);
        ASSERT_FALSE(key.ok()) << c.what;
        EXPECT_TRUE(key.error().is(CryptoError::keyDerivationFailed)) << c.what;
        // Every parameter failure carries the same message text.
        EXPECT_EQ(key.error().message(), QStringLiteral("Key derivation failed"));
    }
    EXPECT_TRUE(KeyDerivation::shared().deriveKey(QString(), QByteArray(32, 's'), 10).ok()) << "an empty password is allowed here";
}

// AES-256-GCM vectors from the GCM submission to NIST (McGrew and Viega, test cases 13-16):
// the sealed value is nonce | ciphertext | tag, so each vector opens as one blob.
TEST(CryptoEngine, OpensPublishedGcmVectors)
{
    struct Case {
        const char* name;
        const char* key;
        const char* iv;
        const char* plaintext;
        const char* aad;
        const char* ciphertext;
        const char* tag;
    };
    const char* zeroKey = "0000000000000000000000000000000000000000000000000000000000000000";
    const char* key15 = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
    const Case cases[] = {
        { "TC13", zeroKey, "000000000000000000000000", "", nullptr, "", "530f8afbc74536b9a963b4f1c4cb738b" },
        { "TC14", zeroKey, "000000000000000000000000", "00000000000000000000000000000000", nullptr,
          "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919" },
        { "TC15", key15, "cafebabefacedbaddecaf888",
          "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
          nullptr,
          "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
          "b094dac5d93471bdec1a502270e3cc6c" },
        { "TC16", key15, "cafebabefacedbaddecaf888",
          "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
          "feedfacedeadbeeffeedfacedeadbeefabaddad2",
          "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662",
          "76fc6ece0f4e1768cddf8853bb2d551b" },
    };
    for (const auto& c : cases) {
        const QByteArray sealed = QByteArray::fromHex(c.iv) + QByteArray::fromHex(c.ciphertext) + QByteArray::fromHex(c.tag);
        // A null aad in a case stays nullopt instead of empty data. aadBytes must outlive the call
        // because the view does not own it.
        std::optional<QByteArrayView> aad;
        const QByteArray aadBytes = c.aad ? QByteArray::fromHex(c.aad) : QByteArray();
        if (c.aad)
            aad = aadBytes;
        auto plain = CryptoEngine::shared().decryptFull(sealed, keyFromHex(c.key), aad);
        ASSERT_TRUE(plain.ok()) << c.name;
        EXPECT_EQ(plain->toHex(), QByteArray(c.plaintext)) << c.name;
    }
}

TEST(CryptoEngine, SealedFormatIsNoncePlusCiphertextPlusTag)
{
    const SymmetricKey key = randomKey();
    for (qsizetype n : { 0, 1, 15, 16, 17, 4096, 1 << 20 }) {
        const QByteArray plain(n, 'p');
        auto sealed = CryptoEngine::shared().encrypt(plain, key);
        ASSERT_TRUE(sealed.ok());
        // 28 is the 12-byte nonce plus the 16-byte tag, so an empty plaintext seals to exactly 28
        // bytes.
        EXPECT_EQ(sealed->ciphertext.size(), n + 28) << n;
        EXPECT_EQ(sealed->nonce, sealed->ciphertext.left(12));
        auto opened = CryptoEngine::shared().decryptFull(sealed->ciphertext, key);
        ASSERT_TRUE(opened.ok()) << n;
        EXPECT_EQ(*opened, plain);
    }
}

TEST(CryptoEngine, EverySealingUsesAFreshNonce)
{
    const SymmetricKey key = randomKey();
    const QByteArray plain("same plaintext, same key");
    auto a = CryptoEngine::shared().encrypt(plain, key);
    auto b = CryptoEngine::shared().encrypt(plain, key);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(a->nonce, b->nonce);
    // The bodies after the nonce are compared too, so the values differ beyond the nonce itself.
    EXPECT_NE(a->ciphertext.mid(12), b->ciphertext.mid(12));
}

TEST(CryptoEngine, RejectsDamagedOrMismatchedInput)
{
    const SymmetricKey key = randomKey();
    const QByteArray label("label");
    auto plainSealed = CryptoEngine::shared().encrypt(QByteArray("secret"), key);
    auto labelledSealed = CryptoEngine::shared().encrypt(QByteArray("secret"), key, QByteArrayView(label));
    ASSERT_TRUE(plainSealed.ok() && labelledSealed.ok());

    struct Case {
        const char* what;
        QByteArray input;
        std::optional<QByteArrayView> aad;
        CryptoError expected;
    };
    // 27 bytes is one short of the 28-byte minimum and counts as malformed. 28 zero bytes pass the
    // length check but fail authentication. "secret" seals to 34 bytes, so a copy chopped by one
    // byte, at 33, still reaches authentication.
    const Case cases[] = {
        { "27 bytes", QByteArray(27, '\0'), std::nullopt, CryptoError::invalidData },
        { "empty", QByteArray(), std::nullopt, CryptoError::invalidData },
        { "28 zero bytes", QByteArray(28, '\0'), std::nullopt, CryptoError::decryptionFailed },
        { "sealed without, opened with associated data", plainSealed->ciphertext, QByteArrayView(label), CryptoError::decryptionFailed },
        { "sealed with, opened without associated data", labelledSealed->ciphertext, std::nullopt, CryptoError::decryptionFailed },
        { "other associated data", labelledSealed->ciphertext, QByteArrayView("lab3l"), CryptoError::decryptionFailed },
        { "truncated by one byte", plainSealed->ciphertext.chopped(1), std::nullopt, CryptoError::decryptionFailed },
        { "one byte appended", plainSealed->ciphertext + 'x', std::nullopt, CryptoError::decryptionFailed },
    };
    for (const auto& c : cases) {
        auto opened = CryptoEngine::shared().decryptFull(c.input, key, c.aad);
        ASSERT_FALSE(opened.ok()) << c.what;
        EXPECT_TRUE(opened.error().is(c.expected)) << c.what << ": " << opened.error().message().toStdString();
    }
    EXPECT_EQ(CryptoEngine::shared().decryptFull(QByteArray(27, 0), key).error().message(), QStringLiteral("Invalid encrypted data"));
    EXPECT_TRUE(CryptoEngine::shared().decryptFull(labelledSealed->ciphertext, key, QByteArrayView(label)).ok());
    // A value sealed under another key fails authentication, not the format check.
    EXPECT_TRUE(CryptoEngine::shared().decryptFull(plainSealed->ciphertext, randomKey()).error().is(CryptoError::decryptionFailed));
}

TEST(CryptoEngine, EverySingleBitFlipIsDetected)
{
    const SymmetricKey key = randomKey();
    auto sealed = CryptoEngine::shared().encrypt(QByteArray("short"), key);
    ASSERT_TRUE(sealed.ok());
    const QByteArray original = sealed->ciphertext;
    // "short" seals to 33 bytes, so 264 single-bit flips are tried across nonce, body and tag, and
    // each one must fail authentication.
    for (qsizetype byte = 0; byte < original.size(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            QByteArray damaged = original;
            damaged[byte] = static_cast<char>(damaged[byte] ^ (1 << bit));
            auto opened = CryptoEngine::shared().decryptFull(damaged, key);
            ASSERT_FALSE(opened.ok()) << "byte " << byte << " bit " << bit;
            EXPECT_TRUE(opened.error().is(CryptoError::decryptionFailed));
        }
    }
}

TEST(CryptoEngine, RandomData)
{
    // A zero or negative count yields empty data.
    EXPECT_TRUE(CryptoEngine::shared().generateRandomData(0)->isEmpty());
    EXPECT_TRUE(CryptoEngine::shared().generateRandomData(-5)->isEmpty());
    auto salt = CryptoEngine::shared().generateSalt();
    ASSERT_TRUE(salt.ok());
    EXPECT_EQ(salt->size(), 32);
    // Two salts drawn one after another differ.
    EXPECT_NE(*salt, *CryptoEngine::shared().generateSalt());
}

TEST(KDFParameters, JsonRoundTripAndRequiredKeys)
{
    const KDFParameters defaults;
    // These are the defaults fromJson must read back unchanged.
    EXPECT_EQ(defaults.toJson(),
              QJsonDocument::fromJson(R"({"algorithm":"pbkdf2","iterations":310000,"saltLength":32,"keyLength":32})").object());
    auto back = KDFParameters::fromJson(defaults.toJson());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, defaults);

    // The entries lack algorithm, lack iterations, give iterations as a string, give fractional
    // iterations, and give a number for algorithm.
    const char* broken[] = {
        R"({"iterations":310000,"saltLength":32,"keyLength":32})",
        R"({"algorithm":"pbkdf2","saltLength":32,"keyLength":32})",
        R"({"algorithm":"pbkdf2","iterations":"310000","saltLength":32,"keyLength":32})",
        R"({"algorithm":"pbkdf2","iterations":310000.5,"saltLength":32,"keyLength":32})",
        R"({"algorithm":7,"iterations":310000,"saltLength":32,"keyLength":32})",
    };
    for (const char* json : broken)
        EXPECT_FALSE(KDFParameters::fromJson(QJsonDocument::fromJson(json).object()).ok()) << json;
}

TEST(SymmetricKey, OnlyThirtyTwoBytesMakeAKey)
{
    // Only a length of exactly 32 bytes gives a key; 31, 33 and empty give none.
    EXPECT_FALSE(SymmetricKey::fromBytes(QByteArray(31, 'k')).has_value());
    EXPECT_FALSE(SymmetricKey::fromBytes(QByteArray(33, 'k')).has_value());
    EXPECT_FALSE(SymmetricKey::fromBytes(QByteArray()).has_value());
    ASSERT_TRUE(SymmetricKey::fromBytes(QByteArray(32, 'k')).has_value());
}

TEST(SecureBytes, Utf8EncodingMatchesQt)
{
    // A lone surrogate is included, so SecureBytes must also match Qt's output for text that is
    // not valid UTF-16.
    for (const QString& text : { QString(), QStringLiteral("plain ascii"), QStringLiteral("caf\u00e9 \u20ac"),
                                 QString::fromUtf8("\xF0\x9F\x98\x80 emoji"), QString(QChar(0xD800)) }) {
        EXPECT_EQ(SecureBytes::fromUtf8(text).view().toByteArray(), text.toUtf8());
    }
}
