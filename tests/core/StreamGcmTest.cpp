/*
 * Checks a streaming GCM sealer and opener against a reference sealer and against the whole-value
 * CryptoEngine, across many sizes and piece patterns. A buffer is sealed in place by feeding it to
 * StreamSealer::update in pieces, after which finish() yields the tag. Opening feeds
 * StreamOpener::update in the same way, and finish() checks the tag. Further tests cover damaged
 * values, streams spent by finish() or by a refused update, and the keystream length limit, which
 * StreamCipherTestAccess reaches by writing the private byte count directly.
 */
#include "Quillbox/Core/crypto/CryptoEngine.h"
#include "Quillbox/Core/crypto/StreamCipher.h"

#include "GcmReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace Quillbox {

// Moves the count of bytes a sealer or opener has handled, to reach the length limit
// without encrypting 64 GiB.
struct StreamCipherTestAccess {
    // Writes m_length without feeding any bytes. The limit test gives the sealer and the opener
    // the same start, so both refuse the same piece.
    static void setLength(StreamSealer& sealer, quint64 length) { sealer.m_length = length; }
    static void setLength(StreamOpener& opener, quint64 length) { opener.m_length = length; }
};

} // namespace Quillbox

using namespace Quillbox;
using namespace Quillbox::Testing;

namespace {

// Hands data[0, size) to `feed` in pieces whose sizes cycle through `pieces` (all at once
// when `pieces` is empty). Stops at the first piece `feed` refuses; returns whether all
// were taken.
template <typename Feed>
bool feedInPieces(std::uint8_t* data, qsizetype size, const Pieces& pieces, Feed&& feed)
{
    // An empty pattern makes exactly one call even when size is 0, so feed still sees a
    // zero-length piece.
    if (pieces.empty())
        return feed(data, size);
    qsizetype done = 0;
    // The last piece is cut to what is left: size 17 with pattern {7} gives pieces 7, 7 and 3.
    // With a non-empty pattern and size 0 the loop never runs, so feed is not called.
    for (std::size_t i = 0; done < size; ++i) {
        const qsizetype n = std::min(pieces[i % pieces.size()], size - done);
        if (!feed(data + done, n))
            return false;
        done += n;
    }
    return true;
}

// Seals `plain` with a StreamSealer fed in `pieces`.
Sealed sealInPieces(const SymmetricKey& key, const Bytes& plain, const Pieces& pieces)
{
    // This is returned unfilled when begin() fails, so the caller's comparisons also fail
    // alongside the EXPECT.
    Sealed sealed;
    auto sealer = StreamSealer::begin(key);
    EXPECT_TRUE(sealer.ok());
    if (!sealer)
        return sealed;
    sealed.nonce = sealer->nonce().toByteArray();
    // update() encrypts in place, so the plaintext is copied first and the copy becomes the
    // ciphertext.
    sealed.ciphertext = plain;
    EXPECT_TRUE(feedInPieces(sealed.ciphertext.data(), static_cast<qsizetype>(sealed.ciphertext.size()), pieces,
                             [&](std::uint8_t* data, qsizetype n) { return sealer->update(data, n).ok(); }));
    // finish() comes only after every piece has been accepted, and its tag completes the sealed
    // value.
    auto tag = sealer->finish();
    EXPECT_TRUE(tag.ok());
    if (tag)
        sealed.tag = toArray(tag->data(), tag->size());
    return sealed;
}

// Opens `sealed` with a StreamOpener fed in `pieces`. `plain` receives what update()
// produced, authenticated or not.
Status openInPieces(const SymmetricKey& key, const Sealed& sealed, const Pieces& pieces, Bytes& plain)
{
    auto opener = StreamOpener::begin(key, sealed.nonce);
    if (!opener)
        return opener.error();
    // Decryption also runs in place, in the copy held by plain.
    plain = sealed.ciphertext;
    // Keeps the status of the update that stopped feeding. That error is returned as it is, and
    // finish() is not reached after a refusal.
    Status refused;
    const bool fed = feedInPieces(plain.data(), static_cast<qsizetype>(plain.size()), pieces, [&](std::uint8_t* data, qsizetype n) {
        refused = opener->update(data, n);
        return refused.ok();
    });
    if (!fed)
        return refused;
    return opener->finish(sealed.tag);
}

// This is false for an ok status and for a failure of any other error kind.
bool failsWith(const Status& status, CryptoError error)
{
    return !status.ok() && status.error().is(error);
}

std::string describe(const Pieces& pieces)
{
    if (pieces.empty())
        return "one call";
    std::string text = "pieces of";
    for (qsizetype n : pieces)
        text += " " + std::to_string(n);
    return text;
}

// One test input: a plaintext length and the piece pattern used to feed it.
struct Case {
    qsizetype size;
    Pieces pieces;
};

// Every size in one call and in odd pieces that cut blocks anywhere, and a value of a few
// 4 MiB pieces like the file streams hand over.
std::vector<Case> cases()
{
    // The sizes sit around the 16-byte block and just past 4096 and 1 MiB. Every non-empty pattern
    // is a length that is not a multiple of 16, so pieces end mid-block. The loops below give 8 ×
    // 5 = 40 cases.
    const qsizetype sizes[] = { 0, 1, 15, 16, 17, 4095, 4096 + 3, (qsizetype(1) << 20) + 5 };
    const Pieces patterns[] = { {}, { 1 }, { 7 }, { 33 }, { 4097 } };
    std::vector<Case> all;
    for (qsizetype size : sizes)
        for (const Pieces& pieces : patterns)
            all.push_back({ size, pieces });
    // This is 9 MiB + 11. Pieces of 4 MiB + 1 split it into 4 MiB + 1, 4 MiB + 1 and a last piece
    // of 1 MiB + 9. The pattern {65536 − 5, 3} alternates one long and one tiny piece.
    const qsizetype large = (qsizetype(9) << 20) + 11;
    all.push_back({ large, {} });
    all.push_back({ large, { (qsizetype(4) << 20) + 1 } });
    all.push_back({ large, { 65536 - 5, 3 } });
    return all;
}

} // namespace

// The sealer picks its own nonce, and the reference seals with that nonce, so ciphertext and tag
// must match byte for byte.
TEST(StreamGcm, SealsExactlyLikeOpensslGcmInAnyPieces)
{
    const SymmetricKey key = keyFrom(1);
    for (const Case& c : cases()) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, " << describe(c.pieces));
        const Bytes plain = randomBytes(static_cast<std::size_t>(c.size), static_cast<std::uint32_t>(c.size));
        const Sealed sealed = sealInPieces(key, plain, c.pieces);
        const Sealed reference = referenceSeal(key, plain, sealed.nonce);
        EXPECT_TRUE(sealed.ciphertext == reference.ciphertext);
        // The tags are compared as hex so that a mismatch prints readably.
        EXPECT_EQ(sealed.tag.toHex(), reference.tag.toHex());
    }
}

TEST(StreamGcm, OpensOpensslGcmOutputInAnyPieces)
{
    const SymmetricKey key = keyFrom(2);
    for (const Case& c : cases()) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, " << describe(c.pieces));
        const Bytes plain = randomBytes(static_cast<std::size_t>(c.size), static_cast<std::uint32_t>(c.size) ^ 0x77);
        // The test chooses a 12-byte nonce for the reference; begin() accepts 12 bytes and refuses
        // 11, as shown below.
        const Bytes nonce = randomBytes(12, static_cast<std::uint32_t>(c.size) + 5);
        const Sealed reference = referenceSeal(key, plain, toArray(nonce.data(), nonce.size()));
        Bytes opened;
        EXPECT_TRUE(openInPieces(key, reference, c.pieces, opened).ok());
        EXPECT_TRUE(opened == plain);
    }
}

// The whole-value sealer opens what the stream seals and the other way round.
TEST(StreamGcm, AgreesWithCryptoEngine)
{
    const SymmetricKey key = keyFrom(3);
    for (qsizetype size : { qsizetype(0), qsizetype(17), qsizetype(70000) }) {
        SCOPED_TRACE(size);
        const Bytes plain = randomBytes(static_cast<std::size_t>(size), 9);
        const Sealed sealed = sealInPieces(key, plain, { 4097 });
        // The stream parts are joined as nonce, ciphertext and tag, the layout decryptFull opens.
        const QByteArray whole = sealed.nonce + toArray(sealed.ciphertext.data(), sealed.ciphertext.size()) + sealed.tag;
        auto decrypted = CryptoEngine::shared().decryptFull(whole, key);
        ASSERT_TRUE(decrypted.ok());
        EXPECT_EQ(*decrypted, toArray(plain.data(), plain.size()));

        auto encrypted = CryptoEngine::shared().encrypt(toArray(plain.data(), plain.size()), key);
        ASSERT_TRUE(encrypted.ok());
        const QByteArray& value = encrypted->ciphertext;
        // The engine value is split back into its parts: the first kNonceSize bytes are the nonce,
        // the last kTagSize bytes are the tag, and the middle has the plaintext's length, which is
        // the total minus kSealOverhead.
        Sealed fromEngine { value.left(kNonceSize), {}, value.right(kTagSize) };
        const QByteArray body = value.mid(kNonceSize, value.size() - kSealOverhead);
        fromEngine.ciphertext.assign(body.begin(), body.end());
        Bytes opened;
        EXPECT_TRUE(openInPieces(key, fromEngine, { 33 }, opened).ok());
        EXPECT_TRUE(opened == plain);
    }
}

TEST(StreamGcm, RefusesDamagedValues)
{
    const SymmetricKey key = keyFrom(4);
    const Bytes plain = randomBytes(100000 + 7, 11);
    const Bytes nonce = randomBytes(12, 12);
    const Sealed good = referenceSeal(key, plain, toArray(nonce.data(), nonce.size()));
    // The generic lambda serves both Bytes and QByteArray, flipping one bit in place.
    const auto flipBit = [](auto& bytes, std::size_t at, int bit) { bytes[at] = static_cast<char>(bytes[at] ^ (1 << bit)); };

    struct Damage {
        const char* what;
        Sealed sealed;
        CryptoError error;
    };
    std::vector<Damage> damages;
    damages.push_back({ "first ciphertext bit", good, CryptoError::decryptionFailed });
    flipBit(damages.back().sealed.ciphertext, 0, 7);
    damages.push_back({ "a ciphertext bit in the middle", good, CryptoError::decryptionFailed });
    // This offset is past the first 64 KiB and lands mid-block.
    flipBit(damages.back().sealed.ciphertext, 65536 + 3, 2);
    damages.push_back({ "last ciphertext bit", good, CryptoError::decryptionFailed });
    flipBit(damages.back().sealed.ciphertext, good.ciphertext.size() - 1, 0);
    damages.push_back({ "first tag bit", good, CryptoError::decryptionFailed });
    flipBit(damages.back().sealed.tag, 0, 7);
    damages.push_back({ "last tag bit", good, CryptoError::decryptionFailed });
    flipBit(damages.back().sealed.tag, 15, 0);
    // Length damage still reaches finish(), where the tag no longer matches, so it counts as a
    // decryption failure.
    damages.push_back({ "ciphertext one byte short", good, CryptoError::decryptionFailed });
    damages.back().sealed.ciphertext.pop_back();
    damages.push_back({ "ciphertext cut to whole blocks", good, CryptoError::decryptionFailed });
    // 100007 bytes are cut to 100000, dropping only the partial final block.
    damages.back().sealed.ciphertext.resize(good.ciphertext.size() / 16 * 16);
    damages.push_back({ "ciphertext one byte long", good, CryptoError::decryptionFailed });
    damages.back().sealed.ciphertext.push_back(0);
    damages.push_back({ "other nonce", good, CryptoError::decryptionFailed });
    flipBit(damages.back().sealed.nonce, 11, 0);
    // A 15-byte tag is malformed rather than mismatched, so it is reported as invalidData instead
    // of decryptionFailed.
    damages.push_back({ "tag one byte short", good, CryptoError::invalidData });
    damages.back().sealed.tag.chop(1);

    // Each damage is tried whole and in 4097-byte pieces. The undamaged value is opened last, to
    // show that the same key and pieces still succeed.
    for (const Pieces& pieces : { Pieces {}, Pieces { 4097 } }) {
        for (const Damage& damage : damages) {
            SCOPED_TRACE(testing::Message() << damage.what << ", " << describe(pieces));
            Bytes opened;
            EXPECT_TRUE(failsWith(openInPieces(key, damage.sealed, pieces, opened), damage.error));
        }
        Bytes opened;
        EXPECT_TRUE(openInPieces(key, good, pieces, opened).ok());
    }
}

// A stream is spent by finish() and by a refused update; nothing it does afterwards
// succeeds.
TEST(StreamGcm, SpentStreamsRefuseEverything)
{
    const SymmetricKey key = keyFrom(5);
    std::uint8_t data[32] = {};

    auto sealer = StreamSealer::begin(key);
    ASSERT_TRUE(sealer.ok());
    ASSERT_TRUE(sealer->update(data, 20).ok());
    ASSERT_TRUE(sealer->finish().ok());
    // Once finish() has run, both update() and a second finish() fail.
    EXPECT_TRUE(failsWith(sealer->update(data, 1), CryptoError::encryptionFailed));
    EXPECT_FALSE(sealer->finish().ok());

    auto refusing = StreamSealer::begin(key);
    ASSERT_TRUE(refusing.ok());
    // A negative length is refused, and that refusal alone spends the stream, so finish() fails
    // after it.
    EXPECT_TRUE(failsWith(refusing->update(data, -1), CryptoError::encryptionFailed));
    EXPECT_FALSE(refusing->finish().ok());

    const Sealed sealed = referenceSeal(key, Bytes(20, 1), QByteArray(12, 'n'));
    auto opener = StreamOpener::begin(key, sealed.nonce);
    ASSERT_TRUE(opener.ok());
    Bytes ciphertext = sealed.ciphertext;
    ASSERT_TRUE(opener->update(ciphertext.data(), 20).ok());
    // After a wrong tag fails, the correct tag also fails: a failed finish() still spends the
    // opener, and so does any later update.
    EXPECT_TRUE(failsWith(opener->finish(QByteArray(16, '\0')), CryptoError::decryptionFailed));
    EXPECT_TRUE(failsWith(opener->finish(sealed.tag), CryptoError::decryptionFailed));
    EXPECT_TRUE(failsWith(opener->update(ciphertext.data(), 1), CryptoError::decryptionFailed));

    // A nonce of the wrong length is refused at begin() as malformed input.
    auto badNonce = StreamOpener::begin(key, QByteArray(11, 'n'));
    EXPECT_FALSE(badNonce.ok());
    EXPECT_TRUE(badNonce.error().is(CryptoError::invalidData));
}

// GCM's keystream ends 2^36 - 32 bytes in (past it the counter's low 32 bits would wrap):
// a piece that would cross the limit is refused whole and spends the stream.
TEST(StreamGcm, RefusesValuesBeyondGcmLimit)
{
    const SymmetricKey key = keyFrom(6);
    std::uint8_t data[64] = {};
    struct Step {
        quint64 startAt;
        std::vector<qsizetype> accepted;
        qsizetype refused; // 0 when the last piece ends at the limit and finish() succeeds
    };
    // Each step traces a path to the limit. Starting 20 bytes short, the pieces 4 and 16 end
    // exactly at the limit, and a 0-byte piece there is still accepted. One more byte after that
    // is refused. After 3 bytes, an 18-byte piece would need 21 bytes in all and is refused whole.
    // Starting at the limit, 0 bytes are accepted and 1 is refused. Starting one byte short, a
    // 64-byte piece is refused with nothing accepted.
    const Step steps[] = {
        { kMaxStreamLength - 20, { 4, 16, 0 }, 0 },
        { kMaxStreamLength - 20, { 4, 16 }, 1 },
        { kMaxStreamLength - 20, { 3 }, 18 },
        { kMaxStreamLength, { 0 }, 1 },
        { kMaxStreamLength - 1, {}, 64 },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "from limit - " << (kMaxStreamLength - step.startAt) << ", refused " << step.refused);
        auto sealer = StreamSealer::begin(key);
        auto opener = StreamOpener::begin(key, QByteArray(12, 'n'));
        ASSERT_TRUE(sealer.ok());
        ASSERT_TRUE(opener.ok());
        StreamCipherTestAccess::setLength(*sealer, step.startAt);
        StreamCipherTestAccess::setLength(*opener, step.startAt);
        for (qsizetype n : step.accepted) {
            EXPECT_TRUE(sealer->update(data, n).ok());
            EXPECT_TRUE(opener->update(data, n).ok());
        }
        if (step.refused == 0) {
            EXPECT_TRUE(sealer->finish().ok());
            continue;
        }
        // Both sides refuse the same piece, each with its own error kind, and the sealer's
        // finish() then fails because the refusal spent it.
        EXPECT_TRUE(failsWith(sealer->update(data, step.refused), CryptoError::encryptionFailed));
        EXPECT_TRUE(failsWith(opener->update(data, step.refused), CryptoError::decryptionFailed));
        EXPECT_FALSE(sealer->finish().ok());
    }
}
