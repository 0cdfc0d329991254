// Where sockets, locks and pid notes go: only into a folder no other account can enter or
// have made first, whatever the environment points at.
#include "Quillbox/Core/platform/RuntimeFolder.h"
#include "Quillbox/Core/platform/RuntimeLock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iostream>

using namespace Quillbox;

namespace {

constexpr uid_t kStranger = 65534; // "nobody"

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

mode_t modeOf(const QString& path)
{
    struct stat info {};
    return ::lstat(native(path).constData(), &info) == 0 ? (info.st_mode & 07777) : mode_t(-1);
}

bool canChangeOwners()
{
    return ::geteuid() == 0;
}

// Sets the runtime and cache variables for one scope and puts them back afterwards.
class Environment {
public:
    Environment(const QString& runtime, const QString& cache)
        : m_runtime(qgetenv("XDG_RUNTIME_DIR"))
        , m_hadRuntime(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"))
        , m_cache(qgetenv("XDG_CACHE_HOME"))
    {
        if (runtime.isNull())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", native(runtime));
        qputenv("XDG_CACHE_HOME", native(cache));
    }
    ~Environment()
    {
        if (m_hadRuntime)
            qputenv("XDG_RUNTIME_DIR", m_runtime);
        else
            qunsetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_CACHE_HOME", m_cache);
    }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

private:
    QByteArray m_runtime;
    bool m_hadRuntime;
    QByteArray m_cache;
};

class RuntimeFolderTest : public ::testing::Test {
protected:
    QString folder(const QString& name, mode_t mode)
    {
        const QString path = root.filePath(name);
        EXPECT_TRUE(QDir().mkpath(path));
        EXPECT_EQ(::chmod(native(path).constData(), mode), 0);
        return path;
    }

    QTemporaryDir root;
    QString cache = root.filePath(QStringLiteral("cache"));
    QString own = cache + QStringLiteral("/com.quillbox.app");
};

// The session's folder is taken only when it is a real folder of this user that nobody
// else may enter; anything else falls back to the user's own cache folder.
TEST_F(RuntimeFolderTest, TakesOnlyAPrivateRuntimeFolder)
{
    const QString privateRuntime = folder(QStringLiteral("private"), 0700);
    const QString link = root.filePath(QStringLiteral("link"));
    ASSERT_EQ(::symlink(native(privateRuntime).constData(), native(link).constData()), 0);

    struct Case {
        const char* what;
        std::function<QString()> runtime; // null result: the variable is not set
        bool needsOwnerChange;
        bool usesRuntime;
    };
    const Case cases[] = {
        { "private", [&] { return privateRuntime; }, false, true },
        { "not set", [] { return QString(); }, false, false },
        { "set but empty", [] { return QStringLiteral(""); }, false, false },
        { "missing", [&] { return root.filePath(QStringLiteral("gone")); }, false, false },
        { "relative", [] { return QStringLiteral("private"); }, false, false },
        { "a link to a private folder", [&] { return link; }, false, false },
        { "readable by the group", [&] { return folder(QStringLiteral("group"), 0750); }, false, false },
        { "open to everyone", [&] { return folder(QStringLiteral("open"), 0777); }, false, false },
        { "sticky and open (a shared temporary folder)", [&] { return folder(QStringLiteral("sticky"), 01777); }, false, false },
        { "a file", [&] {
             const QString file = root.filePath(QStringLiteral("file"));
             EXPECT_TRUE(QFile(file).open(QIODevice::WriteOnly));
             EXPECT_EQ(::chmod(native(file).constData(), 0700), 0);
             return file;
         },
          false, false },
        { "another account's folder, 0700", [&] {
             const QString theirs = folder(QStringLiteral("theirs"), 0700);
             EXPECT_EQ(::chown(native(theirs).constData(), kStranger, kStranger), 0);
             return theirs;
         },
          true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsOwnerChange && !canChangeOwners()) {
            std::cout << "skipped (needs root to give a folder away): " << c.what << '\n';
            continue;
        }
        const QString runtime = c.runtime();
        Environment env(runtime, cache);
        const QString chosen = RuntimeFolder::path();
        EXPECT_EQ(chosen, c.usesRuntime ? runtime : own);
        EXPECT_TRUE(RuntimeFolder::isPrivate(chosen));
        EXPECT_EQ(modeOf(chosen), 0700u);
        // Locks follow the same choice.
        EXPECT_EQ(QFileInfo(RuntimeLock::pathFor(QStringLiteral("probe"))).absolutePath(), chosen + QStringLiteral("/quillbox"));
    }
}

// The fallback folder itself is checked: one this user made too open is tightened, one
// that is a link or belongs to someone else is not used at all, and then nothing is.
TEST_F(RuntimeFolderTest, FallbackFolderIsTightenedOrRefused)
{
    Environment env(QString(), cache);
    ASSERT_EQ(RuntimeFolder::path(), own);
    ASSERT_EQ(::chmod(native(own).constData(), 0777), 0);
    EXPECT_EQ(RuntimeFolder::path(), own);
    EXPECT_EQ(modeOf(own), 0700u);

    ASSERT_TRUE(QDir(own).removeRecursively());
    const QString elsewhere = folder(QStringLiteral("elsewhere"), 0700);
    ASSERT_EQ(::symlink(native(elsewhere).constData(), native(own).constData()), 0);
    EXPECT_EQ(RuntimeFolder::path(), QString()) << "a link in place of the folder";
    EXPECT_EQ(RuntimeLock::pathFor(QStringLiteral("probe")), QString());
    RuntimeLock lock(QStringLiteral("probe"));
    EXPECT_FALSE(lock.tryAcquire());
    EXPECT_TRUE(QDir(elsewhere).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) << "nothing went through the link";

    if (!canChangeOwners())
        GTEST_SKIP() << "needs root to give a folder away";
    ASSERT_EQ(::unlink(native(own).constData()), 0);
    ASSERT_TRUE(QDir().mkdir(own));
    ASSERT_EQ(::chmod(native(own).constData(), 0700), 0);
    ASSERT_EQ(::chown(native(own).constData(), kStranger, kStranger), 0);
    EXPECT_EQ(RuntimeFolder::path(), QString()) << "another account's folder";
    EXPECT_EQ(modeOf(own), 0700u);
    EXPECT_FALSE(lock.tryAcquire());
}

// The lock's own subfolder and file: a link or a stranger's file planted in its place is
// neither followed nor taken as held.
TEST_F(RuntimeFolderTest, LockRefusesWhatIsPlantedInItsPlace)
{
    const QString runtime = folder(QStringLiteral("run"), 0700);
    Environment env(runtime, cache);
    const QString path = RuntimeLock::pathFor(QStringLiteral("probe"));
    ASSERT_EQ(path, runtime + QStringLiteral("/quillbox/probe.lock"));
    const QString target = root.filePath(QStringLiteral("target"));
    ASSERT_TRUE(QFile(target).open(QIODevice::WriteOnly));

    ASSERT_EQ(::symlink(native(target).constData(), native(path).constData()), 0);
    RuntimeLock lock(QStringLiteral("probe"));
    EXPECT_FALSE(lock.tryAcquire());
    EXPECT_EQ(QFileInfo(target).size(), 0) << "the pid went through the link";
    ASSERT_EQ(::unlink(native(path).constData()), 0);

    ASSERT_EQ(::mkfifo(native(path).constData(), 0600), 0);
    EXPECT_FALSE(lock.tryAcquire()) << "a fifo is no lock file (and opening it must not wait)";
    EXPECT_FALSE(RuntimeLock::isHeld(QStringLiteral("probe")));
    ASSERT_EQ(::unlink(native(path).constData()), 0);

    ASSERT_TRUE(lock.tryAcquire());
    EXPECT_TRUE(RuntimeLock::isHeld(QStringLiteral("probe")));
    EXPECT_EQ(RuntimeLock::holder(QStringLiteral("probe")), ::getpid());
}

} // namespace
