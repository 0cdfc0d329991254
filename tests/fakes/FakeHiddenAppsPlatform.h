#pragma once

#include "Quillbox/Core/platform/FileFlags.h"
#include "Quillbox/Core/platform/LaunchServices.h"
#include "Quillbox/Core/platform/Trash.h"
#include "Quillbox/Core/platform/Workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QStringList>
#include <QUuid>

#include <mutex>
#include <optional>
#include <vector>

namespace Quillbox::Testing {

// Restricted items are named by the test; the hidden flag is remembered per path. The
// store also calls it from its background clean-up, hence the lock.
class FakeFileFlags final : public FileFlags {
public:
    bool isRestricted(const QString& path) override
    {
        std::lock_guard guard(lock);
        return restricted.contains(path);
    }
    Status setHidden(const QString& path, bool hidden) override
    {
        std::lock_guard guard(lock);
        if (hidden)
            this->hidden.insert(path);
        else
            this->hidden.remove(path);
        return {};
    }
    bool isHidden(const QString& path) override
    {
        std::lock_guard guard(lock);
        return hidden.contains(path);
    }

    std::mutex lock;
    QSet<QString> restricted;
    QSet<QString> hidden;
};

// Every call in order, as "-u PATH" and "-f PATH". The store's background clean-up calls
// it from another thread, hence the lock.
class FakeLaunchServices final : public LaunchServices {
public:
    void unregisterApp(const QString& path) override
    {
        std::lock_guard guard(lock);
        calls.append(QStringLiteral("-u ") + path);
    }
    void registerApp(const QString& path) override
    {
        std::lock_guard guard(lock);
        calls.append(QStringLiteral("-f ") + path);
    }
    QString iconFor(const QString& path) const override
    {
        std::lock_guard guard(lock);
        return icons.value(path);
    }
    mutable std::mutex lock;
    QStringList calls;
    QHash<QString, QString> icons; // the icon launchers show, by path
};

// A trash folder of the test's choosing; `failNext` refuses one move.
class FakeTrash final : public Trash {
public:
    explicit FakeTrash(QString folder) : folder(std::move(folder)) { QDir().mkpath(this->folder); }
    Result<QString> moveToTrash(const QString& path) override
    {
        if (failNext) {
            failNext = false;
            return Error::platform(QStringLiteral("The Trash is not available."));
        }
        const QString landed = QDir(folder).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1Char('-') + QFileInfo(path).fileName());
        // mv, so an item on another file system lands here too.
        if (QProcess::execute(QStringLiteral("mv"), { QStringLiteral("--"), path, landed }) != 0)
            return Error::platform(QStringLiteral("move to trash failed"));
        trashed.append(path);
        return landed;
    }
    Result<QString> moveToTrash(const QString& path, const QString& origin) override
    {
        auto landed = moveToTrash(path);
        if (landed)
            origins.append(origin);
        return landed;
    }
    QString folder;
    QStringList trashed;
    QStringList origins; // as recorded for each item trashed with an origin
    bool failNext = false;
};

// A workspace whose running applications are whatever the test lists; quits and starts
// are recorded. `ignoresQuit` keeps a listed process "running" after a quit request.
class FakeWorkspace final : public Workspace {
public:
    std::vector<RunningApplication> runningApplications() override
    {
        std::vector<RunningApplication> alive;
        for (const RunningApplication& a : running) {
            if (!terminatedPids.contains(a.pid))
                alive.push_back(a);
        }
        return alive;
    }
    bool terminate(const RunningApplication& application) override
    {
        quitRequests.append(application.pid);
        if (!ignoresQuit)
            terminatedPids.insert(application.pid);
        return true;
    }
    bool isTerminated(const RunningApplication& application) override { return terminatedPids.contains(application.pid); }
    Status launch(const QString& executable) override
    {
        launched.append(executable);
        return {};
    }
    bool activate(const QString& bundleIdentifier) override
    {
        activated.append(bundleIdentifier);
        return true;
    }

    std::vector<RunningApplication> running;
    bool ignoresQuit = false;
    QSet<pid_t> terminatedPids;
    QList<pid_t> quitRequests;
    QStringList launched;
    QStringList activated;
};

} // namespace Quillbox::Testing
