/*
 * Implements ProcessControl from /proc text files and the Linux pidfd system calls. find reads
 * status for the real user id, stat for the state and start time, and cmdline for the arguments;
 * processesOfCurrentUser runs find over every numeric /proc entry. terminate and isGone repeat
 * find and compare start times, so a pid reused since its ProcessInfo was made counts as a
 * different process. startDetached launches through QProcess into a session of its own.
 */
#include "Processes.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Quillbox {

namespace {

QByteArray readProcFile(pid_t pid, const char* name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The whole file is read; an empty array when the process is gone or the file is closed to us,
    // which callers treat as not found.
    return file.readAll();
}

struct StatFields {
    char state = '?';
    quint64 startTime = 0;
};

// /proc/<pid>/stat: "pid (comm) state ppid …"; comm may hold spaces and parentheses, so
// the fields are counted from the last ')'. The start time is field 22.
std::optional<StatFields> statOf(pid_t pid)
{
    const QByteArray stat = readProcFile(pid, "stat");
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // Skipping ") " starts the list at the state, field 3, so field 22 is index 19; e.g. "12 (a)
    // b) S 1 …" splits after the second ')'.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // Fewer than 20 fields means the start time is missing.
    if (fields.size() < 20 || fields[0].isEmpty())
        return std::nullopt;
    bool ok = false;
    StatFields result;
    result.state = fields[0].at(0);
    result.startTime = fields[19].toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    return result;
}

std::optional<uid_t> realUidOf(pid_t pid)
{
    const QList<QByteArray> lines = readProcFile(pid, "status").split('\n');
    for (const QByteArray& line : lines) {
        if (!line.startsWith("Uid:"))
            continue;
        // The Uid line lists real, effective, saved and filesystem ids separated by tabs;
        // simplified turns them into single spaces, so the first field is the real id.
        const QList<QByteArray> fields = line.mid(4).simplified().split(' ');
        bool ok = false;
        const uint uid = fields.value(0).toUInt(&ok);
        if (ok)
            return static_cast<uid_t>(uid);
    }
    return std::nullopt;
}

int pidfdOpen(pid_t pid)
{
#ifdef SYS_pidfd_open
    // Flags are 0; on kernels without the call it returns -1 and sets errno.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

bool sameProcess(const ProcessInfo& process)
{
    const auto now = LinuxProcessControl::find(process.pid);
    // Also false when find now rejects the pid, e.g. it has exited, become a zombie or belongs to
    // another user.
    return now && now->startTime == process.startTime;
}

} // namespace

std::optional<ProcessInfo> LinuxProcessControl::find(pid_t pid)
{
    // Zero and negative pids never name a /proc entry of one process.
    if (pid <= 0)
        return std::nullopt;
    const auto uid = realUidOf(pid);
    // The real user id must be ours; effective ids are not looked at.
    if (!uid || *uid != ::getuid())
        return std::nullopt;
    const auto stat = statOf(pid);
    // Zombie ('Z') and dead ('X') processes count as not there.
    if (!stat || stat->state == 'Z' || stat->state == 'X')
        return std::nullopt;
    ProcessInfo info;
    info.pid = pid;
    info.startTime = stat->startTime;
    QByteArray cmdline = readProcFile(pid, "cmdline");
    if (cmdline.endsWith('\0'))
        cmdline.chop(1);
    if (!cmdline.isEmpty()) {
        const QList<QByteArray> parts = cmdline.split('\0');
        for (const QByteArray& part : parts)
            info.arguments << QFile::decodeName(part);
    }
    return info;
}

quint64 LinuxProcessControl::startTimeOf(pid_t pid)
{
    const auto stat = statOf(pid);
    // 0 also covers a process that is gone or whose stat cannot be parsed.
    return stat ? stat->startTime : 0;
}

std::vector<ProcessInfo> LinuxProcessControl::processesOfCurrentUser()
{
    std::vector<ProcessInfo> processes;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        // Non-numeric entries such as "self" are skipped; a process that exits before find reads
        // it is left out.
        if (!ok)
            continue;
        if (auto info = find(static_cast<pid_t>(pid)))
            processes.push_back(std::move(*info));
    }
    return processes;
}

bool LinuxProcessControl::terminate(const ProcessInfo& process)
{
    const int fd = pidfdOpen(process.pid);
    if (fd < 0) {
        // No pidfds on this kernel: signal by pid right after checking it is still ours.
        if (!sameProcess(process))
            return false;
        return ::kill(process.pid, SIGTERM) == 0;
    }
    // The descriptor pins the process: checked after opening it, the pid cannot be reused
    // between the check and the signal.
    bool sent = false;
    if (sameProcess(process)) {
#ifdef SYS_pidfd_send_signal
        // Sends SIGTERM through the descriptor with no signal info and no flags.
        sent = ::syscall(SYS_pidfd_send_signal, fd, SIGTERM, nullptr, 0) == 0;
#else
        sent = ::kill(process.pid, SIGTERM) == 0;
#endif
    }
    ::close(fd);
    return sent;
}

bool LinuxProcessControl::isGone(const ProcessInfo& process)
{
    // A pid now held by a later process has a different start time, so the original counts as
    // gone.
    return !sameProcess(process);
}

std::optional<pid_t> LinuxProcessControl::startDetached(const QString& program, const QStringList& arguments,
                                                        const QProcessEnvironment& environment)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(QDir::homePath());
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // A session of its own: a terminal's hang-up or the starter's process group does not
    // reach it.
    process.setChildProcessModifier([] { ::setsid(); });
    qint64 pid = 0;
    // The pid comes back through the pointer; a missing or non-positive one is treated as a
    // failure to start.
    if (!process.startDetached(&pid) || pid <= 0)
        return std::nullopt;
    return static_cast<pid_t>(pid);
}

} // namespace Quillbox
