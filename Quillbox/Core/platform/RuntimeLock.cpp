#include "RuntimeLock.h"

#include "RuntimeFolder.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quillbox {

namespace {

// Opens a lock file without following a link and without waiting on anything that is not
// a plain file; -1 otherwise.
int openLockFile(const QString& path, int flags)
{
    if (path.isEmpty())
        return -1;
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

QString RuntimeLock::pathFor(const QString& name)
{
    const QString folder = RuntimeFolder::subfolder(QStringLiteral("quillbox"));
    if (folder.isEmpty())
        return {};
    return folder + QLatin1Char('/') + name + QStringLiteral(".lock");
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
    const int fd = openLockFile(pathFor(m_name), O_RDWR | O_CREAT);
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
    const int fd = openLockFile(pathFor(name), O_RDONLY);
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
    const int fd = openLockFile(pathFor(name), O_RDONLY);
    if (fd < 0)
        return std::nullopt;
    char text[32] = {};
    const ssize_t length = ::pread(fd, text, sizeof text - 1, 0);
    ::close(fd);
    if (length <= 0)
        return std::nullopt;
    bool ok = false;
    const qint64 pid = QByteArray(text, length).trimmed().toLongLong(&ok);
    if (!ok || pid <= 0)
        return std::nullopt;
    return static_cast<pid_t>(pid);
}

} // namespace Quillbox
