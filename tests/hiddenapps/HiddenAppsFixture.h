#pragma once

#include "FakeHiddenAppsPlatform.h"
#include "TempVault.h"

#include "Quillbox/Core/platform/AdministratorRunner.h"
#include "Quillbox/Features/hiddenapps/BundleInfo.h"
#include "Quillbox/Features/hiddenapps/HiddenAppsService.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quillbox::Testing {

inline void writeFile(const QString& path, const QByteArray& contents, QFile::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(contents);
    file.close();
    if (permissions)
        file.setPermissions(permissions);
}

// Makes a folder that nothing can be added to or removed from while it lives, even for
// root (who ignores mode bits, but not the immutable attribute). ok() is false where the
// file system cannot do it; the test then skips.
class UnchangeableFolder final {
public:
    explicit UnchangeableFolder(const QString& path)
        : m_path(path)
    {
        if (::geteuid() != 0) {
            m_ok = QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
            return;
        }
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_fd >= 0 && ::ioctl(m_fd, FS_IOC_GETFLAGS, &m_flags) == 0) {
            int immutable = m_flags | FS_IMMUTABLE_FL;
            m_ok = ::ioctl(m_fd, FS_IOC_SETFLAGS, &immutable) == 0;
        }
    }
    ~UnchangeableFolder() { release(); }
    UnchangeableFolder(const UnchangeableFolder&) = delete;
    UnchangeableFolder& operator=(const UnchangeableFolder&) = delete;

    [[nodiscard]] bool ok() const { return m_ok; }
    void release()
    {
        if (m_ok && m_fd < 0)
            QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (m_ok && m_fd >= 0)
            ::ioctl(m_fd, FS_IOC_SETFLAGS, &m_flags);
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_ok = false;
    }

private:
    QString m_path;
    int m_fd = -1;
    int m_flags = 0;
    bool m_ok = false;
};

// A synthetic bundle: Info.plist and a copy of a real executable, so a started copy is
// seen as this app by the running-process scan.
inline QString makeBundle(const QString& folder, const QString& name, const QString& identifier,
                          const QString& executable = QStringLiteral("Demo"), const QString& realProgram = QStringLiteral("/bin/true"))
{
    const QString bundle = QDir(folder).filePath(name);
    QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
    std::vector<std::pair<QString, QVariant>> values {
        { QStringLiteral("CFBundleExecutable"), executable },
        { QStringLiteral("CFBundleName"), QFileInfo(name).completeBaseName() },
        { QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.1") },
    };
    if (!identifier.isEmpty())
        values.emplace_back(QStringLiteral("CFBundleIdentifier"), identifier);
    writeFile(bundle + QStringLiteral("/Contents/Info.plist"), serializePlist(values));
    const QString program = bundle + QStringLiteral("/Contents/MacOS/") + executable;
    QFile::copy(realProgram, program);
    QFile(program).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);
    writeFile(bundle + QStringLiteral("/Contents/Resources/data.bin"), QByteArray(1000, 'x'));
    return bundle;
}

// An unlocked vault, a folder of apps, and fakes for every platform service except the
// administrator runner (a recording stand-in for pkexec).
class HiddenAppsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(vault.vault->createVault(kTestPassword).ok());
        apps = QDir(scratch.path()).filePath(QStringLiteral("Applications"));
        QDir().mkpath(apps);
        trash = std::make_unique<FakeTrash>(QDir(scratch.path()).filePath(QStringLiteral("Trash")));
        pkexecLog = QDir(scratch.path()).filePath(QStringLiteral("pkexec.log"));
        pkexec = QDir(scratch.path()).filePath(QStringLiteral("fake-pkexec"));
        // Records each argument on its own line (NUL-separated), then answers as told: 0
        // runs the command as the current user, 126 and 127 answer like pkexec does.
        writeFile(pkexec,
                  "#!/bin/sh\n"
                  "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$0.log\"\n"
                  "answer=$(cat \"$0.answer\" 2>/dev/null || echo 0)\n"
                  "if [ \"$answer\" = 0 ]; then exec \"$@\"; fi\n"
                  "exit \"$answer\"\n",
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        administrator = std::make_unique<PkexecAdministratorRunner>(pkexec);
        service = makeService();
    }

    // A service over the fixture's fakes; it never pauses between quit checks unless told.
    std::unique_ptr<HiddenAppsService> makeService(HiddenAppsService::Options options = {})
    {
        if (!options.quitWaiter)
            options.quitWaiter = [](int) {};
        return std::make_unique<HiddenAppsService>(*vault.vault, HiddenAppsPlatform { *administrator, workspace, launchServices, flags, *trash },
                                                   QDir(scratch.path()).filePath(QStringLiteral("QELT Vault.app")), std::move(options));
    }

    void answerPkexec(int status) { writeFile(pkexec + QStringLiteral(".answer"), QByteArray::number(status)); }
    QStringList pkexecArguments() const
    {
        QFile log(pkexec + QStringLiteral(".log"));
        if (!log.open(QIODevice::ReadOnly))
            return {};
        QStringList arguments;
        for (const QByteArray& a : log.readAll().split('\0'))
            arguments.append(QString::fromUtf8(a));
        if (!arguments.isEmpty() && arguments.last().isEmpty())
            arguments.removeLast();
        return arguments;
    }
    QString hiddenAppsFolder() const { return vault.path(QStringLiteral("HiddenApps")); }

    TempVault vault;
    QTemporaryDir scratch;
    QString apps;
    FakeFileFlags flags;
    FakeLaunchServices launchServices;
    FakeWorkspace workspace;
    std::unique_ptr<FakeTrash> trash;
    QString pkexec;
    QString pkexecLog;
    std::unique_ptr<PkexecAdministratorRunner> administrator;
    std::unique_ptr<HiddenAppsService> service;
};

} // namespace Quillbox::Testing
