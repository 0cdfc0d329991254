#include "FileUtil.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quillbox::FileUtil {

QString describeErrno(int error, const QString& action, const QString& path)
{
    return QStringLiteral("Could not %1 “%2”: %3").arg(action, QFileInfo(path).fileName(), QString::fromLocal8Bit(std::strerror(error)));
}

namespace {

Error errnoError(int error, const QString& action, const QString& path)
{
    return Error::platform(describeErrno(error, action, path), error);
}

bool writeFully(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

Status syncDirectory(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errnoError(errno, QStringLiteral("open folder"), path);
    const int rc = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (rc != 0 && error != EINVAL) // some file systems cannot sync folders; nothing to lose there
        return errnoError(error, QStringLiteral("flush folder"), path);
    return {};
}

Status writeAtomically(const QString& path, QByteArrayView data, mode_t permissions)
{
    const QFileInfo info(path);
    const QString directory = info.absolutePath();
    const QString temporary = directory + QStringLiteral("/.") + info.fileName() + QStringLiteral(".")
        + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".tmp");
    const QByteArray nativeTemp = QFile::encodeName(temporary);
    const QByteArray nativeFinal = QFile::encodeName(info.absoluteFilePath());

    const int fd = ::open(nativeTemp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permissions);
    if (fd < 0)
        return errnoError(errno, QStringLiteral("write"), path);
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(nativeTemp.constData());
        return errnoError(error, QStringLiteral("write"), path);
    };
    if (::fchmod(fd, permissions) != 0) // the umask may have narrowed or widened nothing; be exact
        return fail(errno);
    if (!writeFully(fd, data.data(), data.size()))
        return fail(errno);
    if (::fsync(fd) != 0)
        return fail(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(nativeTemp.constData());
        return errnoError(error, QStringLiteral("write"), path);
    }
    if (::rename(nativeTemp.constData(), nativeFinal.constData()) != 0) {
        const int error = errno;
        ::unlink(nativeTemp.constData());
        return errnoError(error, QStringLiteral("replace"), path);
    }
    return syncDirectory(directory);
}

Result<QByteArray> readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Error::platform(QStringLiteral("Could not read “%1”: %2").arg(QFileInfo(path).fileName(), file.errorString()));
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return Error::platform(QStringLiteral("Could not read “%1”: %2").arg(QFileInfo(path).fileName(), file.errorString()));
    return bytes;
}

Status makePath(const QString& path)
{
    if (QDir().mkpath(path))
        return {};
    const QFileInfo info(path);
    if (info.exists() && !info.isDir())
        return errnoError(ENOTDIR, QStringLiteral("create folder"), path);
    // mkpath does not say why; find the first component that cannot be created.
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0755) != 0 && errno != EEXIST)
        return errnoError(errno, QStringLiteral("create folder"), path);
    return errnoError(EACCES, QStringLiteral("create folder"), path);
}

} // namespace Quillbox::FileUtil
