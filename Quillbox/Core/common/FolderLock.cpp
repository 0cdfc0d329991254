#include "FolderLock.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quillbox {

FolderLock::~FolderLock()
{
    release();
}

void FolderLock::release()
{
    if (m_fd >= 0)
        ::close(m_fd); // closing the only descriptor drops the lock
    m_fd = -1;
}

FolderLock::Outcome FolderLock::tryLock(const QString& folder, Mode mode)
{
    release();
    const QByteArray native = QFile::encodeName(folder);
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return Outcome::unsupported;
        if (::flock(fd, (mode == Mode::shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            return error == EWOULDBLOCK ? Outcome::busy : Outcome::unsupported;
        }
        // The name may have moved on to another folder (a restore swapping folders) between
        // opening and locking; then the lock is on the wrong one.
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && ::stat(native.constData(), &named) == 0 && held.st_dev == named.st_dev
            && held.st_ino == named.st_ino) {
            m_fd = fd;
            return Outcome::held;
        }
        ::close(fd);
    }
    return Outcome::busy;
}

} // namespace Quillbox
