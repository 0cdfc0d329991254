/*
 * Finds and closes other running copies of the application for the current user.
 * isApplicationInstance decides from a process's argument list whether it runs the bundle's main
 * program. closeOtherInstances asks each such process other than the caller to terminate, then
 * polls every 50 ms until they have exited or the deadline passes.
 */
#include "InstanceCloser.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace Quillbox {

bool isApplicationInstance(const QStringList& arguments)
{
    if (arguments.isEmpty() || arguments.contains(QStringLiteral("--deletion-guardian")))
        return false;
    const QString program = arguments.first();
    static const QString tail = QStringLiteral(".app/Contents/MacOS/Quillbox");
    if (!program.endsWith(tail))
        return false;
    // Cutting "MacOS/Quillbox" off the program path leaves "<bundle>.app/Contents/", so this opens
    // that bundle's Info.plist; only its first 64 KiB are searched for the identifier.
    QFile plist(program.left(program.size() - QStringLiteral("MacOS/Quillbox").size()) + QStringLiteral("Info.plist"));
    if (!plist.open(QIODevice::ReadOnly))
        return false;
    return plist.read(64 * 1024).contains("<string>com.quillbox.app</string>");
}

int closeOtherInstances(ProcessControl& processes, pid_t self, std::chrono::milliseconds deadline)
{
    std::vector<ProcessInfo> asked;
    for (const ProcessInfo& process : processes.processesOfCurrentUser()) {
        if (process.pid == self || !isApplicationInstance(process.arguments))
            continue;
        if (processes.terminate(process))
            asked.push_back(process);
    }
    // The count is fixed before waiting: it counts processes that accepted the request, not those
    // that actually exited in time.
    const int count = static_cast<int>(asked.size());
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!asked.empty() && std::chrono::steady_clock::now() < end) {
        std::erase_if(asked, [&processes](const ProcessInfo& p) { return processes.isGone(p); });
        if (!asked.empty())
            QThread::msleep(50);
    }
    return count;
}

} // namespace Quillbox
