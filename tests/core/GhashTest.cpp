/*
 * Checks the GHASH field arithmetic and the SegmentedAuthenticator, which verifies a GCM tag over
 * ciphertext hashed in separate runs, against tags made by OpenSSL through GcmReference.h.
 * checkInRuns is the common path: it splits the ciphertext at block-aligned cuts, feeds each run
 * in uneven pieces, optionally reorders the runs and calls finish with a claimed length and tag.
 * The parameterised suite runs every test once with the wide path allowed and once with it
 * disabled, by flipping a process-wide switch in SetUp and restoring it in TearDown. A last test
 * compares the two paths directly.
 */
#include "Quillbox/Core/crypto/Ghash.h"
#include "Quillbox/Core/crypto/StreamCipher.h"

#include "GcmReference.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <thread>
#include <vector>

using namespace Quillbox;
using Ghash::Block;
using SegmentRun = SegmentedAuthenticator::Run;
using namespace Quillbox::Testing;

namespace {

// Two successive 64-bit draws fill the two halves, so a seeded generator gives a fixed sequence of
// blocks.
Block randomBlock(std::mt19937_64& random)
{
    const quint64 hi = random();
    return Block { hi, random() };
}

// Hands data[0, size) to `feed` in pieces whose sizes cycle through `pieces` (all at once
// when `pieces` is empty).
template <typename Feed>
void feedInPieces(const std::uint8_t* data, qsizetype size, const Pieces& pieces, Feed&& feed)
{
    // An empty pattern makes exactly one call, even when size is zero; with a non-empty pattern,
    // size zero makes no call at all.
    if (pieces.empty()) {
        feed(data, size);
        return;
    }
    qsizetype done = 0;
    for (std::size_t i = 0; done < size; ++i) {
        // The last piece is clipped to what is left: size 20 with pieces {1, 7} is fed as 1, 7, 1,
        // 7, 1, 3.
        const qsizetype n = std::min(pieces[i % pieces.size()], size - done);
        feed(data + done, n);
        done += n;
    }
}

enum class Order { asMade, reversed, rotated };

// Checks `tag` over `ciphertext` hashed in runs cut at `cuts` (block boundaries), each fed
// in `pieces`, the runs handed to finish() in `order` and the length claimed as `length`.
Status checkInRuns(const SymmetricKey& key, const QByteArray& nonce, const Bytes& ciphertext, qint64 length, QByteArrayView tag,
                   const std::vector<qint64>& cuts = {}, const Pieces& pieces = {}, Order order = Order::asMade)
{
    auto authenticator = SegmentedAuthenticator::begin(key, nonce);
    if (!authenticator)
        return authenticator.error();
    // bounds always starts at 0 and ends at the ciphertext size, so n cuts give n + 1 contiguous
    // runs; no cuts give one run over everything.
    std::vector<qint64> bounds { 0 };
    bounds.insert(bounds.end(), cuts.begin(), cuts.end());
    bounds.push_back(static_cast<qint64>(ciphertext.size()));
    std::vector<SegmentRun> runs;
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        // Each run is created with its byte offset in the ciphertext, which is what finish has to
        // go by once the runs are reordered below.
        SegmentRun run = authenticator->run(bounds[i]);
        feedInPieces(ciphertext.data() + bounds[i], bounds[i + 1] - bounds[i], pieces,
                     [&](const std::uint8_t* data, qsizetype n) { EXPECT_TRUE(run.update(data, n).ok()); });
        runs.push_back(std::move(run));
    }
    // Reversing and rotating (first run moved to the end) check that finish places runs by their
    // offsets, not by their position in the vector.
    if (order == Order::reversed)
        std::reverse(runs.begin(), runs.end());
    if (order == Order::rotated)
        std::rotate(runs.begin(), runs.begin() + 1, runs.end());
    // The length is passed separately from the data so that tests can claim a length other than
    // the one the runs cover.
    return authenticator->finish(std::move(runs), length, tag);
}

bool refused(const Status& status)
{
    // Only a tag mismatch reported as decryptionFailed counts; other errors, such as a malformed
    // tag size, are not a refusal.
    return !status.ok() && status.error().is(CryptoError::decryptionFailed);
}

qint64 alignDown(qint64 value)
{
    // Integer division truncates: 4101 becomes 4096 and 15 becomes 0.
    return value / 16 * 16;
}

// Ways to cut a ciphertext of `length` bytes into two and three runs at block boundaries.
std::vector<std::vector<qint64>> cutSets(qint64 length)
{
    const std::vector<std::vector<qint64>> candidates = {
        { 16 },
        { alignDown(length / 2) },
        { alignDown(length - 1) },
        { 16, alignDown(length / 2) },
        { alignDown(length / 3), alignDown(2 * length / 3) },
    };
    std::vector<std::vector<qint64>> usable;
    for (const auto& cuts : candidates) {
        bool fine = true;
        qint64 previous = 0;
        for (qint64 cut : cuts) {
            // Cuts must rise strictly and stay inside (0, length), so no run starts at the end.
            // For length 17, only {16} survives, because the other candidates give 0 or repeat it.
            // Lengths up to 16 give no usable set.
            fine = fine && cut > previous && cut < length;
            previous = cut;
        }
        // Different formulas can land on the same cut for small lengths, so duplicates are
        // dropped.
        if (fine && std::find(usable.begin(), usable.end(), cuts) == usable.end())
            usable.push_back(cuts);
    }
    return usable;
}

// Lengths sit on and around block boundaries and powers of two, up to about 1 MiB, so both short
// tails and long runs are hashed.
const qsizetype kLengths[] = { 0, 1, 15, 16, 17, 255, 256, 257, 4095, 65536 + 3, (qsizetype(1) << 20) + 5 };
// None of these is a multiple of 16, so updates end mid-block and partial blocks must carry across
// calls.
const Pieces kOddPieces { 1, 7, 33, 4097 };

// Every test runs once on the 512-bit path (where the CPU has it) and once on the
// portable one.
class GhashPaths : public testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // Where the CPU lacks the instructions, the wide instance is skipped rather than failed,
        // and only the portable one runs.
        if (GetParam() && !Ghash::fastPathSupported())
            GTEST_SKIP() << "no AVX-512 with VPCLMULQDQ on this CPU";
        Ghash::setFastPathAllowed(GetParam());
        // A key created now must report the path just requested, which shows that the switch took
        // effect.
        ASSERT_EQ(Ghash::Key::create(keyFrom(0))->isFast(), GetParam());
    }
    // Turns the fast path back on after each test so the setting does not leak into later tests.
    void TearDown() override { Ghash::setFastPathAllowed(true); }
};

} // namespace

// The parameter names the two instances Wide and Portable in test output.
INSTANTIATE_TEST_SUITE_P(Ghash, GhashPaths, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Wide" : "Portable"; });

// AES-256 with the all-zero key, IV and one zero block of plaintext (the GCM authors'
// published case): H, the ciphertext and GHASH(C || lengths) are all known.
TEST_P(GhashPaths, MatchesPublishedAes256GcmCase)
{
    const SymmetricKey zeroKey = *SymmetricKey::fromBytes(QByteArray(32, '\0'));
    auto key = Ghash::Key::create(zeroKey);
    ASSERT_TRUE(key);
    const auto fromHex = [](const char* hex) {
        const QByteArray bytes = QByteArray::fromHex(hex);
        return Block::load(reinterpret_cast<const std::uint8_t*>(bytes.constData()));
    };
    const Block h = fromHex("dc95c078a2408989ad48a21492842087");
    const Block c = fromHex("cea7403d4d606b6e074ec5d3baf39d18");
    const Block lengths = fromHex("00000000000000000000000000000080");
    const Block expected = fromHex("83de425c5edc5d498f382c441041ca92");
    // The key must derive the published H.
    EXPECT_EQ(key->h(), h);
    // Computes GHASH by hand with the recurrence X = (X ^ block) · H, starting from zero: first
    // the ciphertext block, then the lengths block.
    EXPECT_EQ(Ghash::multiply(Ghash::multiply(c, h) ^ lengths, h), expected);

    std::uint8_t bytes[16];
    c.store(bytes);
    Ghash::Accumulator accumulator(key);
    ASSERT_TRUE(accumulator.update(bytes, 16));
    const auto value = accumulator.finish();
    ASSERT_TRUE(value.has_value());
    // finish covers only the data blocks, so the lengths block is folded in here. (C·H)·H ^ L·H
    // equals ((C·H) ^ L)·H because multiplication distributes over XOR.
    EXPECT_EQ(*value ^ Ghash::multiply(lengths, h), expected);
}

TEST_P(GhashPaths, PowersFollowTheFieldRules)
{
    std::mt19937_64 random(7);
    for (int i = 0; i < 4; ++i) {
        const Block h = randomBlock(random);
        const Block x = randomBlock(random);
        EXPECT_EQ(Ghash::power(h, 0), Ghash::kOne);
        EXPECT_EQ(Ghash::power(h, 1), h);
        EXPECT_EQ(Ghash::multiply(x, Ghash::kOne), x);
        EXPECT_EQ(Ghash::multiply(x, Block {}), Block {});
        EXPECT_EQ(Ghash::multiply(x, h), Ghash::multiply(h, x));
        const quint64 exponents[][2] = { { 1, 1 }, { 2, 3 }, { 16, 17 }, { 255, 1 }, { 65536, 4097 }, { quint64(1) << 40, 12345 } };
        for (const auto& e : exponents) {
            // Checks h^(a+b) = h^a · h^b, with exponents up to 2^40 so that large powers are
            // exercised.
            EXPECT_EQ(Ghash::power(h, e[0] + e[1]), Ghash::multiply(Ghash::power(h, e[0]), Ghash::power(h, e[1])))
                << e[0] << " + " << e[1];
        }
        // Squaring 128 times is the identity in GF(2^128).
        Block square = h;
        for (int k = 0; k < 128; ++k)
            square = Ghash::multiply(square, square);
        EXPECT_EQ(square, h);
    }
}

// Accumulator values split where the join rule says they do, wherever the data is cut.
TEST_P(GhashPaths, RunValuesJoinByPowersOfH)
{
    auto key = Ghash::Key::create(keyFrom(3));
    ASSERT_TRUE(key);
    const Bytes data = randomBytes(4096 + 9, 3);
    const auto hashOf = [&](std::size_t begin, std::size_t end) {
        Ghash::Accumulator accumulator(key);
        EXPECT_TRUE(accumulator.update(data.data() + begin, end - begin));
        // length() counts bytes fed, not blocks.
        EXPECT_EQ(accumulator.length(), end - begin);
        return accumulator.finish().value();
    };
    const Block whole = hashOf(0, data.size());
    for (std::size_t cut : { std::size_t(16), std::size_t(256), std::size_t(2048), std::size_t(4096) }) {
        // Blocks after the cut, with a trailing partial block counted as a whole one: 4105 bytes
        // cut at 4096 gives (9 + 15) / 16 = 1.
        const quint64 blocksAfter = (data.size() - cut + 15) / 16;
        // Join rule: hash(whole) = hash(prefix) · H^n ^ hash(suffix), where n is the suffix's
        // block count. It holds because every cut here is block-aligned.
        EXPECT_EQ(Ghash::multiply(hashOf(0, cut), Ghash::power(key->h(), blocksAfter)) ^ hashOf(cut, data.size()), whole) << cut;
    }
    Ghash::Accumulator empty(key);
    // An accumulator fed nothing finishes to the zero block and then takes no more data.
    EXPECT_EQ(empty.finish(), Block {});
    EXPECT_FALSE(empty.update(data.data(), 1)); // spent
}

TEST_P(GhashPaths, AcceptsReferenceTagsHoweverTheCiphertextIsFed)
{
    const SymmetricKey key = keyFrom(1);
    for (qsizetype length : kLengths) {
        SCOPED_TRACE(length);
        // The length also seeds the plaintext and the nonce, so each length gets its own data and
        // nonce.
        const Sealed sealed = referenceSeal(key, randomBytes(static_cast<std::size_t>(length), static_cast<std::uint32_t>(length)),
                                            static_cast<std::uint32_t>(length));
        for (const Pieces& pieces : { Pieces {}, Pieces { 1 }, kOddPieces }) {
            SCOPED_TRACE(pieces.size());
            // The whole ciphertext as one run, fed all at once, byte by byte and in odd pieces.
            EXPECT_TRUE(checkInRuns(key, sealed.nonce, sealed.ciphertext, length, sealed.tag, {}, pieces).ok());
        }
        // Then split at every usable cut set, in each order. Lengths up to 16 have no cut set, so
        // they are covered only by the single-run checks above.
        for (const auto& cuts : cutSets(length)) {
            for (Order order : { Order::asMade, Order::reversed, Order::rotated }) {
                SCOPED_TRACE(testing::Message() << "cuts " << cuts.front() << " (" << cuts.size() << ") order " << int(order));
                EXPECT_TRUE(checkInRuns(key, sealed.nonce, sealed.ciphertext, length, sealed.tag, cuts, kOddPieces, order).ok());
            }
        }
    }
}

TEST_P(GhashPaths, RefusesChangedCiphertextTagOrLength)
{
    const SymmetricKey key = keyFrom(2);
    for (qsizetype length : { qsizetype(1), qsizetype(16), qsizetype(17), qsizetype(257), qsizetype(65536 + 3) }) {
        SCOPED_TRACE(length);
        const Sealed sealed = referenceSeal(key, randomBytes(static_cast<std::size_t>(length), 100), 100);
        // The empty cut set stands for one run over the whole ciphertext.
        std::vector<std::vector<qint64>> cutChoices { {} };
        for (const auto& cuts : cutSets(length))
            cutChoices.push_back(cuts);
        for (const auto& cuts : cutChoices) {
            SCOPED_TRACE(cuts.size());
            const auto check = [&](const Bytes& ciphertext, qint64 claimed, QByteArrayView tag) {
                return checkInRuns(key, sealed.nonce, ciphertext, claimed, tag, cuts, kOddPieces);
            };
            // The unchanged input must pass with these cuts, so any refusal below comes from the
            // change alone.
            ASSERT_TRUE(check(sealed.ciphertext, length, sealed.tag).ok());
            for (qsizetype at : { qsizetype(0), length / 2, length - 1 }) {
                for (int bit : { 0, 7 }) {
                    Bytes changed = sealed.ciphertext;
                    // Flips the lowest and highest bit of the first, middle and last bytes in
                    // turn.
                    changed[static_cast<std::size_t>(at)] ^= std::uint8_t(1 << bit);
                    EXPECT_TRUE(refused(check(changed, length, sealed.tag))) << "byte " << at << " bit " << bit;
                }
            }
            for (qsizetype at : { 0, 15 }) {
                QByteArray tag = sealed.tag;
                tag[at] = static_cast<char>(tag[at] ^ 0x10);
                EXPECT_TRUE(refused(check(sealed.ciphertext, length, tag))) << "tag byte " << at;
            }
            // A trailing zero byte often pads to the same blocks: only the length tells.
            Bytes longer = sealed.ciphertext;
            longer.push_back(0);
            EXPECT_TRUE(refused(check(longer, length + 1, sealed.tag)));
            const Bytes shorter(sealed.ciphertext.begin(), sealed.ciphertext.end() - 1);
            // Skipped when the last cut is length - 1: the shortened ciphertext would end exactly
            // there and leave an empty final run, as with length 17 cut at 16.
            if (cuts.empty() || cuts.back() < length - 1) {
                EXPECT_TRUE(refused(check(shorter, length - 1, sealed.tag)));
            }
            // The runs cover the ciphertext, but the length claimed is another.
            EXPECT_TRUE(refused(check(sealed.ciphertext, length + 1, sealed.tag)));
            EXPECT_TRUE(refused(check(sealed.ciphertext, length - 1, sealed.tag)));
            // A 15-byte tag is malformed input, reported as invalidData rather than as a failed
            // check.
            const auto wrongSize = check(sealed.ciphertext, length, sealed.tag.left(15));
            EXPECT_TRUE(!wrongSize.ok() && wrongSize.error().is(CryptoError::invalidData));
        }
        Sealed damaged = sealed;
        damaged.ciphertext.back() ^= 0x80;
        // Same check once more on a single run, with the top bit of the last byte flipped.
        EXPECT_TRUE(refused(checkInRuns(key, damaged.nonce, damaged.ciphertext, length, damaged.tag, {}, kOddPieces)));
    }
}

// Runs with the right content and the right tag, but that do not lay out [0, length)
// exactly once in whole blocks, are refused.
TEST_P(GhashPaths, RefusesRunSetsThatDoNotTileTheCiphertext)
{
    const SymmetricKey key = keyFrom(4);
    // Not a multiple of 16, so the last block is partial and only the final run may end off a
    // block boundary.
    const qint64 length = 4096 + 5;
    const Sealed sealed = referenceSeal(key, randomBytes(static_cast<std::size_t>(length), 4), 4);
    auto authenticator = SegmentedAuthenticator::begin(key, sealed.nonce);
    ASSERT_TRUE(authenticator.ok());
    // Same key and nonce, so its runs hash the same content identically; only the authenticator
    // they came from differs.
    auto foreign = SegmentedAuthenticator::begin(key, sealed.nonce);
    ASSERT_TRUE(foreign.ok());
    struct Span {
        qint64 begin;
        qint64 end;
        bool foreign = false;
    };
    struct Case {
        const char* what;
        std::vector<Span> spans;
        bool accepted;
    };
    const Case cases[] = {
        { "two runs", { { 0, 2048 }, { 2048, length } }, true },
        { "an empty run among them", { { 0, 2048 }, { 2048, 2048 }, { 2048, length } }, true },
        { "overlap", { { 0, 2048 }, { 1024, length } }, false },
        { "gap", { { 0, 1024 }, { 2048, length } }, false },
        { "a run twice", { { 0, 2048 }, { 0, 2048 }, { 2048, length } }, false },
        { "last run missing", { { 0, 2048 } }, false },
        { "first run missing", { { 2048, length } }, false },
        { "past the end", { { 0, 2048 }, { 2048, length }, { length, length + 3 } }, false },
        { "partial block before the end", { { 0, 8 }, { 8, length } }, false },
        { "misaligned but contiguous", { { 0, 2040 }, { 2040, length } }, false },
        { "no runs", {}, false },
        { "a run of another authenticator", { { 0, 2048 }, { 2048, length, true } }, false },
    };
    for (const Case& c : cases) {
        std::vector<SegmentRun> runs;
        for (const Span& span : c.spans) {
            SegmentRun run = (span.foreign ? *foreign : *authenticator).run(span.begin);
            Bytes part(sealed.ciphertext.begin() + std::min(span.begin, length), sealed.ciphertext.begin() + std::min(span.end, length));
            // A span past the end takes whatever ciphertext there is and is padded with zeros, so
            // each run's size matches its span exactly.
            part.resize(static_cast<std::size_t>(span.end - span.begin), 0);
            ASSERT_TRUE(run.update(part.data(), static_cast<qsizetype>(part.size())).ok());
            EXPECT_EQ(run.offset(), span.begin);
            EXPECT_EQ(run.size(), span.end - span.begin);
            runs.push_back(std::move(run));
        }
        // Every case uses the reference tag and the true length; the two tiling cases must pass,
        // and every other case must come back as decryptionFailed.
        const Status status = authenticator->finish(std::move(runs), length, sealed.tag);
        if (c.accepted) {
            EXPECT_TRUE(status.ok()) << c.what;
        } else {
            EXPECT_TRUE(refused(status)) << c.what;
        }
    }
}

TEST_P(GhashPaths, RejectsNoncesOfOtherSizes)
{
    const SymmetricKey key = keyFrom(5);
    // Empty and sizes on either side of 12, the size of the reference nonces, must all be refused
    // as invalidData.
    for (qsizetype size : { 0, 11, 13, 16 }) {
        auto segmented = SegmentedAuthenticator::begin(key, QByteArray(size, 'n'));
        ASSERT_FALSE(segmented.ok());
        EXPECT_TRUE(segmented.error().is(CryptoError::invalidData));
    }
}

// Two threads hash the two halves of one ciphertext at the same time, from one
// authenticator, as a reader with a small buffer would.
TEST_P(GhashPaths, RunsHashOnTwoThreadsAtOnce)
{
    const SymmetricKey key = keyFrom(6);
    // Just over 4 MiB with an odd tail, so the second run ends in a partial block.
    const qint64 length = (qint64(4) << 20) + 11;
    const Sealed sealed = referenceSeal(key, randomBytes(static_cast<std::size_t>(length), 6), 6);
    for (bool damage : { false, true }) {
        Bytes ciphertext = sealed.ciphertext;
        if (damage)
            ciphertext[static_cast<std::size_t>(length) - 3] ^= 1;
        auto authenticator = SegmentedAuthenticator::begin(key, sealed.nonce);
        ASSERT_TRUE(authenticator.ok());
        // The split must be block-aligned, because a run that ends mid-block before the end is
        // refused.
        const qint64 cut = alignDown(length / 2);
        std::vector<SegmentRun> runs;
        runs.push_back(authenticator->run(0));
        runs.push_back(authenticator->run(cut));
        // Feeds 64 KiB at a time and stops at the first failed update.
        const auto hash = [&](SegmentRun& run, qint64 begin, qint64 end) {
            for (qint64 at = begin; at < end; at += 64 * 1024) {
                const auto n = static_cast<qsizetype>(std::min<qint64>(64 * 1024, end - at));
                if (!run.update(ciphertext.data() + at, n).ok())
                    return false;
            }
            return true;
        };
        bool firstOk = false;
        bool secondOk = false;
        // Each thread writes only its own run and flag. The shared authenticator is used again
        // only after both threads are joined.
        std::thread first([&] { firstOk = hash(runs[0], 0, cut); });
        std::thread second([&] { secondOk = hash(runs[1], cut, length); });
        first.join();
        second.join();
        EXPECT_TRUE(firstOk && secondOk);
        EXPECT_EQ(authenticator->finish(std::move(runs), length, sealed.tag).ok(), !damage);
    }
}

// Both paths give the same values, so runs hashed on either join into the same tags.
TEST(GhashCrossCheck, WideAndPortablePathsAgree)
{
    if (!Ghash::fastPathSupported())
        GTEST_SKIP() << "no AVX-512 with VPCLMULQDQ on this CPU";
    const SymmetricKey cipherKey = keyFrom(8);
    Ghash::setFastPathAllowed(false);
    // The path is fixed when a key is created, so toggling the switch between the two create calls
    // gives one key of each kind.
    auto portableKey = Ghash::Key::create(cipherKey);
    Ghash::setFastPathAllowed(true);
    auto wideKey = Ghash::Key::create(cipherKey);
    ASSERT_TRUE(portableKey && wideKey);
    ASSERT_FALSE(portableKey->isFast());
    ASSERT_TRUE(wideKey->isFast());
    EXPECT_EQ(portableKey->h(), wideKey->h());

    std::mt19937_64 random(8);
    for (int i = 0; i < 64; ++i) {
        const Block x = randomBlock(random);
        const Block y = randomBlock(random);
        Ghash::setFastPathAllowed(false);
        // Toggling the switch between the two calls computes the same product once on each path.
        const Block portable = Ghash::multiply(x, y);
        Ghash::setFastPathAllowed(true);
        EXPECT_EQ(Ghash::multiply(x, y), portable);
    }
    // Sizes include empty, one byte, one whole block and lengths ending mid-block, so
    // partial-block handling is compared too. The test leaves the fast path allowed.
    for (std::size_t size : { 0, 1, 16, 255, 256, 4096 + 7 }) {
        const Bytes data = randomBytes(size, static_cast<std::uint32_t>(size));
        Ghash::Accumulator portable(portableKey);
        Ghash::Accumulator wide(wideKey);
        ASSERT_TRUE(portable.update(data.data(), size) && wide.update(data.data(), size));
        EXPECT_EQ(portable.finish(), wide.finish()) << size;
    }
}
