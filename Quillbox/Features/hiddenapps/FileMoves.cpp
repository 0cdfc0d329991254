/*
 * Low-level file system steps: existence and link checks with lstat and stat, a size walk, a
 * no-replace rename, a staged copy through an external program, removal, and moving a link.
 * moveItem ties them together: it tries renameNoReplace, and only on EXDEV falls back to copyTree
 * followed by removeItem. copyTree stages its copy in a temporary folder beside the destination,
 * flushes it with syncFileSystem, then renames it into place with renameNoReplace. Failures come
 * back as Status values; platform errors keep the errno as their code.
 */
#include "FileMoves.h"

#include "HiddenAppsError.h"

#include "Quillbox/Core/common/FileUtil.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quillbox::FileMoves {

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

Error errnoError(int error, const QString& action, const QString& path)
{
    return Error::platform(FileUtil::describeErrno(error, action, path), error);
}

} // namespace

void syncFileSystem(const QString& path)
{
    // A failed open, including a link at the path, skips the flush silently. The result of syncfs
    // is ignored as well.
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return;
    (void)::syncfs(fd);
    ::close(fd);
}

QString standardize(const QString& path)
{
    // cleanPath works on text alone, so "a/../b" becomes "b" even when a is a link.
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

bool itemExists(const QString& path)
{
    struct stat info {};
    return ::lstat(native(path).constData(), &info) == 0;
}

bool existsFollowingLinks(const QString& path)
{
    struct stat info {};
    return ::stat(native(path).constData(), &info) == 0;
}

bool isSymlink(const QString& path)
{
    struct stat info {};
    return ::lstat(native(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

std::optional<QString> readLink(const QString& path)
{
    // readlink adds no terminator and cuts long results short without saying so. A result that
    // fills the whole buffer may therefore be truncated, and is refused.
    QByteArray buffer(PATH_MAX + 1, '\0');
    const ssize_t length = ::readlink(native(path).constData(), buffer.data(), static_cast<size_t>(buffer.size()));
    if (length < 0 || length >= buffer.size())
        return std::nullopt;
    buffer.truncate(length);
    return QFile::decodeName(buffer);
}

QString absoluteLinkTarget(const QString& destination, const QString& sourceParent)
{
    if (destination.startsWith(QLatin1Char('/')))
        return destination;
    // A destination of "../lib/x" with sourceParent "/opt/app" gives "/opt/lib/x".
    return QDir::cleanPath(sourceParent + QLatin1Char('/') + destination);
}

namespace {

// nftw's callback takes no user pointer, so the running total lives in a per-thread variable. Each
// thread therefore sums its own walk.
thread_local qint64 t_walkTotal = 0;

int addRegularFile(const char*, const struct stat* info, int type, struct FTW*)
{
    // Under FTW_PHYS a link is reported as FTW_SL, so links are never counted. Devices and FIFOs
    // fail S_ISREG and are skipped too.
    if (type == FTW_F && S_ISREG(info->st_mode))
        t_walkTotal += info->st_size;
    return 0;
}

} // namespace

qint64 directorySize(const QString& path)
{
    // One stat per item, links not followed; what cannot be read counts as nothing.
    t_walkTotal = 0;
    (void)::nftw(native(path).constData(), addRegularFile, 32, FTW_PHYS);
    return t_walkTotal;
}

bool volumesMatch(const QString& a, const QString& b)
{
    struct stat first {};
    struct stat second {};
    // If either stat fails the answer is "same", so a caller tries a plain rename first; moveItem
    // still handles EXDEV if that guess was wrong.
    if (::stat(native(a).constData(), &first) != 0 || ::stat(native(b).constData(), &second) != 0)
        return true;
    return first.st_dev == second.st_dev;
}

Status renameNoReplace(const QString& from, const QString& to)
{
    // RENAME_NOREPLACE makes the existence check and the rename one atomic step, which a separate
    // itemExists check could not.
    if (::renameat2(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(), RENAME_NOREPLACE) != 0)
        return errnoError(errno, QStringLiteral("move"), from);
    return {};
}

Status copyTree(const QString& from, const QString& to, const QString& copyProgram)
{
    // This early check gives a clear message. The final renameNoReplace checks again in case
    // something appears at `to` during the copy.
    if (itemExists(to))
        return HiddenAppsErrors::moveFailed(QStringLiteral("The destination already exists."));
    const QString parent = QFileInfo(to).absolutePath();
    // mkdtemp replaces XXXXXX with a unique name and creates the folder. It sits in the same
    // parent as `to`, so the final rename stays on one file system.
    QByteArray pattern = native(QDir(parent).filePath(QStringLiteral(".qelt-copy-XXXXXX")));
    if (::mkdtemp(pattern.data()) == nullptr)
        return HiddenAppsErrors::copyFailed(FileUtil::describeErrno(errno, QStringLiteral("prepare a copy in"), parent));
    const QString staging = QFile::decodeName(pattern);
    const QString staged = QDir(staging).filePath(QFileInfo(to).fileName());
    QProcess process;
    process.setProgram(copyProgram);
    // "--" ends the options, so a source whose name starts with "-" is taken as a path.
    process.setArguments({ QStringLiteral("-a"), QStringLiteral("--"), from, staged });
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    Status result;
    // Both waits have no timeout, so this call blocks until the copy program exits.
    if (!process.waitForStarted(-1)) {
        result = HiddenAppsErrors::copyFailed(process.errorString());
    } else {
        process.waitForFinished(-1);
        // A crash is reported as status -1 in the message.
        const int status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        if (status != 0 || !itemExists(staged)) {
            result = HiddenAppsErrors::copyFailed(QStringLiteral("%1 exited with status %2.").arg(QFileInfo(copyProgram).fileName()).arg(status));
        } else {
            // The copy must be on disk before anything relies on it.
            syncFileSystem(staging);
            // Only the staged item is renamed, so the result carries the name from `to` and the
            // staging folder never becomes the destination.
            result = renameNoReplace(staged, to);
            // EEXIST means something appeared at `to` during the copy. It gets the same message as
            // the early check.
            if (!result)
                result = result.error().code() == EEXIST ? Status(HiddenAppsErrors::moveFailed(QStringLiteral("The destination already exists.")))
                                                          : result;
        }
    }
    (void)QDir(staging).removeRecursively();
    return result;
}

Status moveItem(const QString& from, const QString& to)
{
    Status renamed = renameNoReplace(from, to);
    // Success, and any error other than EXDEV, return unchanged.
    if (renamed || renamed.error().code() != EXDEV)
        return renamed;
    // Another file system, whatever the device numbers said: copy, then remove.
    if (Status copied = copyTree(from, to); !copied)
        return copied;
    // The source is removed only after the copy is in place. If the removal fails, both copies
    // remain and the error is returned.
    return removeItem(from);
}

Status removeItem(const QString& path)
{
    struct stat info {};
    if (::lstat(native(path).constData(), &info) != 0)
        return errnoError(errno, QStringLiteral("remove"), path);
    // lstat does not follow links, so a link to a folder is unlinked below rather than having its
    // contents deleted.
    if (S_ISDIR(info.st_mode)) {
        if (!QDir(path).removeRecursively())
            return Error::platform(QStringLiteral("“%1” could not be removed.").arg(QFileInfo(path).fileName()));
        return {};
    }
    if (::unlink(native(path).constData()) != 0)
        return errnoError(errno, QStringLiteral("remove"), path);
    return {};
}

Status moveLink(const QString& from, const QString& to)
{
    const auto destination = readLink(from);
    if (!destination)
        return HiddenAppsErrors::moveFailed(QStringLiteral("The symbolic link could not be read."));
    // A relative destination is made absolute against the old link's folder, because the new link
    // lives elsewhere and the same text would point somewhere else.
    const QString target = absoluteLinkTarget(*destination, QFileInfo(from).absolutePath());
    if (::symlink(native(target).constData(), native(to).constData()) != 0)
        return HiddenAppsErrors::moveFailed(FileUtil::describeErrno(errno, QStringLiteral("create a link at"), to));
    // If the old link cannot be removed, the new one is removed so only one link remains. errno is
    // saved first because that second unlink may overwrite it.
    if (::unlink(native(from).constData()) != 0) {
        const int error = errno;
        (void)::unlink(native(to).constData());
        return HiddenAppsErrors::moveFailed(FileUtil::describeErrno(error, QStringLiteral("remove"), from));
    }
    return {};
}

} // namespace Quillbox::FileMoves
