// The real opener: xdg-open run as a child whose exit status decides, found on PATH (here a
// stand-in that fails, succeeds or lingers), and every child reaped.
#include "StoreFixture.h"

#include "WaitUntil.h"

#include "Quillbox/Core/platform/FileOpener.h"
#include "Quillbox/Core/platform/Processes.h"
#include "Quillbox/Core/platform/Workspace.h"

#include <QDir>
#include <QDirIterator>

#include <unistd.h>

using namespace Quillbox;
using Quillbox::Testing::StoreTest;
using Quillbox::Testing::waitUntil;

namespace {

// This process's children as /proc shows them: pid and state ('Z' for one nobody reaped).
std::vector<std::pair<pid_t, char>> children()
{
    std::vector<std::pair<pid_t, char>> found;
    const QByteArray self = QByteArray::number(::getpid());
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        bool numeric = false;
        const pid_t pid = static_cast<pid_t>(it.fileName().toInt(&numeric));
        if (!numeric)
            continue;
        QFile stat(it.filePath() + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1) == self)
            found.emplace_back(pid, fields.at(0).at(0));
    }
    return found;
}

// Logs its arguments; the file "mode" beside it says how it ends.
const QByteArray kStandIn = R"SH(#!/bin/sh
dir=${0%/*}
printf '%s\n' "$#:$1" >>"$dir/log"
case "$(cat "$dir/mode")" in
    fail) exit 4 ;;
    linger) while [ ! -e "$dir/stop" ]; do sleep 0.02; done; exit 7 ;;
    *) exit 0 ;;
esac
)SH";

class OpenerTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        m_savedPath = qgetenv("PATH");
        const QString bin = m_files.path() + QStringLiteral("/bin");
        ASSERT_TRUE(QDir().mkpath(bin));
        ASSERT_TRUE(FileUtil::writeAtomically(bin + QStringLiteral("/xdg-open"), kStandIn, 0755));
        qputenv("PATH", QFile::encodeName(bin) + ':' + m_savedPath);
        m_bin = bin;
    }
    void TearDown() override
    {
        QFile(m_bin + QStringLiteral("/stop")).open(QIODevice::WriteOnly);
        qputenv("PATH", m_savedPath);
        StoreTest::TearDown();
    }
    void setMode(const char* mode) { ASSERT_TRUE(FileUtil::writeAtomically(m_bin + QStringLiteral("/mode"), mode)); }

    QByteArray m_savedPath;
    QString m_bin;
};

TEST_F(OpenerTest, ExitStatusOfXdgOpenDecidesAndTheCopyOfAFailureGoesAtOnce)
{
    m_service->setFileOpener(std::make_unique<XdgFileOpener>());
    const VaultObject item = importBytes(QStringLiteral("-tape.mkv"), "frames");
    std::vector<std::pair<QString, Error>> failures;
    QObject::connect(m_service.get(), &FileManagerService::openFailed, m_service.get(),
                     [&failures](const QString& name, const Error& error) { failures.emplace_back(name, error); });

    setMode("fail");
    ASSERT_TRUE(await(m_service->openFileAsync(item)).ok());
    ASSERT_TRUE(waitUntil([&] { return !failures.empty(); }));
    EXPECT_EQ(failures.front().first, QStringLiteral("-tape.mkv"));
    EXPECT_TRUE(failures.front().second.is(FileOpenError::openerFailed));
    EXPECT_EQ(failures.front().second.message(), QStringLiteral("xdg-open exited with status 4."));
    EXPECT_TRUE(m_service->temporaryExports().isEmpty());
    EXPECT_TRUE(QDir(vaultDir() + QStringLiteral("/tmp")).entryList(QDir::Files).isEmpty());
    // One argument, the absolute path: a name starting with "-" is no option.
    const QString logged = QString::fromUtf8(*FileUtil::readAll(m_bin + QStringLiteral("/log"))).trimmed();
    EXPECT_TRUE(logged.startsWith(QStringLiteral("1:") + vaultDir() + QStringLiteral("/tmp/"))) << qPrintable(logged);
    EXPECT_TRUE(logged.endsWith(QStringLiteral("--tape.mkv"))) << qPrintable(logged);

    setMode("ok");
    failures.clear();
    ASSERT_TRUE(await(m_service->openFileAsync(item)).ok());
    ASSERT_TRUE(waitUntil([] { return children().empty(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(m_service->temporaryExports().size(), 1);
}

// No xdg-open at all, an opener that fails, one that succeeds and one that is still
// running when its hand-over time is up: each answers once, and none is left unreaped.
TEST_F(OpenerTest, EveryOutcomeIsAnsweredOnceAndNoChildIsLeftAZombie)
{
    struct Case {
        const char* what;
        QString program;
        const char* mode;
        std::chrono::milliseconds handOver;
        std::optional<FileOpenError> error;
    };
    const Case cases[] = {
        { "not installed", m_bin + QStringLiteral("/no-such-opener"), "ok", std::chrono::seconds(30), FileOpenError::openerNotStarted },
        { "fails", QStringLiteral("xdg-open"), "fail", std::chrono::seconds(30), FileOpenError::openerFailed },
        { "succeeds", QStringLiteral("xdg-open"), "ok", std::chrono::seconds(30), std::nullopt },
        // Waits for its application, as xdg-open does on some desktops: handed over once
        // the time is up, left running, and reaped when it ends (its late failure ignored).
        { "lingers", QStringLiteral("xdg-open"), "linger", std::chrono::milliseconds(0), std::nullopt },
    };
    const QString file = makeFile(QStringLiteral("notes.txt"), "text");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setMode(c.mode);
        QFile::remove(m_bin + QStringLiteral("/stop"));
        XdgFileOpener opener(c.program, c.handOver);
        std::vector<Status> outcomes;
        opener.openWithDefaultApplication(file, [&outcomes](Status outcome) { outcomes.push_back(std::move(outcome)); });
        ASSERT_TRUE(waitUntil([&] { return !outcomes.empty(); }));
        if (std::strcmp(c.mode, "linger") == 0) {
            EXPECT_FALSE(children().empty()) << "still running after the hand-over";
            ASSERT_TRUE(QFile(m_bin + QStringLiteral("/stop")).open(QIODevice::WriteOnly));
        }
        ASSERT_TRUE(waitUntil([] { return children().empty(); })) << "an opener was left unreaped";
        QCoreApplication::processEvents();
        ASSERT_EQ(outcomes.size(), 1u);
        if (c.error) {
            ASSERT_FALSE(outcomes.front());
            EXPECT_TRUE(outcomes.front().error().is(*c.error)) << qPrintable(outcomes.front().error().message());
        } else {
            EXPECT_TRUE(outcomes.front()) << qPrintable(outcomes.front().error().message());
        }
    }
}

// Apps and the guardian are started detached: they are not our children, so none of them
// can be left behind as a zombie when it ends.
TEST(StartedProgramsTest, DetachedStartsLeaveNoZombies)
{
    LinuxProcessControl processes;
    LinuxWorkspace workspace;
    const auto started = processes.startDetached(QStringLiteral("/bin/true"), {}, QProcessEnvironment::systemEnvironment());
    ASSERT_TRUE(started);
    ASSERT_TRUE(workspace.launch(QStringLiteral("/bin/true")));
    ASSERT_TRUE(waitUntil([&] { return !LinuxProcessControl::find(*started); }));
    // Neither they nor the intermediate processes of their start are ours to reap.
    EXPECT_TRUE(waitUntil([] { return children().empty(); }));
}

} // namespace
