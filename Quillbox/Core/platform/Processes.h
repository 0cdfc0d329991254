#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>
#include <vector>

namespace Quillbox {

// One process of the current user, named by its pid and start time so that a later
// process that reuses the pid is never mistaken for it.
struct ProcessInfo {
    pid_t pid = 0;
    quint64 startTime = 0; // clock ticks after boot
    QStringList arguments; // the command line, the program first
};

// Finding, signalling and starting the current user's processes. Processes are recognised
// by their command line: ours are non-dumpable, so /proc/<pid>/exe of another instance
// cannot be read without privileges, while /proc/<pid>/cmdline can.
class ProcessControl {
public:
    virtual ~ProcessControl() = default;
    // The current user's processes (real user id), this one included; nobody else's.
    [[nodiscard]] virtual std::vector<ProcessInfo> processesOfCurrentUser() = 0;
    // A polite quit request (SIGTERM) to exactly that process; false when it is gone, is
    // another process by now, or belongs to someone else.
    virtual bool terminate(const ProcessInfo& process) = 0;
    [[nodiscard]] virtual bool isGone(const ProcessInfo& process) = 0;
    // Starts a program detached from us (not our child, own session), in the home folder
    // with its standard streams on the null device. The pid, or absent on failure.
    [[nodiscard]] virtual std::optional<pid_t> startDetached(const QString& program, const QStringList& arguments,
                                                             const QProcessEnvironment& environment) = 0;
};

// /proc and pidfds.
class LinuxProcessControl final : public ProcessControl {
public:
    [[nodiscard]] std::vector<ProcessInfo> processesOfCurrentUser() override;
    bool terminate(const ProcessInfo& process) override;
    [[nodiscard]] bool isGone(const ProcessInfo& process) override;
    [[nodiscard]] std::optional<pid_t> startDetached(const QString& program, const QStringList& arguments,
                                                     const QProcessEnvironment& environment) override;

    // The current user's process with this pid, absent when there is none (or it is a
    // zombie, or someone else's).
    [[nodiscard]] static std::optional<ProcessInfo> find(pid_t pid);
    // The start time of any process (clock ticks after boot), 0 when it cannot be read.
    [[nodiscard]] static quint64 startTimeOf(pid_t pid);
};

} // namespace Quillbox
