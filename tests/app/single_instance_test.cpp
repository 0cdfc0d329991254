// Where the single-instance socket lives, and who may talk to it.
#include "WaitUntil.h"

#include "Quillbox/Features/app/screens/SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace Quillbox;
using Quillbox::Testing::waitUntil;

namespace {

mode_t modeOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : mode_t(-1);
}

// Points the runtime and cache folders somewhere of the test's own for one scope.
class Environment {
public:
    Environment(const QByteArray& runtime, const QByteArray& cache)
        : m_runtime(qgetenv("XDG_RUNTIME_DIR"))
        , m_cache(qgetenv("XDG_CACHE_HOME"))
    {
        if (runtime.isNull())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", runtime);
        qputenv("XDG_CACHE_HOME", cache);
    }
    ~Environment()
    {
        qputenv("XDG_RUNTIME_DIR", m_runtime);
        qputenv("XDG_CACHE_HOME", m_cache);
    }

private:
    QByteArray m_runtime;
    QByteArray m_cache;
};

} // namespace

// The runtime folder is used only when it is a real folder that only this user can enter;
// otherwise the socket goes into a folder of the program's own, made private. Never a
// shared, predictable path another account could take first.
TEST(SingleInstanceSocket, LivesOnlyInAFolderNoOtherAccountCanEnter)
{
    QTemporaryDir root;
    const QString cache = root.filePath(QStringLiteral("cache"));
    const QString own = cache + QStringLiteral("/com.quillbox.app/com.quillbox.app.instance");
    const QString open = root.filePath(QStringLiteral("open"));
    const QString privateRuntime = root.filePath(QStringLiteral("private"));
    const QString link = root.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QDir().mkdir(open));
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    ASSERT_TRUE(QDir().mkdir(privateRuntime));
    ASSERT_EQ(::chmod(QFile::encodeName(privateRuntime).constData(), 0700), 0);
    ASSERT_TRUE(QFile::link(privateRuntime, link));

    struct Case {
        const char* what;
        QString runtime; // null: not set
        QString expected;
    };
    const Case cases[] = {
        { "private runtime folder", privateRuntime, privateRuntime + QStringLiteral("/com.quillbox.app.instance") },
        { "runtime folder others can enter (squatted)", open, own },
        { "runtime folder behind a link", link, own },
        { "no runtime folder", QString(), own },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Environment env(c.runtime.isNull() ? QByteArray() : QFile::encodeName(c.runtime), QFile::encodeName(cache));
        const QString name = SingleInstance::defaultServerName();
        EXPECT_EQ(name, c.expected);
        EXPECT_FALSE(name.startsWith(QDir::tempPath() + QStringLiteral("/com.quillbox"))) << "never the old shared path";
        if (name == own) {
            EXPECT_EQ(modeOf(QFileInfo(own).path()), 0700u);
        }
    }

    // A folder of that name that someone else made wide open is tightened, or refused.
    ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(own).path()).constData(), 0777), 0);
    Environment env(QByteArray(), QFile::encodeName(cache));
    EXPECT_EQ(SingleInstance::defaultServerName(), own);
    EXPECT_EQ(modeOf(QFileInfo(own).path()), 0700u);
}

// Both ends check the other's user id: a stranger's start cannot bring the window up or
// pass a launch link, and a start never hands its link to a stranger's listener.
TEST(SingleInstanceSocket, ConnectionsFromOrToAnotherUserAreRefused)
{
    QTemporaryDir runtime;
    const QString name = runtime.filePath(QStringLiteral("instance"));
    const QUrl url(QStringLiteral("qeltvault://launch?app=0F8FAD5B-D9CB-469F-A165-70867728950E"));
    const uid_t stranger = ::geteuid() + 4242;

    SingleInstance running(name);
    ASSERT_TRUE(running.listen());
    QSignalSpy received(&running, &SingleInstance::messageReceived);

    SingleInstance suspicious(name);
    suspicious.setTrustedUserForTesting(stranger);
    EXPECT_FALSE(suspicious.handOff(url)) << "the listener is not the user this start trusts";

    running.setTrustedUserForTesting(stranger);
    SingleInstance later(name);
    (void)later.handOff(url);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_EQ(received.size(), 0);

    running.setTrustedUserForTesting(::geteuid());
    ASSERT_TRUE(later.handOff(url));
    ASSERT_TRUE(waitUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received.at(0).at(0).toUrl(), url);
}

// The whole program with a squatted runtime folder and a listener at the path older builds
// fell back to: it starts normally, listens in its own folder and hands nothing over.
TEST(SingleInstanceSocket, ProgramIgnoresASquattedRuntimeFolderAndAForeignListener)
{
    QTemporaryDir home;
    QTemporaryDir squatted;
    ASSERT_EQ(::chmod(QFile::encodeName(squatted.path()).constData(), 0777), 0);
    QTemporaryDir temp;
    QLocalServer foreign;
    foreign.setSocketOptions(QLocalServer::WorldAccessOption);
    ASSERT_TRUE(foreign.listen(QDir(temp.path()).filePath(QStringLiteral("com.quillbox.app.instance-%1").arg(::getuid()))));
    QLocalServer squatter;
    squatter.setSocketOptions(QLocalServer::WorldAccessOption);
    ASSERT_TRUE(squatter.listen(QDir(squatted.path()).filePath(QStringLiteral("com.quillbox.app.instance"))));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), squatted.path());
    env.insert(QStringLiteral("TMPDIR"), temp.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(QUILLBOX_APP_EXECUTABLE),
                  { QStringLiteral("qeltvault://launch?app=0F8FAD5B-D9CB-469F-A165-70867728950E") });
    ASSERT_TRUE(program.waitForStarted());
    const QString own = home.filePath(QStringLiteral(".cache/com.quillbox.app/com.quillbox.app.instance"));
    EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(own) || program.state() == QProcess::NotRunning; }));
    EXPECT_EQ(program.state(), QProcess::Running) << "it did not hand over and exit";
    EXPECT_TRUE(QFileInfo::exists(own));
    EXPECT_FALSE(foreign.hasPendingConnections());
    EXPECT_FALSE(squatter.hasPendingConnections());
    program.terminate();
    EXPECT_TRUE(program.waitForFinished(20000));
}
