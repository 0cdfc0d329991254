#include "ExportTarget.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using Quillbox::Cli::ExportTarget;

namespace {

// Each test gets a scratch folder; `write` stands in for the store writing the plaintext.
class ExportTargetTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return m_scratch.filePath(name); }

    static bool write(const QString& file, const QByteArray& contents)
    {
        QFile out(file);
        return out.open(QIODevice::WriteOnly) && out.write(contents) == contents.size();
    }
    static QByteArray read(const QString& file)
    {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }
    // Everything in the folder, hidden entries included.
    static QStringList entries(const QString& folder)
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

    QTemporaryDir m_scratch;
};

// Another process takes the name while the plaintext is being written: it keeps it.
TEST_F(ExportTargetTest, NameTakenWhileWritingIsLeftAlone)
{
    {
        auto target = ExportTarget::open(path(QStringLiteral("out.txt")));
        ASSERT_TRUE(target) << target.error().message().toStdString();
        auto staged = target->stage(QString(), false);
        ASSERT_TRUE(staged) << staged.error().message().toStdString();
        ASSERT_TRUE(write(*staged, "plaintext"));
        ASSERT_TRUE(write(path(QStringLiteral("out.txt")), "someone else's"));

        const auto committed = target->commit();
        ASSERT_FALSE(committed);
        EXPECT_NE(committed.error().message().indexOf(QStringLiteral("appeared while exporting")), -1);
    }
    EXPECT_EQ(read(path(QStringLiteral("out.txt"))), "someone else's");
    EXPECT_EQ(entries(m_scratch.path()), QStringList { QStringLiteral("out.txt") });
}

// Replacing puts a new file in place: other names of the old one keep the old contents.
TEST_F(ExportTargetTest, ReplacingLeavesOtherLinksOfTheOldFile)
{
    ASSERT_TRUE(write(path(QStringLiteral("out.txt")), "old"));
    ASSERT_EQ(::link(QFile::encodeName(path(QStringLiteral("out.txt"))).constData(),
                     QFile::encodeName(path(QStringLiteral("backup.txt"))).constData()),
              0);
    {
        auto target = ExportTarget::open(path(QStringLiteral("out.txt")));
        ASSERT_TRUE(target);
        auto staged = target->stage(QString(), true);
        ASSERT_TRUE(staged) << staged.error().message().toStdString();
        ASSERT_TRUE(write(*staged, "new"));
        ASSERT_TRUE(target->commit());
    }
    EXPECT_EQ(read(path(QStringLiteral("out.txt"))), "new");
    EXPECT_EQ(read(path(QStringLiteral("backup.txt"))), "old");
    EXPECT_EQ(entries(m_scratch.path()), (QStringList { QStringLiteral("backup.txt"), QStringLiteral("out.txt") }));
}

// Until the copy has its name it sits in a folder only this user can enter; a failed
// export takes that folder and what is in it away.
TEST_F(ExportTargetTest, PlaintextStaysPrivateAndAFailureLeavesNothing)
{
    {
        auto target = ExportTarget::open(m_scratch.path());
        ASSERT_TRUE(target);
        ASSERT_TRUE(target->intoFolder());
        auto staged = target->stage(QStringLiteral("item.txt"), false);
        ASSERT_TRUE(staged);
        ASSERT_TRUE(write(*staged, "half"));
        ASSERT_TRUE(write(*staged + QStringLiteral(".partial"), "piece"));
        const QStringList inside = entries(m_scratch.path());
        ASSERT_EQ(inside.size(), 1);
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path(inside.first())).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u);
    } // never committed
    EXPECT_TRUE(entries(m_scratch.path()).isEmpty());
}

// The folder is opened once: moving it and putting a link in its place does not redirect
// the copy.
TEST_F(ExportTargetTest, FolderSwappedForALinkDoesNotRedirect)
{
    ASSERT_TRUE(QDir(m_scratch.path()).mkdir(QStringLiteral("chosen")));
    ASSERT_TRUE(QDir(m_scratch.path()).mkdir(QStringLiteral("elsewhere")));
    auto target = ExportTarget::open(path(QStringLiteral("chosen")));
    ASSERT_TRUE(target);
    ASSERT_TRUE(QDir(m_scratch.path()).rename(QStringLiteral("chosen"), QStringLiteral("moved")));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("elsewhere")), path(QStringLiteral("chosen"))));

    auto staged = target->stage(QStringLiteral("item.txt"), false);
    ASSERT_TRUE(staged);
    ASSERT_TRUE(write(*staged, "plaintext"));
    ASSERT_TRUE(target->commit());
    EXPECT_EQ(read(path(QStringLiteral("moved/item.txt"))), "plaintext");
    EXPECT_TRUE(entries(path(QStringLiteral("elsewhere"))).isEmpty());
}

} // namespace
