#pragma once

#include "../common/Result.h"

#include <QString>
#include <QStringList>

#include <map>
#include <vector>

#include <sys/types.h>

namespace Quillbox {

// One process of the current user, as seen when the list was taken.
struct RunningApplication {
    pid_t pid = 0;
    quint64 startTime = 0; // with the pid, names this process and no later one
    QString executable; // what the process runs (for a script: its interpreter)
    QStringList arguments; // its command line, the program first
};

// Running applications, polite quits, starting and activating applications.
class Workspace {
public:
    virtual ~Workspace() = default;
    // The current user's processes; nobody else's.
    [[nodiscard]] virtual std::vector<RunningApplication> runningApplications() = 0;
    // A polite quit request (SIGTERM) to exactly the process that was listed. False when
    // it is already gone or is not the same process any more.
    virtual bool terminate(const RunningApplication& application) = 0;
    [[nodiscard]] virtual bool isTerminated(const RunningApplication& application) = 0;
    // Starts the executable detached, in the home folder, with its streams on the null
    // device.
    [[nodiscard]] virtual Status launch(const QString& executable) = 0;
    // Brings a running application forward where it offers the desktop's activation
    // interface under its identifier; false when nothing could be asked.
    virtual bool activate(const QString& bundleIdentifier) = 0;
};

// /proc, pidfds and the session bus.
class LinuxWorkspace final : public Workspace {
public:
    LinuxWorkspace() = default;
    ~LinuxWorkspace() override;
    LinuxWorkspace(const LinuxWorkspace&) = delete;
    LinuxWorkspace& operator=(const LinuxWorkspace&) = delete;

    [[nodiscard]] std::vector<RunningApplication> runningApplications() override;
    bool terminate(const RunningApplication& application) override;
    [[nodiscard]] bool isTerminated(const RunningApplication& application) override;
    [[nodiscard]] Status launch(const QString& executable) override;
    bool activate(const QString& bundleIdentifier) override;

private:
    // pidfds of the processes asked to quit, so their end is seen even after pid reuse.
    std::map<std::pair<pid_t, quint64>, int> m_handles;
};

} // namespace Quillbox
