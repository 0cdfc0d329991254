/*
 * Checks that the streaming cipher produces and accepts the same bytes as CryptoEngine's
 * whole-value encrypt and decryptFull. Reader callbacks hand input out in bounded pieces through a
 * shared offset, and writer callbacks append to a caller's byte array. The tests run seal against
 * decryptFull and encrypt against open and authenticate at sizes around the chunk size. They check
 * that short, altered or wrong-key input fails with the same error kind in open and in
 * authenticate. They also check that an error from a reader or writer comes back unchanged.
 */
#include "Quillbox/Core/crypto/CryptoEngine.h"
#include "Quillbox/Core/crypto/StreamCipher.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Quillbox;

namespace {

SymmetricKey testKey(char fill = 'k')
{
    // A 32-byte value gives a valid key; a different fill byte gives a different key.
    return *SymmetricKey::fromBytes(QByteArray(32, fill));
}

QByteArray pattern(qsizetype size)
{
    // Qt::Uninitialized skips zero-filling, since the loop writes every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + 7) & 0xff);
    return bytes;
}

// Hands out `input` in pieces of at most `piece` bytes, like a pipe or a slow file.
StreamCipher::Reader pieceReader(const QByteArray& input, qsizetype piece)
{
    // The offset is held in a shared_ptr because the lambda captures by value. Every copy of the
    // reader then advances the same position.
    auto offset = std::make_shared<qsizetype>(0);
    return [input, piece, offset](char* buffer, qsizetype capacity) -> Result<qsizetype> {
        // n is the smallest of the piece size, the caller's capacity and what is left. For a
        // 10-byte input with piece 7 the calls return 7, then 3, then 0 from then on.
        const qsizetype n = std::min({ piece, capacity, input.size() - *offset });
        std::copy_n(input.constData() + *offset, n, buffer);
        *offset += n;
        return n;
    };
}

StreamCipher::Writer collect(QByteArray& out)
{
    // The writer captures `out` by reference, so the caller's array must outlive every call.
    return [&out](const char* data, qsizetype size) -> Status {
        out.append(data, size);
        return {};
    };
}

} // namespace

// Payloads written piece by piece must stay byte-compatible with whole-value sealing, in
// both directions, around every chunk boundary.
TEST(StreamCipherTest, MatchesWholeValueFormatAroundChunkBoundaries)
{
    const SymmetricKey key = testKey();
    constexpr qsizetype C = StreamCipher::kChunkSize;
    // The sizes are empty, one byte, 16 and 17, one below, at and above the chunk size, and two
    // full chunks plus 15 bytes.
    for (qsizetype size : { qsizetype(0), qsizetype(1), qsizetype(16), qsizetype(17), C - 1, C, C + 1, 2 * C + 15 }) {
        SCOPED_TRACE(size);
        const QByteArray plain = pattern(size);
        for (qsizetype piece : { qsizetype(7), C }) {
            QByteArray sealed;
            // -1 marks "never called". The callback is checked only for non-empty input, where it
            // must end at the full size.
            qint64 progressed = -1;
            auto total = StreamCipher::seal(pieceReader(plain, piece), collect(sealed), key, [&](qint64 done) { progressed = done; });
            ASSERT_TRUE(total.ok());
            EXPECT_EQ(*total, size);
            // The sealed form adds a fixed 28 bytes whatever the size. The damage test below
            // treats the first 12 of them as the nonce.
            EXPECT_EQ(sealed.size(), size + 28);
            if (size > 0) {
                EXPECT_EQ(progressed, size);
            }
            // Opening the streamed output with the whole-value decryptFull shows that seal writes
            // the whole-value format.
            auto opened = CryptoEngine::shared().decryptFull(sealed, key);
            ASSERT_TRUE(opened.ok());
            EXPECT_EQ(*opened, plain);
        }
        // This is the reverse direction: a value sealed whole must open when it is fed in pieces.
        auto whole = CryptoEngine::shared().encrypt(plain, key);
        ASSERT_TRUE(whole.ok());
        // 5-byte pieces split everything finely, while C + 16 hands out more than one chunk per
        // read.
        for (qsizetype piece : { qsizetype(5), C + 16 }) {
            QByteArray out;
            auto total = StreamCipher::open(pieceReader(whole->ciphertext, piece), collect(out), key);
            ASSERT_TRUE(total.ok());
            EXPECT_EQ(*total, size);
            EXPECT_EQ(out, plain);
            // The tag check without decryption agrees, whatever the length.
            auto checked = StreamCipher::authenticate(pieceReader(whole->ciphertext, piece), key);
            ASSERT_TRUE(checked.ok());
            EXPECT_EQ(*checked, size);
        }
    }
}

TEST(StreamCipherTest, RejectsDamagedOrForeignValues)
{
    const SymmetricKey key = testKey();
    const QByteArray plain = pattern(StreamCipher::kChunkSize + 100);
    // Chunk size plus 100 makes the value span two chunks, so damage can land in the second one.
    const QByteArray sealed = CryptoEngine::shared().encrypt(plain, key)->ciphertext;
    auto flipped = [&](qsizetype at) {
        QByteArray copy = sealed;
        // XOR with 0x01 changes exactly one bit of the byte.
        copy[at] = static_cast<char>(copy[at] ^ 0x01);
        return copy;
    };
    struct Case {
        const char* what;
        QByteArray input;
        SymmetricKey key;
        CryptoError expected;
    };
    // Inputs shorter than 28 bytes are expected as invalidData. Inputs of 28 bytes or more that
    // fail to verify are expected as decryptionFailed, including 28 zero bytes, one dropped byte
    // and the wrong key.
    const Case cases[] = {
        { "27 bytes", sealed.left(27), key, CryptoError::invalidData },
        { "nonce only", sealed.left(12), key, CryptoError::invalidData },
        { "empty", QByteArray(), key, CryptoError::invalidData },
        { "28 zero bytes", QByteArray(28, '\0'), key, CryptoError::decryptionFailed },
        { "last byte changed", flipped(sealed.size() - 1), key, CryptoError::decryptionFailed },
        { "nonce changed", flipped(0), key, CryptoError::decryptionFailed },
        { "ciphertext changed", flipped(StreamCipher::kChunkSize + 20), key, CryptoError::decryptionFailed },
        { "truncated by one", sealed.chopped(1), key, CryptoError::decryptionFailed },
        { "other key", sealed, testKey('x'), CryptoError::decryptionFailed },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray out;
        // Every case goes through both open and authenticate, and each must report the same error
        // kind.
        auto opened = StreamCipher::open(pieceReader(c.input, 1000), collect(out), c.key);
        ASSERT_FALSE(opened.ok());
        EXPECT_TRUE(opened.error().is(c.expected)) << qPrintable(opened.error().message());
        auto checked = StreamCipher::authenticate(pieceReader(c.input, 1000), c.key);
        ASSERT_FALSE(checked.ok());
        EXPECT_TRUE(checked.error().is(c.expected)) << qPrintable(checked.error().message());
    }
}

TEST(StreamCipherTest, ReaderAndWriterErrorsStopTheStreamUnchanged)
{
    const SymmetricKey key = testKey();
    const Error readError = Error::platform(QStringLiteral("read broke"));
    const Error writeError = Error::platform(QStringLiteral("disk full"));
    // Returning an Error where a Result or Status is expected makes the call a failure.
    auto failingReader = [&](char*, qsizetype) -> Result<qsizetype> { return readError; };
    auto failingWriter = [&](const char*, qsizetype) -> Status { return writeError; };
    QByteArray sink;

    auto sealRead = StreamCipher::seal(failingReader, collect(sink), key);
    ASSERT_FALSE(sealRead.ok());
    // Equality shows the reader's error is handed back as it was, not wrapped or replaced.
    EXPECT_EQ(sealRead.error(), readError);
    // A 10-byte input makes sure the writer is actually reached.
    auto sealWrite = StreamCipher::seal(pieceReader(pattern(10), 10), failingWriter, key);
    ASSERT_FALSE(sealWrite.ok());
    EXPECT_EQ(sealWrite.error(), writeError);

    const QByteArray sealed = CryptoEngine::shared().encrypt(pattern(100), key)->ciphertext;
    auto openWrite = StreamCipher::open(pieceReader(sealed, 1000), failingWriter, key);
    ASSERT_FALSE(openWrite.ok());
    EXPECT_EQ(openWrite.error(), writeError);
    // Checking only: no writer at all.
    EXPECT_TRUE(StreamCipher::open(pieceReader(sealed, 1000), {}, key).ok());
}
