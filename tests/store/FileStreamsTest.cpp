/*
 * Tests the streaming file layer. AtomicFileWriter creates the destination only on commit and
 * leaves no other entry behind. sealFile turns a plain file into the sealed payload format,
 * openSealedFile recovers the plaintext, authenticateSealedFile checks only the tag, and
 * authenticateSealedFiles checks a batch of paths. Bytes leave these functions through
 * StreamCipher::Writer callbacks, which the tests replace with appenders or failing writers to
 * watch every call. Each sealed value is compared against CryptoEngine's whole-value sealing, so
 * the streamed and whole-value forms must stay interchangeable.
 */
#include "Quillbox/Core/common/FileUtil.h"
#include "Quillbox/Core/crypto/CryptoEngine.h"
#include "Quillbox/Core/store/FileStreams.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <iterator>
#include <optional>
#include <sys/resource.h>

using namespace Quillbox;

namespace {

// Builds size bytes that step by 7 from seed and wrap, so pieces with different seeds differ and a
// misplaced byte shows.
QByteArray pattern(qsizetype size, char seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = static_cast<char>(seed + i * 7);
    return data;
}

// Lists plain and dot files alike, so a leftover temporary file would be seen.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden);
}

} // namespace

// Small pieces are copied and large ones go through the kernel's pipe path; mixed in any
// order they must land in the file in order.
TEST(AtomicFileWriterTest, SmallAndLargePiecesLandInOrder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString destination = dir.filePath(QStringLiteral("out.bin"));
    auto writer = AtomicFileWriter::create(destination);
    ASSERT_TRUE(writer.ok());
    QByteArray expected;
    // Sizes mix single bytes, 64 KiB and one byte below it, several megabytes, and an empty write,
    // in no particular order.
    const qsizetype sizes[] = { 1, (qsizetype(3) << 20) + 7, 100, qsizetype(64) << 10, (qsizetype(64) << 10) - 1, qsizetype(9) << 20, 0, 13 };
    // Each piece gets its own seed, so pieces written out of order would change the bytes.
    char seed = 'a';
    for (qsizetype size : sizes) {
        const QByteArray piece = pattern(size, seed++);
        ASSERT_TRUE(writer->write(piece.constData(), piece.size()).ok());
        expected += piece;
    }
    // Nothing exists at the destination before commit.
    EXPECT_FALSE(QFileInfo::exists(destination));
    ASSERT_TRUE(writer->commit(0600).ok());
    EXPECT_EQ(*FileUtil::readAll(destination), expected);
    // After commit only the destination remains in the folder.
    EXPECT_EQ(entries(dir.path()), QStringList { QStringLiteral("out.bin") });
}

// A write the file system refuses part-way (here: over the file-size limit) is an error
// whichever path carried it, and leaves nothing behind.
TEST(AtomicFileWriterTest, WriteRefusedPartWayFailsAndLeavesNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString destination = dir.filePath(QStringLiteral("out.bin"));

    // The file-size limit is lowered to 1 MiB plus 100 bytes so that the 3 MiB write fails
    // part-way.
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Ignoring SIGXFSZ makes a write over the limit fail with an error instead of ending the
    // process.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = (rlim_t(1) << 20) + 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);

    Status written;
    {
        // The writer is destroyed at the end of this block without a commit, while the lowered
        // limit is still in force.
        auto writer = AtomicFileWriter::create(destination);
        ASSERT_TRUE(writer.ok());
        const QByteArray large = pattern(qsizetype(3) << 20, 'x');
        written = writer->write(large.constData(), large.size());
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    ASSERT_FALSE(written.ok());
    // "File too large" is the system's text for EFBIG, which a write over the limit returns.
    EXPECT_TRUE(written.error().message().contains(QStringLiteral("File too large"))) << qPrintable(written.error().message());
    EXPECT_TRUE(entries(dir.path()).isEmpty()) << qPrintable(entries(dir.path()).join(u' '));

    // The limit gone, the same write succeeds.
    auto writer = AtomicFileWriter::create(destination);
    ASSERT_TRUE(writer.ok());
    const QByteArray large = pattern(qsizetype(3) << 20, 'x');
    ASSERT_TRUE(writer->write(large.constData(), large.size()).ok());
    ASSERT_TRUE(writer->commit(0600).ok());
    EXPECT_EQ(*FileUtil::readAll(destination), large);
}

namespace {

SymmetricKey streamKey()
{
    // A fixed 32-byte key, so every sealing test uses the same key.
    return *SymmetricKey::fromBytes(QByteArray(32, 's'));
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& contents)
{
    const QString path = dir.filePath(name);
    EXPECT_TRUE(FileUtil::writeAtomically(path, contents).ok());
    return path;
}

StreamCipher::Writer appendTo(QByteArray& out)
{
    // Appends everything written into out and never fails; out must outlive the returned writer.
    return [&out](const char* data, qsizetype size) -> Status {
        out.append(data, size);
        return {};
    };
}

} // namespace

// Sealing a file and opening it again pass pieces between two threads; the bytes must be
// those of whole-value sealing at every size around the piece boundaries.
TEST(SealedFileTest, RoundTripsInTheSealedFormatAtEverySize)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const SymmetricKey key = streamKey();
    constexpr qsizetype C = StreamCipher::kChunkSize;
    // Sizes around one chunk: empty, one byte, one below the chunk size, exactly one chunk, one
    // above, and three chunks plus 5 bytes.
    for (qsizetype size : { qsizetype(0), qsizetype(1), C - 1, C, C + 1, 3 * C + 5 }) {
        SCOPED_TRACE(size);
        const QByteArray plain = pattern(size, 'p');
        auto source = InputFile::open(writeFile(dir, QStringLiteral("plain"), plain));
        ASSERT_TRUE(source.ok());
        QByteArray sealed;
        // Starts at -1 so that an empty file, which reports no progress, can be told apart.
        qint64 progressed = -1;
        auto total = sealFile(*source, appendTo(sealed), key, Error::platform(QStringLiteral("read")), [&](qint64 done) { progressed = done; });
        ASSERT_TRUE(total.ok());
        EXPECT_EQ(*total, size);
        EXPECT_EQ(progressed, size == 0 ? -1 : size);
        // The sealed form is exactly the plaintext plus kSealOverhead, at every size.
        ASSERT_EQ(sealed.size(), size + kSealOverhead);
        EXPECT_EQ(*CryptoEngine::shared().decryptFull(sealed, key), plain);

        // What this side sealed and what whole-value sealing made open alike, and the tag
        // check without decryption agrees.
        for (const QByteArray& value : { sealed, CryptoEngine::shared().encrypt(plain, key)->ciphertext }) {
            auto payload = InputFile::open(writeFile(dir, QStringLiteral("sealed"), value));
            ASSERT_TRUE(payload.ok());
            QByteArray opened;
            auto openedSize = openSealedFile(*payload, appendTo(opened), key, Error::platform(QStringLiteral("read")));
            ASSERT_TRUE(openedSize.ok());
            EXPECT_EQ(*openedSize, size);
            EXPECT_EQ(opened, plain);
            auto checked = authenticateSealedFile(*payload, key, Error::platform(QStringLiteral("read")));
            ASSERT_TRUE(checked.ok());
            EXPECT_EQ(*checked, size);
        }
    }
}

// The first failure of the writer, wherever it comes, ends the work with that error, and
// nothing is written after it.
TEST(SealedFileTest, StopsAtTheFirstErrorOfEitherSide)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const SymmetricKey key = streamKey();
    // Three chunks plus 9 bytes make four pieces, which gives the call counts listed below.
    const QByteArray plain = pattern(StreamCipher::kChunkSize * 3 + 9, 'q');
    const QString plainPath = writeFile(dir, QStringLiteral("plain"), plain);
    QByteArray sealed;
    {
        auto source = InputFile::open(plainPath);
        ASSERT_TRUE(source.ok());
        ASSERT_TRUE(sealFile(*source, appendTo(sealed), key, Error::platform(QStringLiteral("read"))).ok());
    }
    // Calls: nonce, four pieces, tag when sealing; four pieces when opening.
    for (int failAt : { 0, 1, 2, 4, 5 }) {
        SCOPED_TRACE(failAt);
        int calls = 0;
        int callsAfterFailure = 0;
        // Fails on call number failAt and counts any call that arrives after that failure.
        const StreamCipher::Writer failing = [&](const char*, qsizetype) -> Status {
            if (calls++ == failAt)
                return Error::platform(QStringLiteral("disk full"));
            if (calls > failAt + 1)
                ++callsAfterFailure;
            return {};
        };
        auto source = InputFile::open(plainPath);
        ASSERT_TRUE(source.ok());
        auto result = sealFile(*source, failing, key, Error::platform(QStringLiteral("read")));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message(), QStringLiteral("disk full"));
        EXPECT_EQ(callsAfterFailure, 0);

        // Opening makes only four writer calls, numbered 0 to 3, so fail points 4 and 5 are tried
        // on the sealing side alone.
        if (failAt < 4) {
            calls = 0;
            callsAfterFailure = 0;
            auto payload = InputFile::open(writeFile(dir, QStringLiteral("sealed"), sealed));
            ASSERT_TRUE(payload.ok());
            auto opened = openSealedFile(*payload, failing, key, Error::platform(QStringLiteral("read")));
            ASSERT_FALSE(opened.ok());
            EXPECT_EQ(opened.error().message(), QStringLiteral("disk full"));
            EXPECT_EQ(callsAfterFailure, 0);
        }
    }
}

// Opening and the tag check refuse the same damaged or foreign values, with the cipher's
// error.
TEST(SealedFileTest, DamagedOrForeignPayloadsAreRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const SymmetricKey key = streamKey();
    // One chunk plus 100 bytes puts the second piece past the chunk boundary, where one of the
    // flips lands.
    const QByteArray sealed = CryptoEngine::shared().encrypt(pattern(StreamCipher::kChunkSize + 100, 'd'), key)->ciphertext;
    auto flipped = [&](qsizetype at) {
        QByteArray copy = sealed;
        copy[at] = static_cast<char>(copy.at(at) ^ 0x01);
        return copy;
    };
    struct Case {
        const char* what;
        QByteArray payload;
        SymmetricKey key;
        CryptoError expected;
    };
    // Values shorter than 28 bytes are refused as invalidData, while 28 bytes or more pass the
    // shape check and fail the tag as decryptionFailed, even when all bytes are zero.
    const Case cases[] = {
        { "empty", QByteArray(), key, CryptoError::invalidData },
        { "nonce only", sealed.left(12), key, CryptoError::invalidData },
        { "27 bytes", sealed.left(27), key, CryptoError::invalidData },
        { "28 zero bytes", QByteArray(28, '\0'), key, CryptoError::decryptionFailed },
        { "nonce changed", flipped(0), key, CryptoError::decryptionFailed },
        { "ciphertext changed", flipped(StreamCipher::kChunkSize + 20), key, CryptoError::decryptionFailed },
        { "last byte changed", flipped(sealed.size() - 1), key, CryptoError::decryptionFailed },
        { "truncated by one", sealed.chopped(1), key, CryptoError::decryptionFailed },
        { "other key", sealed, *SymmetricKey::fromBytes(QByteArray(32, 'x')), CryptoError::decryptionFailed },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto payload = InputFile::open(writeFile(dir, QStringLiteral("damaged"), c.payload));
        ASSERT_TRUE(payload.ok());
        QByteArray ignored;
        auto opened = openSealedFile(*payload, appendTo(ignored), c.key, Error::platform(QStringLiteral("read")));
        ASSERT_FALSE(opened.ok());
        // Opening and the tag check must report the same error for the same value.
        EXPECT_EQ(opened.error(), Error(c.expected));
        auto checked = authenticateSealedFile(*payload, c.key, Error::platform(QStringLiteral("read")));
        ASSERT_FALSE(checked.ok());
        EXPECT_EQ(checked.error(), Error(c.expected));
    }
}

// Many files checked at once on two workers: each outcome lands at its own file's index,
// whatever order the workers finish in, and equals the one-file check's.
TEST(SealedFileTest, ManyFilesAreCheckedEachAtItsOwnIndex)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const SymmetricKey key = streamKey();
    const Error readError = Error::platform(QStringLiteral("read"));
    auto sealed = [&](qsizetype size) { return CryptoEngine::shared().encrypt(pattern(size, 'm'), key)->ciphertext; };
    // One flipped bit at byte 40 damages an otherwise valid 5000-byte value.
    QByteArray damaged = sealed(5000);
    damaged[40] = static_cast<char>(damaged.at(40) ^ 0x10);
    struct Case {
        const char* what;
        std::optional<QByteArray> contents; // no file at all when absent
        std::optional<Error> expected; // intact when absent
    };
    // Large, small and failing cases are mixed so that checks of different lengths overlap on the
    // workers.
    const Case cases[] = {
        { "large", sealed(StreamCipher::kChunkSize + 3), std::nullopt },
        { "missing", std::nullopt, readError },
        { "damaged", damaged, Error(CryptoError::decryptionFailed) },
        { "empty value", sealed(0), std::nullopt },
        { "too short", QByteArray(20, 'z'), Error(CryptoError::invalidData) },
        { "small", sealed(1), std::nullopt },
        { "foreign key", CryptoEngine::shared().encrypt(pattern(300, 'f'), *SymmetricKey::fromBytes(QByteArray(32, 'o')))->ciphertext,
          Error(CryptoError::decryptionFailed) },
        { "one piece and a bit", sealed((qsizetype(256) << 10) + 1), std::nullopt },
    };
    QStringList paths;
    for (const Case& c : cases) {
        const QString name = QString::fromLatin1(c.what);
        // A case without contents gets a path with no file behind it.
        paths.append(c.contents ? writeFile(dir, name, *c.contents) : dir.filePath(name));
    }
    paths.append(QString()); // names no file

    // Repeated so that the two workers interleave differently.
    for (int round = 0; round < 5; ++round) {
        // One result per path, in the order of paths.
        const std::vector<Status> results = authenticateSealedFiles(paths, key, readError);
        ASSERT_EQ(results.size(), std::size(cases) + 1);
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(cases[i].what);
            if (!cases[i].expected) {
                EXPECT_TRUE(results[i].ok()) << qPrintable(results[i].error().message());
                continue;
            }
            ASSERT_FALSE(results[i].ok());
            EXPECT_EQ(results[i].error(), *cases[i].expected);
            // Where the file exists, the batch result must equal a single-file check of the same
            // file.
            if (auto file = InputFile::open(paths.at(static_cast<qsizetype>(i)))) {
                auto single = authenticateSealedFile(*file, key, readError);
                ASSERT_FALSE(single.ok());
                EXPECT_EQ(single.error(), results[i].error());
            }
        }
        // The empty path fails with the supplied read error, as the missing file does.
        ASSERT_FALSE(results.back().ok());
        EXPECT_EQ(results.back().error(), readError);
    }
    // An empty list of paths gives an empty list of results.
    EXPECT_TRUE(authenticateSealedFiles({}, key, readError).empty());
}
