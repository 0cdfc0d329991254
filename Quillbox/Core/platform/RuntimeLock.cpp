#include "RuntimeLock.h"

#include "../common/FileUtil.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Quillbox {

namespace {

QString lockDirectory()
{
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QDir(runtime).exists())
        runtime = QDir::tempPath() + QStringLiteral("/quillbox-runtime-%1").arg(::getuid());
    return runtime + QStringLiteral("/quillbox");
}

} // namespace

QString RuntimeLock::pathFor(const QString& name)
{
    return lockDirectory() + QLatin1Char('/') + name + QStringLiteral(".lock");
}

RuntimeLock::RuntimeLock(QString name)
    : m_name(std::move(name))
{
}

RuntimeLock::~RuntimeLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // releases the lock; the file stays for the next holder
}

bool RuntimeLock::tryAcquire()
{
    if (m_fd >= 0)
        return true;
    if (!FileUtil::makePrivatePath(lockDirectory()))
        return false;
    const QByteArray path = QFile::encodeName(pathFor(m_name));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    const QByteArray pid = QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.constData(), static_cast<size_t>(pid.size()), 0) != pid.size()) {
        // The lock still counts; only the note of who holds it is missing.
    }
    m_fd = fd;
    return true;
}

bool RuntimeLock::isHeld(const QString& name)
{
    const QByteArray path = QFile::encodeName(pathFor(name));
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd); // also drops the shared lock we may have taken
    return held;
}

std::optional<pid_t> RuntimeLock::holder(const QString& name)
{
    if (!isHeld(name))
        return std::nullopt;
    QFile file(pathFor(name));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const qint64 pid = file.read(32).trimmed().toLongLong(&ok);
    if (!ok || pid <= 0)
        return std::nullopt;
    return static_cast<pid_t>(pid);
}

} // namespace Quillbox
