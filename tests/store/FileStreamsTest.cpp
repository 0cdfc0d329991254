#include "Quillbox/Core/common/FileUtil.h"
#include "Quillbox/Core/store/FileStreams.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using namespace Quillbox;

namespace {

QByteArray pattern(qsizetype size, char seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = static_cast<char>(seed + i * 7);
    return data;
}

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
    const qsizetype sizes[] = { 1, (qsizetype(3) << 20) + 7, 100, qsizetype(64) << 10, (qsizetype(64) << 10) - 1, qsizetype(9) << 20, 0, 13 };
    char seed = 'a';
    for (qsizetype size : sizes) {
        const QByteArray piece = pattern(size, seed++);
        ASSERT_TRUE(writer->write(piece.constData(), piece.size()).ok());
        expected += piece;
    }
    EXPECT_FALSE(QFileInfo::exists(destination));
    ASSERT_TRUE(writer->commit(0600).ok());
    EXPECT_EQ(*FileUtil::readAll(destination), expected);
    EXPECT_EQ(entries(dir.path()), QStringList { QStringLiteral("out.bin") });
}

// A write the file system refuses part-way (here: over the file-size limit) is an error
// whichever path carried it, and leaves nothing behind.
TEST(AtomicFileWriterTest, WriteRefusedPartWayFailsAndLeavesNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString destination = dir.filePath(QStringLiteral("out.bin"));

    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = (rlim_t(1) << 20) + 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);

    Status written;
    {
        auto writer = AtomicFileWriter::create(destination);
        ASSERT_TRUE(writer.ok());
        const QByteArray large = pattern(qsizetype(3) << 20, 'x');
        written = writer->write(large.constData(), large.size());
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    ASSERT_FALSE(written.ok());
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
