/*
 * Lists the current user's processes from /proc, sends them SIGTERM through pidfds, starts
 * programs detached, and asks running applications over the session bus to come forward. A process
 * is named by its pid together with its start time. terminate() opens a pidfd and signals it only
 * after checking that this pair and the owner still match. It keeps the pidfd in m_handles, so
 * isTerminated() can poll that same process later even after its pid is reused. These handles stay
 * open until the workspace is destroyed.
 */
#include "Workspace.h"

#include "Processes.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Quillbox {

namespace {

int openPidfd(pid_t pid)
{
    // The pidfd_open system call is made directly, with no flags; a negative result goes back
    // unchanged and callers treat it as failure.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

bool pidfdSignal(int fd, int signal)
{
    return ::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0) == 0;
}

// True when the process behind the pidfd has ended (a zombie counts as ended).
bool pidfdEnded(int fd)
{
    pollfd entry { fd, POLLIN, 0 };
    // A zero timeout means poll only reports and never waits; a pidfd turns readable once its
    // process has exited.
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

} // namespace

LinuxWorkspace::~LinuxWorkspace()
{
    // Destruction is the only place the stored pidfds are closed.
    for (const auto& [key, fd] : m_handles)
        ::close(fd);
}

std::vector<RunningApplication> LinuxWorkspace::runningApplications()
{
    std::vector<RunningApplication> result;
    const uid_t self = ::getuid();
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : pids) {
        bool numeric = false;
        const pid_t pid = static_cast<pid_t>(name.toInt(&numeric));
        // Skips non-numeric entries, non-positive values and this process itself.
        if (!numeric || pid <= 0 || pid == ::getpid())
            continue;
        const QByteArray procPath = QStringLiteral("/proc/%1").arg(pid).toLocal8Bit();
        struct stat info {};
        // The owner of /proc/<pid> decides whether the process is the user's; a failed stat means
        // it has already gone.
        if (::stat(procPath.constData(), &info) != 0 || info.st_uid != self)
            continue;
        const QString executable = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        // An empty link target means the exe link could not be read, for example because the
        // process ended meanwhile, so it is left out.
        if (executable.isEmpty())
            continue;
        RunningApplication application;
        application.pid = pid;
        application.startTime = LinuxProcessControl::startTimeOf(pid);
        application.executable = executable;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.open(QIODevice::ReadOnly)) {
            // Arguments are NUL-separated, read up to 64 KiB, and empty pieces are dropped,
            // including the one after the final NUL: "vim\0a.txt\0" gives vim and a.txt.
            for (const QByteArray& argument : cmdline.read(64 * 1024).split('\0')) {
                if (!argument.isEmpty())
                    application.arguments.append(QString::fromLocal8Bit(argument));
            }
        }
        result.push_back(std::move(application));
    }
    return result;
}

bool LinuxWorkspace::terminate(const RunningApplication& application)
{
    const auto key = std::make_pair(application.pid, application.startTime);
    int fd = -1;
    // A process asked before reuses its stored pidfd, so a repeated request reaches the same
    // process.
    if (auto found = m_handles.find(key); found != m_handles.end()) {
        fd = found->second;
    } else {
        fd = openPidfd(application.pid);
        if (fd < 0)
            return false;
        // The pidfd holds on to whatever process has the pid now: only if it is still the
        // one that was listed does it get the signal.
        if (LinuxProcessControl::startTimeOf(application.pid) != application.startTime || ::getuid() != [&] {
                struct stat info {};
                const QByteArray procPath = QStringLiteral("/proc/%1").arg(application.pid).toLocal8Bit();
                return ::stat(procPath.constData(), &info) == 0 ? info.st_uid : static_cast<uid_t>(-1);
            }()) {
            ::close(fd);
            return false;
        }
        // Stored only after both checks pass, so each kept pidfd refers to the listed process.
        m_handles.emplace(key, fd);
    }
    return pidfdSignal(fd, SIGTERM);
}

bool LinuxWorkspace::isTerminated(const RunningApplication& application)
{
    const auto found = m_handles.find(std::make_pair(application.pid, application.startTime));
    if (found != m_handles.end())
        return pidfdEnded(found->second);
    // Without a pidfd, the process counts as ended when its pid now reports a different start
    // time.
    return LinuxProcessControl::startTimeOf(application.pid) != application.startTime;
}

Status LinuxWorkspace::launch(const QString& executable)
{
    QProcess process;
    process.setProgram(executable);
    process.setWorkingDirectory(QDir::homePath());
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached())
        return Error::platform(QStringLiteral("“%1” could not be started: %2").arg(QFileInfo(executable).fileName(), process.errorString()));
    return {};
}

bool LinuxWorkspace::activate(const QString& bundleIdentifier)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bundleIdentifier.isEmpty() || !bus.isConnected() || !bus.interface())
        return false;
    if (!bus.interface()->isServiceRegistered(bundleIdentifier).value())
        return false;
    // The object path comes from the bus name: "org.example.Viewer-App" becomes
    // "/org/example/Viewer_App".
    QString objectPath = QLatin1Char('/') + bundleIdentifier;
    objectPath.replace(QLatin1Char('.'), QLatin1Char('/'));
    objectPath.replace(QLatin1Char('-'), QLatin1Char('_'));
    QDBusMessage call = QDBusMessage::createMethodCall(bundleIdentifier, objectPath, QStringLiteral("org.freedesktop.Application"),
                                                       QStringLiteral("Activate"));
    // Activate takes one argument, a dictionary of platform data; an empty one is sent.
    call << QVariantMap();
    // Blocks at most 2000 ms; an error reply or a timeout gives false.
    return bus.call(call, QDBus::Block, 2000).type() == QDBusMessage::ReplyMessage;
}

} // namespace Quillbox
