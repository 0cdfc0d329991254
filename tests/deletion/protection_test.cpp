/*
 * These are end-to-end tests of DeletionProtection on Linux with real processes. The mode host is
 * copied into a fake bundle, and a shell script named systemctl, placed first on PATH, logs each
 * call. When that script is set to succeed, it starts the guardian detached on enable. The fixture
 * points the XDG folders at a temporary root and restores every variable it touches. It wires the
 * collaborators to fields that each test flips. The tests enable and disable protection through
 * the service manager or the autostart fallback, then check files, calls, locks and leftover
 * processes.
 */
#include "WaitUntil.h"

#include "Quillbox/Core/common/FileUtil.h"
#include "Quillbox/Core/platform/Processes.h"
#include "Quillbox/Core/platform/RuntimeLock.h"
#include "Quillbox/Core/platform/ServiceManager.h"
#include "Quillbox/Features/deletion/DeletionProtection.h"
#include "Quillbox/Features/deletion/GuardianService.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Quillbox;
using Quillbox::Testing::waitUntil;

namespace {

// Waits for a condition that another process makes true, with a deadline (no fixed sleep).
QByteArray readFile(const QString& path)
{
    // Gives an empty array both for a missing file and for an empty one, so callers cannot tell
    // the two apart.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A bundle holding the mode host as its executable, folders of its own for data,
// configuration and runtime, and a fake `systemctl` first on PATH.
class DeletionProtectionTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // Every variable that any test changes is saved here first, so that TearDown can put it
        // back.
        for (const char* name : { "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "PATH", "FAKE_SYSTEMCTL_LOG",
                                  "FAKE_SYSTEMCTL_STATUS", "FAKE_GUARDIAN", "FAKE_SYSTEMCTL_ENV", "DISPLAY",
                                  "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_CURRENT_DESKTOP", "DBUS_SESSION_BUS_ADDRESS",
                                  "TMPDIR", "XDG_CACHE_HOME" })
            saved.emplace_back(name, qgetenv(name));
        // The runtime folder is made private to the user before XDG_RUNTIME_DIR points at it.
        QDir().mkpath(root.filePath(QStringLiteral("run")));
        ::chmod(QFile::encodeName(root.filePath(QStringLiteral("run"))).constData(), 0700);
        qputenv("XDG_DATA_HOME", QFile::encodeName(root.filePath(QStringLiteral("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.filePath(QStringLiteral("config"))));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root.filePath(QStringLiteral("run"))));
        // The fake systemctl is found before any real one, so no real user manager is ever asked.
        qputenv("PATH", QFile::encodeName(root.filePath(QStringLiteral("bin"))) + ':' + qgetenv("PATH"));
        qputenv("FAKE_SYSTEMCTL_LOG", QFile::encodeName(root.filePath(QStringLiteral("systemctl.log"))));
        // Success by default, so tests take the service-manager path unless they set a failing
        // status.
        setSystemctlStatus(0);

        // The bundle name holds a space, which exercises the quoting in the unit's ExecStart and
        // in the autostart Exec line.
        bundle = root.filePath(QStringLiteral("Apps/QELT Vault.app"));
        QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QUILLBOX_MODE_HOST), bundle + QStringLiteral("/Contents/MacOS/Quillbox")));
        // The identifier matches the one that the tests expect in the unit name and in the cache
        // folder for locks.
        ASSERT_TRUE(FileUtil::writeAtomically(bundle + QStringLiteral("/Contents/Info.plist"),
                                              "<plist><dict><key>CFBundleIdentifier</key><string>com.quillbox.app</string></dict></plist>"));
        QDir().mkpath(root.filePath(QStringLiteral("bin")));
        // The script logs its arguments on one line per call. For show-environment it prints the
        // file named by FAKE_SYSTEMCTL_ENV. On a successful enable it starts the guardian in a new
        // session with setsid, detached from this test. It exits with FAKE_SYSTEMCTL_STATUS, so
        // status 1 makes every call except show-environment fail.
        ASSERT_TRUE(FileUtil::writeAtomically(root.filePath(QStringLiteral("bin/systemctl")), R"(#!/bin/sh
echo "$*" >> "$FAKE_SYSTEMCTL_LOG"
if [ "$2" = show-environment ]; then
    cat "$FAKE_SYSTEMCTL_ENV"
    exit 0
fi
if [ "$2" = enable ] && [ "$FAKE_SYSTEMCTL_STATUS" = 0 ]; then
    setsid "$FAKE_GUARDIAN" --deletion-guardian </dev/null >/dev/null 2>&1 &
fi
exit "$FAKE_SYSTEMCTL_STATUS"
)", 0755));

        c.paths = DeletionPaths::standard();
        // Confirms that the standard paths resolve from XDG_DATA_HOME as set above, not from the
        // real home folder.
        ASSERT_EQ(c.paths.supportDirectory, root.filePath(QStringLiteral("data/Quillbox")));
        // The executable in the guardian's folder, which the fake systemctl starts, so it must
        // exist by the time enable calls systemctl.
        qputenv("FAKE_GUARDIAN", QFile::encodeName(c.paths.guardianExecutableURL()));
        c.services = &services;
        c.processes = &processes;
        // An empty override means the bundle's executable; tests set it to the bare mode host or
        // to the guardian copy.
        c.runningExecutable = [this] { return runningExecutable.isEmpty() ? bundle + QStringLiteral("/Contents/MacOS/Quillbox") : runningExecutable; };
        c.vaultExists = [this] { return vaultExists; };
        // Locked means no key; unlocked gives a 32-byte key of repeated 'k'.
        c.masterKey = [this] { return unlocked ? std::make_shared<const SymmetricKey>(*SymmetricKey::fromBytes(QByteArray(32, 'k'))) : nullptr; };
        c.saveBackupKey = [this](const SymmetricKey&) { ++keySaves; return Status(); };
        c.removeBackupKey = [this] { ++keyRemovals; return Status(); };
        protection = std::make_unique<DeletionProtection>(c);
    }

    void TearDown() override
    {
        // Runs even after a test has already disabled protection, so a second disable must do no
        // harm. With false the backup key is kept, as keyRemovals staying 0 in the fallback test
        // shows.
        protection->disable(false);
        EXPECT_TRUE(noProcessesLeft());
        for (const auto& [name, value] : saved)
            qputenv(name, value);
    }

    void setSystemctlStatus(int status) { qputenv("FAKE_SYSTEMCTL_STATUS", QByteArray::number(status)); }
    QStringList systemctlCalls() const
    {
        // One entry per systemctl call; before any call the log file is missing and the list is
        // empty.
        return QString::fromUtf8(readFile(root.filePath(QStringLiteral("systemctl.log")))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    std::vector<ProcessInfo> ourProcesses(const QString& mode)
    {
        std::vector<ProcessInfo> found;
        // Only processes whose executable lies under this test's temporary root count, so other
        // programs of the same user are ignored.
        for (auto& p : processes.processesOfCurrentUser())
            if (!p.arguments.isEmpty() && p.arguments.first().startsWith(root.path()) && p.arguments.contains(mode))
                found.push_back(p);
        return found;
    }
    bool noProcessesLeft()
    {
        // Polls until both kinds are gone or the deadline passes, since stopped processes take a
        // moment to exit.
        return waitUntil([this] { return ourProcesses(QStringLiteral("--deletion-guardian")).empty()
                                       && ourProcesses(QStringLiteral("--deletion-challenge")).empty(); });
    }
    void expectCleanSlate()
    {
        EXPECT_FALSE(QFileInfo::exists(c.paths.guardianDirectory()));
        EXPECT_FALSE(QFileInfo::exists(c.paths.configURL()));
        EXPECT_FALSE(QFileInfo::exists(c.paths.unitURL()));
        // Checked with isFile, so only an entry file counts, not a folder the user made at that
        // path.
        EXPECT_FALSE(QFileInfo(c.paths.autostartURL()).isFile());
        EXPECT_FALSE(protection->isEnabled());
    }

    // Declared first and so destroyed last: the folder outlives everything that points into it.
    QTemporaryDir root;
    std::vector<std::pair<const char*, QByteArray>> saved;
    QString bundle;
    QString runningExecutable;
    bool vaultExists = true;
    bool unlocked = true;
    int keySaves = 0;
    int keyRemovals = 0;
    // Calls whatever systemctl is first on PATH, giving up after 5 seconds.
    SystemctlUserServiceManager services { QStringLiteral("systemctl"), std::chrono::seconds(5) };
    LinuxProcessControl processes;
    DeletionProtection::Collaborators c;
    // Declared last and so destroyed first, before the services and processes objects that it
    // holds pointers to.
    std::unique_ptr<DeletionProtection> protection;
};

TEST_F(DeletionProtectionTest, ServiceManagerPathInstallsUnitAndStartsGuardian)
{
    auto enabled = protection->enable();
    ASSERT_TRUE(enabled) << enabled.error().message().toStdString();
    EXPECT_EQ(protection->mechanism(), DeletionProtection::Mechanism::systemdUnit);
    EXPECT_TRUE(protection->isEnabled());
    // The backup key is saved once during enable, before the service is loaded.
    EXPECT_EQ(keySaves, 1);
    EXPECT_TRUE(systemctlCalls().contains(QStringLiteral("--user daemon-reload")));
    EXPECT_TRUE(systemctlCalls().contains(QStringLiteral("--user enable --now com.quillbox.app.guardian.service")));
    const QString unit = QString::fromUtf8(readFile(c.paths.unitURL()));
    EXPECT_TRUE(unit.contains(QStringLiteral("ExecStart=\"") + c.paths.guardianExecutableURL() + QStringLiteral("\" --deletion-guardian\n")));
    // With KillMode=process systemd kills only the unit's main process when the unit stops.
    EXPECT_TRUE(unit.contains(QStringLiteral("\nKillMode=process\n")));
    EXPECT_TRUE(unit.contains(QStringLiteral("\nRestart=no\n")));
    // The guardian is started by the user manager, so the unit passes along XDG_DATA_HOME to make
    // it find the same data folder as the app.
    EXPECT_TRUE(unit.contains(QStringLiteral("Environment=\"XDG_DATA_HOME=") + root.filePath(QStringLiteral("data")) + QStringLiteral("\"")));
    const auto config = protection->config();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->appPath, bundle);
    // No project folder: the bundle's parent has neither Quillbox/Core nor Quillbox/Features.
    EXPECT_FALSE(config->projectPath);
    EXPECT_TRUE(protection->guardianProcess().has_value());

    // True also removes the backup key, as keyRemovals shows.
    protection->disable(true);
    EXPECT_TRUE(systemctlCalls().contains(QStringLiteral("--user disable --now com.quillbox.app.guardian.service")));
    EXPECT_EQ(keyRemovals, 1);
    expectCleanSlate();
    EXPECT_TRUE(noProcessesLeft());
}

TEST_F(DeletionProtectionTest, FallbackWithoutServiceManager)
{
    // Every systemctl call fails, so the unit cannot be loaded and enable falls back to an
    // autostart entry.
    setSystemctlStatus(1);
    auto enabled = protection->enable();
    ASSERT_TRUE(enabled) << enabled.error().message().toStdString();
    EXPECT_EQ(protection->mechanism(), DeletionProtection::Mechanism::autostart);
    EXPECT_FALSE(QFileInfo::exists(c.paths.unitURL()));
    const QString entry = QString::fromUtf8(readFile(c.paths.autostartURL()));
    EXPECT_TRUE(entry.contains(QStringLiteral("Exec=\"") + c.paths.guardianExecutableURL() + QStringLiteral("\" --deletion-guardian\n")));
    // The fake systemctl started nothing, so this guardian was started by enable itself.
    EXPECT_EQ(ourProcesses(QStringLiteral("--deletion-guardian")).size(), 1u);
    // Enabling twice: still exactly one guardian.
    ASSERT_TRUE(protection->enable());
    // Waits rather than counting once, so a second guardian that has just started would be seen
    // before it is judged.
    EXPECT_TRUE(waitUntil([this] { return ourProcesses(QStringLiteral("--deletion-guardian")).size() == 1; }));
    protection->disable(false);
    EXPECT_EQ(keyRemovals, 0);
    expectCleanSlate();
    EXPECT_TRUE(noProcessesLeft());
}

// Turning protection off takes away the folders that turning it on had to make, once
// nothing else is in them, and never a folder that was there before.
TEST_F(DeletionProtectionTest, OffRemovesOnlyTheFoldersOnMadeWhenEmpty)
{
    const QString config = c.paths.configHome;
    const QString autostart = QFileInfo(c.paths.autostartURL()).absolutePath();
    const QString systemd = config + QStringLiteral("/systemd");

    // The fallback: the unit's folders were made and gone before the autostart entry.
    setSystemctlStatus(1);
    ASSERT_TRUE(protection->enable());
    EXPECT_FALSE(QFileInfo::exists(systemd)) << "made for a unit that could not be loaded";
    protection->disable(false);
    EXPECT_FALSE(QFileInfo::exists(autostart));
    EXPECT_TRUE(QFileInfo(config).isDir()) << "the configuration folder itself stays";

    // The user's own autostart folder stays, and so does one of ours that now holds
    // something of the user's.
    ASSERT_TRUE(QDir().mkpath(autostart));
    ASSERT_TRUE(protection->enable());
    protection->disable(false);
    EXPECT_TRUE(QFileInfo(autostart).isDir());
    ASSERT_TRUE(QDir(autostart).removeRecursively());
    setSystemctlStatus(0);
    ASSERT_TRUE(protection->enable());
    ASSERT_TRUE(QFileInfo::exists(c.paths.unitURL()));
    // A file of the user's inside our systemd folder keeps that folder alive through the next
    // disable.
    const QString own = systemd + QStringLiteral("/user/own.service");
    ASSERT_TRUE(FileUtil::writeAtomically(own, "[Unit]\n"));
    protection->disable(false);
    EXPECT_TRUE(QFileInfo::exists(own));
    // Once it is empty again, the next off takes it.
    ASSERT_TRUE(QFile::remove(own));
    ASSERT_TRUE(protection->enable());
    protection->disable(false);
    EXPECT_FALSE(QFileInfo::exists(systemd));
    expectCleanSlate();
}

// Every entry below `folder` with its owner, mode, size and change time, to see that
// nothing was written there.
QStringList snapshot(const QString& folder)
{
    QStringList lines;
    // Recursive, with hidden and system entries, so a dot-file written anywhere below the folder
    // shows up.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info {};
        // lstat records a symbolic link itself rather than what it points to. The change time
        // moves on chmod, on chown and on any entry added to a folder.
        if (::lstat(QFile::encodeName(path).constData(), &info) == 0)
            lines << QStringLiteral("%1 %2 %3 %4 %5.%6")
                         .arg(path)
                         .arg(info.st_uid)
                         .arg(info.st_mode, 0, 8)
                         .arg(info.st_size)
                         .arg(info.st_ctim.tv_sec)
                         .arg(info.st_ctim.tv_nsec);
    }
    // Sorted so that the iterator's order cannot make two equal trees compare unequal.
    lines.sort();
    return lines;
}

// Another account got to the runtime folder first: the folder older builds fell back to
// in /tmp, or a runtime folder that is not this user's. It even holds the guardian's lock
// there. Protection still comes on, the guardian's lock and pid live in the user's own
// cache folder, and nothing is written into the other account's folder.
TEST_F(DeletionProtectionTest, SquattedRuntimeFolderIsNeitherUsedNorInTheWay)
{
    // chown to another account only works for root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a folder that belongs to another account";
    constexpr uid_t stranger = 65534;
    const QString temp = root.filePath(QStringLiteral("tmp"));
    const QString cache = root.filePath(QStringLiteral("cache"));
    ASSERT_TRUE(QDir().mkpath(temp));
    struct Case {
        const char* what;
        QString squatted;
        bool asRuntimeFolder; // else XDG_RUNTIME_DIR is not set at all
    };
    const Case cases[] = {
        { "the old fallback in the temporary folder", temp + QStringLiteral("/quillbox-runtime-%1").arg(::getuid()), false },
        { "a runtime folder of another account", root.filePath(QStringLiteral("theirs")), true },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        const QString theirLocks = test.squatted + QStringLiteral("/quillbox");
        const QString theirLock = theirLocks + QLatin1Char('/') + DeletionProtection::guardianLockName + QStringLiteral(".lock");
        ASSERT_TRUE(QDir().mkpath(theirLocks));
        ASSERT_TRUE(QFile(theirLock).open(QIODevice::WriteOnly));
        for (const QString& path : { test.squatted, theirLocks, theirLock }) {
            // World-writable, so the process under test would not be stopped by permissions; only
            // the snapshot shows whether it wrote there.
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), path == theirLock ? 0666 : 0777), 0);
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), stranger, stranger), 0);
        }
        // The squatter holds the lock a guardian of older builds would have waited for.
        const int held = ::open(QFile::encodeName(theirLock).constData(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(held, 0);
        // A non-blocking exclusive lock held by this test for the whole case; a guardian that
        // waited on this file would never start.
        ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
        qputenv("TMPDIR", QFile::encodeName(temp));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
        if (test.asRuntimeFolder)
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(test.squatted));
        else
            qunsetenv("XDG_RUNTIME_DIR");
        // Taken before enable, to compare against after disable.
        const QStringList before = snapshot(test.squatted);

        auto enabled = protection->enable();
        ASSERT_TRUE(enabled) << enabled.error().message().toStdString();
        const auto guardian = protection->guardianProcess();
        ASSERT_TRUE(guardian.has_value());
        const auto running = ourProcesses(QStringLiteral("--deletion-guardian"));
        ASSERT_EQ(running.size(), 1u);
        EXPECT_EQ(running.front().pid, *guardian);
        // The lock goes under XDG_CACHE_HOME, which this user owns, instead of the squatted
        // runtime folder.
        EXPECT_EQ(RuntimeLock::pathFor(DeletionProtection::guardianLockName),
                  cache + QStringLiteral("/com.quillbox.app/quillbox/guardian.lock"));

        protection->disable(false);
        EXPECT_TRUE(noProcessesLeft());
        EXPECT_EQ(snapshot(test.squatted), before) << "something was written into the other account's folder";
        // The guardian writes its pid into its lock file, so a size of zero means nothing of its
        // own was written there.
        EXPECT_EQ(QFileInfo(theirLock).size(), 0) << "the guardian's pid went to the other account";
        ::close(held);
    }
}

TEST_F(DeletionProtectionTest, BothLoadersFailingLeaveACleanSlate)
{
    setSystemctlStatus(1);
    QDir().mkpath(c.paths.configHome);
    // A file where the autostart folder should be, so the fallback cannot write its entry either.
    ASSERT_TRUE(FileUtil::writeAtomically(c.paths.configHome + QStringLiteral("/autostart"), "not a folder"));
    auto enabled = protection->enable();
    ASSERT_FALSE(enabled);
    EXPECT_EQ(enabled.error().message(), QStringLiteral("Deletion protection could not be installed: The background service could not be loaded."));
    expectCleanSlate();
    // The key was saved before the loaders failed, and a failed enable leaves it in place.
    EXPECT_EQ(keySaves, 1); // the backup key stays, as after any later failure
    EXPECT_TRUE(noProcessesLeft());
}

TEST_F(DeletionProtectionTest, PreconditionsFailWithoutSideEffects)
{
    struct Case {
        const char* name;
        std::function<void(DeletionProtectionTest&)> arrange;
        QString message;
    };
    const std::vector<Case> cases = {
        { "bare executable", [](DeletionProtectionTest& t) { t.runningExecutable = QStringLiteral(QUILLBOX_MODE_HOST); },
          QStringLiteral("Deletion protection is only available from the QELT Vault app bundle.") },
        { "no vault", [](DeletionProtectionTest& t) { t.vaultExists = false; },
          QStringLiteral("Create a vault before enabling deletion protection.") },
        { "locked", [](DeletionProtectionTest& t) { t.unlocked = false; },
          QStringLiteral("Unlock the vault before enabling deletion protection.") },
        { "inside the guardian copy", [](DeletionProtectionTest& t) {
              // The folder has to exist for the running executable to count as inside the guardian
              // copy.
              QDir().mkpath(t.c.paths.guardianAppURL() + QStringLiteral("/Contents/MacOS"));
              t.runningExecutable = t.c.paths.guardianExecutableURL();
          }, ErrorTraits<DeletionProtectionError>::describe(DeletionProtectionError::runningFromGuardian) },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The fixture is shared by every case, so each case starts from a vault that exists and is
        // unlocked.
        runningExecutable.clear();
        vaultExists = true;
        unlocked = true;
        test.arrange(*this);
        auto enabled = protection->enable();
        ASSERT_FALSE(enabled);
        EXPECT_EQ(enabled.error().message(), test.message);
        // The counter is never reset, so a single save in any case would fail all the cases that
        // follow it.
        EXPECT_EQ(keySaves, 0);
        // A precondition failure must come before the first call to the service manager.
        EXPECT_TRUE(systemctlCalls().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(c.paths.configURL()));
    }
}

TEST_F(DeletionProtectionTest, ProjectFolderRecordedOnlyWithCoreAndFeatures)
{
    EXPECT_FALSE(DeletionProtection::detectProjectRoot(bundle));
    QDir().mkpath(root.filePath(QStringLiteral("Apps/Quillbox/Core")));
    EXPECT_FALSE(DeletionProtection::detectProjectRoot(bundle));
    QDir().mkpath(root.filePath(QStringLiteral("Apps/Quillbox/Features")));
    // The project root is the bundle's parent folder, and only when it holds both Quillbox/Core
    // and Quillbox/Features.
    EXPECT_EQ(DeletionProtection::detectProjectRoot(bundle), root.filePath(QStringLiteral("Apps")));
}

TEST_F(DeletionProtectionTest, UnitPassesSystemdVerify)
{
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        GTEST_SKIP() << "systemd-analyze is not installed";
    // A path that needs care: a space, a percent sign (a specifier) and a dollar sign.
    const QString executable = root.filePath(QStringLiteral("odd %h $HOME/Quillbox"));
    QDir().mkpath(QFileInfo(executable).absolutePath());
    // The copy gives ExecStart a real executable file, so verify can check it.
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUILLBOX_MODE_HOST), executable));
    auto text = protection->unitText(executable);
    ASSERT_TRUE(text);
    // Named as the real unit, so systemd-analyze treats the file as a service.
    const QString unitPath = root.filePath(QStringLiteral("units/") + DeletionPaths::unitName);
    QDir().mkpath(QFileInfo(unitPath).absolutePath());
    ASSERT_TRUE(FileUtil::writeAtomically(unitPath, *text));
    QProcess verify;
    verify.setProcessChannelMode(QProcess::MergedChannels);
    verify.start(analyze, { QStringLiteral("verify"), unitPath });
    ASSERT_TRUE(verify.waitForFinished(30000));
    const QString output = QString::fromUtf8(verify.readAll());
    EXPECT_EQ(verify.exitCode(), 0) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("not executable"))) << output.toStdString();
    // What systemd cannot run is refused here rather than written.
    for (const char* path : { "/a\nb", "/a\"b", "/a\\b" })
        EXPECT_FALSE(protection->unitText(QString::fromUtf8(path)).ok()) << path;
}

// The fallback for real: install from a bundle, delete the bundle, the guardian starts a
// challenge; a termination request to it postpones the challenge 60 minutes; disabling
// leaves no process behind.
TEST_F(DeletionProtectionTest, GuardianStartsChallengeWhenBundleIsDeleted)
{
    // The fallback path, so enable starts the guardian itself, with the 50 ms poll of the mode
    // host.
    setSystemctlStatus(1);
    ASSERT_TRUE(protection->enable());
    ASSERT_TRUE(QDir(bundle).removeRecursively());
    // The guardian sees the bundle missing on two polls in a row and launches a challenge.
    ASSERT_TRUE(waitUntil([this] { return ourProcesses(QStringLiteral("--deletion-challenge")).size() == 1; }));
    const ProcessInfo challenge = ourProcesses(QStringLiteral("--deletion-challenge")).front();
    // With the bundle gone, the challenge can only run from the guardian's own copy.
    EXPECT_TRUE(challenge.arguments.first().startsWith(c.paths.guardianDirectory()));
    // Held by the challenge itself: a second one would end at once.
    ASSERT_TRUE(waitUntil([] { return RuntimeLock::isHeld(DeletionProtection::challengeLockName); }));

    // Ending the challenge this way counts as putting it off, as the record read below shows.
    ASSERT_TRUE(processes.terminate(challenge));
    ASSERT_TRUE(waitUntil([&] { return processes.isGone(challenge); }));
    const auto pending = PendingDeletionChallenge::fromJson(readFile(c.paths.pendingChallengeURL()));
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->startedAt.secsTo(pending->dismissedUntil), 3600);

    protection->disable(false);
    expectCleanSlate();
    EXPECT_TRUE(noProcessesLeft());
}

// The guardian runs as a user service, which has no display of its own: the challenge it
// starts takes the session's display from the user manager's environment, never
// overriding what the guardian already has, and asks nothing when a display is known.
TEST_F(DeletionProtectionTest, ChallengeTakesTheDisplayFromTheUserManager)
{
    const QString block = root.filePath(QStringLiteral("manager.env"));
    ASSERT_TRUE(FileUtil::writeAtomically(block, "HOME=/home/someone\n"
                                                 "DISPLAY=:7\n"
                                                 "XAUTHORITY=/run/user/1000/.mutter-Xwaylandauth.ABC\n"
                                                 "WAYLAND_DISPLAY=wayland-0\n"
                                                 "XDG_CURRENT_DESKTOP=GNOME\n"
                                                 "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus\n"
                                                 "MOTD=$'two\\nlines'\n"));
    qputenv("FAKE_SYSTEMCTL_ENV", QFile::encodeName(block));
    for (const char* name : { "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_CURRENT_DESKTOP" })
        qunsetenv(name);
    // The guardian already has a bus address, so the manager's value must not replace it.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/own/bus");

    const QProcessEnvironment filled = challengeEnvironment(services);
    EXPECT_EQ(filled.value(QStringLiteral("DISPLAY")), QStringLiteral(":7"));
    EXPECT_EQ(filled.value(QStringLiteral("WAYLAND_DISPLAY")), QStringLiteral("wayland-0"));
    EXPECT_EQ(filled.value(QStringLiteral("XAUTHORITY")), QStringLiteral("/run/user/1000/.mutter-Xwaylandauth.ABC"));
    EXPECT_EQ(filled.value(QStringLiteral("XDG_CURRENT_DESKTOP")), QStringLiteral("GNOME"));
    EXPECT_EQ(filled.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")), QStringLiteral("unix:path=/own/bus"));
    EXPECT_NE(filled.value(QStringLiteral("HOME")), QStringLiteral("/home/someone")) << "only the session's display variables";
    EXPECT_FALSE(filled.contains(QStringLiteral("MOTD")));
    // The manager is asked exactly once, with show-environment.
    EXPECT_EQ(systemctlCalls(), QStringList { QStringLiteral("--user show-environment") });

    qputenv("DISPLAY", ":3");
    const QProcessEnvironment own = challengeEnvironment(services);
    EXPECT_EQ(own.value(QStringLiteral("DISPLAY")), QStringLiteral(":3"));
    EXPECT_FALSE(own.contains(QStringLiteral("XAUTHORITY")));
    // Still one call in the log: a known DISPLAY skips the question, and so nothing else such as
    // XAUTHORITY is filled in.
    EXPECT_EQ(systemctlCalls().size(), 1) << "a known display needs no question to the manager";

    // A manager that does not answer leaves the environment as it is.
    qunsetenv("DISPLAY");
    setSystemctlStatus(1);
    // A failing status and a missing file: the manager gives no answer at all.
    qputenv("FAKE_SYSTEMCTL_ENV", "/nonexistent");
    EXPECT_FALSE(challengeEnvironment(services).contains(QStringLiteral("DISPLAY")));
}

// A guardian takes its lock a moment before it notes its pid there. Turning protection off
// in that moment must still find and stop it, not leave it running unrecorded.
TEST_F(DeletionProtectionTest, DisableStopsAGuardianThatHasNotNotedItsPidYet)
{
    // Stands in for the guardian: flock(1) copied into the guardian folder holds the lock
    // (its command line is that of a guardian) and its child notes the pid a little later.
    ASSERT_TRUE(QDir().mkpath(c.paths.guardianDirectory()));
    // Named and placed like the guardian's executable, so the process looks like a guardian from
    // its command line.
    const QString fake = c.paths.guardianDirectory() + QStringLiteral("/quillbox-guardian");
    ASSERT_TRUE(QFile::copy(QStringLiteral("/usr/bin/flock"), fake));
    // Readable and executable by the owner, as the copied binary needs to be to run.
    ASSERT_TRUE(QFile::setPermissions(fake, QFile::ReadOwner | QFile::ExeOwner));
    ASSERT_TRUE(FileUtil::makePrivatePath(QFileInfo(RuntimeLock::pathFor(DeletionProtection::guardianLockName)).absolutePath()));
    const QString lock = RuntimeLock::pathFor(DeletionProtection::guardianLockName);
    // An empty lock file, so holder() finds no pid until the child writes one.
    ASSERT_TRUE(FileUtil::writeAtomically(lock, QByteArray(), 0600));
    const QString child = root.filePath(QStringLiteral("child.pid"));
    // After 0.3 s the shell writes its parent's pid, which is flock's and so the lock holder's,
    // into the lock file, and its own pid into child.pid. It then turns into a 30 s sleep.
    const QString script = QStringLiteral("sleep 0.3; echo $PPID > '%1'; echo $$ > '%2'; exec sleep 30").arg(lock, child);
    // flock -o takes the lock and closes it before it runs sh, so only flock itself holds the
    // lock. The trailing --deletion-guardian becomes the script's $0 and makes ourProcesses count
    // this process as a guardian.
    const auto started = processes.startDetached(fake, { QStringLiteral("-o"), lock, QStringLiteral("sh"), QStringLiteral("-c"), script,
                                                         QStringLiteral("--deletion-guardian") },
                                                 QProcessEnvironment::systemEnvironment());
    ASSERT_TRUE(started);
    ASSERT_TRUE(waitUntil([] { return RuntimeLock::isHeld(DeletionProtection::guardianLockName); }));
    // Checked inside the 0.3 s window before the pid is written.
    EXPECT_FALSE(RuntimeLock::holder(DeletionProtection::guardianLockName)) << "the pid is noted only later";

    // Must find the lock holder without a pid in the file and stop it.
    protection->disable(false);
    EXPECT_FALSE(RuntimeLock::isHeld(DeletionProtection::guardianLockName)) << "the guardian was left running";
    EXPECT_TRUE(noProcessesLeft());

    // The stand-in's child outlives it; end it too.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(child); }));
    ::kill(static_cast<pid_t>(readFile(child).trimmed().toLongLong()), SIGTERM);
}

} // namespace
