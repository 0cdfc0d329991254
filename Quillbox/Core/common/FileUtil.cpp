/*
 * File and folder helpers on POSIX calls, each failure a platform Error whose code is errno and
 * whose text comes from describeErrno. writeAtomically writes a unique temporary file beside the
 * target, flushes it, renames it over the target and flushes the folder through syncDirectory.
 * makeRemovablePath marks each folder it creates with an extended attribute that removeMadeFolders
 * later checks, and makePrivatePath narrows the last folder to 0700. tightenPrivateTree walks a
 * tree by descriptors without following links.
 */
#include "FileUtil.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace Quillbox::FileUtil {

QString describeErrno(int error, const QString& action, const QString& path)
{
    // Only the last path component is shown: ENOENT while writing /a/b/notes.txt reads Could not
    // write “notes.txt” and then the system's text for ENOENT.
    return QStringLiteral("Could not %1 “%2”: %3").arg(action, QFileInfo(path).fileName(), QString::fromLocal8Bit(std::strerror(error)));
}

namespace {

Error errnoError(int error, const QString& action, const QString& path)
{
    // errno becomes the Error's code, so callers can still test for a particular value such as
    // EEXIST.
    return Error::platform(describeErrno(error, action, path), error);
}

bool writeFully(int fd, const char* data, qsizetype size)
{
    // write may take fewer bytes than asked, so the loop advances by what was written; an
    // interrupted call is retried, and any other failure returns false with errno left for the
    // caller.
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
    // Saved first, since close may change errno.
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
    // The temporary file sits in the destination's own folder, so the rename stays on one file
    // system; the dot and a fresh UUID give a hidden name no other writer shares, e.g.
    // /data/.vault.db.<uuid>.tmp for /data/vault.db.
    const QString temporary = directory + QStringLiteral("/.") + info.fileName() + QStringLiteral(".")
        + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".tmp");
    const QByteArray nativeTemp = QFile::encodeName(temporary);
    const QByteArray nativeFinal = QFile::encodeName(info.absoluteFilePath());

    // O_EXCL makes open fail when anything, a link included, already has the temporary name, so
    // data never goes through an existing entry.
    const int fd = ::open(nativeTemp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permissions);
    if (fd < 0)
        return errnoError(errno, QStringLiteral("write"), path);
    // The errno argument is read before the lambda's own close and unlink can change it.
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
    // close can still report a failed write; the descriptor is gone either way, so only the
    // temporary file is removed rather than calling fail, which would close it again.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(nativeTemp.constData());
        return errnoError(error, QStringLiteral("write"), path);
    }
    // rename replaces the destination in one step, so a reader sees either the old file or the
    // complete new one.
    if (::rename(nativeTemp.constData(), nativeFinal.constData()) != 0) {
        const int error = errno;
        ::unlink(nativeTemp.constData());
        return errnoError(error, QStringLiteral("replace"), path);
    }
    // The rename lasts only once the folder entry is flushed, so a failure here fails the whole
    // write although the new contents are in place.
    return syncDirectory(directory);
}

Result<QByteArray> readAll(const QString& path, std::optional<qint64> maxSize)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Error::platform(QStringLiteral("Could not read “%1”: %2").arg(QFileInfo(path).fileName(), file.errorString()));
    if (maxSize) {
        // The size of what is open, not of the path: a file swapped in meanwhile still counts.
        if (file.size() > *maxSize)
            return Error::platform(QStringLiteral("Could not read “%1”: the file is larger than expected").arg(QFileInfo(path).fileName()));
        // As much as the file says it holds and one byte more (a file growing meanwhile
        // shows), then small pieces for special files that report no size: never a buffer
        // of the whole limit for a small file.
        QByteArray bytes;
        // A 10-byte file under a limit of 1000 is asked for 11 bytes, gives 10, then an empty read
        // ends the loop; a file reporting size 0 starts with 1 byte, then 64 KiB pieces.
        qint64 want = std::min(file.size(), *maxSize) + 1;
        for (;;) {
            // Each request is capped so the buffer never exceeds maxSize + 1 bytes; that one extra
            // byte proves the limit was passed.
            const QByteArray piece = file.read(std::min<qint64>(want, *maxSize + 1 - bytes.size()));
            if (file.error() != QFileDevice::NoError)
                return Error::platform(QStringLiteral("Could not read “%1”: %2").arg(QFileInfo(path).fileName(), file.errorString()));
            if (piece.isEmpty())
                break;
            bytes += piece;
            if (bytes.size() > *maxSize)
                break;
            want = 64 * 1024;
        }
        if (bytes.size() > *maxSize) // grew past the limit, or a special file that reports no size
            return Error::platform(QStringLiteral("Could not read “%1”: the file is larger than expected").arg(QFileInfo(path).fileName()));
        return bytes;
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return Error::platform(QStringLiteral("Could not read “%1”: %2").arg(QFileInfo(path).fileName(), file.errorString()));
    return bytes;
}

Status makePath(const QString& path)
{
    // mkpath also succeeds when the folder is already there.
    if (QDir().mkpath(path))
        return {};
    const QFileInfo info(path);
    if (info.exists() && !info.isDir())
        return errnoError(ENOTDIR, QStringLiteral("create folder"), path);
    // mkpath does not say why; find the first component that cannot be created.
    const QByteArray native = QFile::encodeName(path);
    // Creating the last component again with mkdir gives the system's own reason when it fails for
    // anything but an existing entry.
    if (::mkdir(native.constData(), 0755) != 0 && errno != EEXIST)
        return errnoError(errno, QStringLiteral("create folder"), path);
    return errnoError(EACCES, QStringLiteral("create folder"), path);
}

namespace {

// Extended attribute in the user namespace marking a folder made by makeRemovablePath;
// removeMadeFolders tests only for its presence.
const char kMadeByUsAttribute[] = "user.com.quillbox.app.made-folder";

} // namespace

Status makeRemovablePath(const QString& path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // The folders that are missing, outermost first.
    QStringList missing;
    // Climbs until an ancestor exists, lstat counting a link as existing: for
    // /home/u/.config/autostart with only /home/u present, missing becomes /home/u/.config, then
    // /home/u/.config/autostart.
    for (QString folder = absolute; !folder.isEmpty() && folder != QLatin1String("/"); folder = QFileInfo(folder).absolutePath()) {
        struct stat info {};
        if (::lstat(QFile::encodeName(folder).constData(), &info) == 0)
            break;
        missing.prepend(folder);
    }
    for (const QString& folder : std::as_const(missing)) {
        const QByteArray native = QFile::encodeName(folder);
        // 0777 is narrowed by the process umask like any new folder.
        if (::mkdir(native.constData(), 0777) != 0) {
            if (errno == EEXIST)
                continue; // someone else's after all
            return errnoError(errno, QStringLiteral("create folder"), folder);
        }
        // The mark goes on through a descriptor opened without following links; if it cannot be
        // set, the folder stays unmarked and removeMadeFolders leaves it.
        const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            (void)::fsetxattr(fd, kMadeByUsAttribute, "1", 1, 0);
            ::close(fd);
        }
    }
    return makePath(absolute); // whatever is in the way is reported as makePath does
}

void removeMadeFolders(const QString& path, const QString& stopAt)
{
    const QString stop = QDir::cleanPath(QFileInfo(stopAt).absoluteFilePath());
    // Runs only while the folder lies strictly below stopAt: for /h/.config/autostart and stopAt
    // /h/.config it may remove autostart, then stops at /h/.config.
    for (QString folder = QDir::cleanPath(QFileInfo(path).absoluteFilePath()); folder.startsWith(stop + QLatin1Char('/'));
         folder = QFileInfo(folder).absolutePath()) {
        const QByteArray native = QFile::encodeName(folder);
        const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // A missing folder, one that cannot be opened, or a link ends the walk.
        if (fd < 0)
            return;
        struct stat opened {};
        // fgetxattr with no buffer returns the value's length, so any result from zero up means
        // the mark is there; fstat records which folder carries it.
        const bool ours = ::fgetxattr(fd, kMadeByUsAttribute, nullptr, 0) >= 0 && ::fstat(fd, &opened) == 0;
        ::close(fd);
        // The name is looked up again and compared by device and inode with the opened folder, so
        // a folder put in its place after the check stays.
        struct stat now {};
        // Only the folder that was looked at: rmdir itself refuses one that is not empty.
        if (!ours || ::lstat(native.constData(), &now) != 0 || now.st_dev != opened.st_dev || now.st_ino != opened.st_ino
            || ::rmdir(native.constData()) != 0)
            return;
    }
}

Status makePrivatePath(const QString& path)
{
    if (auto made = makePath(path); !made)
        return made;
    const QByteArray native = QFile::encodeName(path);
    // O_NOFOLLOW makes a link at the last component fail to open, reported as an error.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errnoError(errno, QStringLiteral("open folder"), path);
    struct stat info {};
    Status status;
    // Only a folder owned by the effective user is changed; someone else's is accepted as it is,
    // and one already at exactly 0700 needs no chmod.
    if (::fstat(fd, &info) != 0)
        status = errnoError(errno, QStringLiteral("open folder"), path);
    else if (info.st_uid == ::geteuid() && (info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
        status = errnoError(errno, QStringLiteral("protect folder"), path);
    ::close(fd);
    return status;
}

namespace {

void tightenBelow(int directoryFd, int depth, const QStringList& keepContentsOf)
{
    // Depths 0 to 8 are handled; anything nested deeper keeps its modes.
    if (depth > 8)
        return;
    // fdopendir takes over the descriptor and closedir closes it, so a duplicate is handed over
    // and directoryFd stays open for openat and the caller.
    DIR* listing = ::fdopendir(::dup(directoryFd));
    if (listing == nullptr)
        return;
    while (const dirent* entry = ::readdir(listing)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        // O_PATH with O_NOFOLLOW gives the entry itself, never what a link points at.
        const int fd = ::openat(directoryFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info {};
        if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid()) {
            // Folders become 0700; regular files keep only their owner's bits, so 0644 becomes
            // 0600 and 04755 becomes 0700. Links and other kinds are never changed.
            const mode_t wanted = S_ISDIR(info.st_mode) ? 0700 : (info.st_mode & 0700); // the owner's bits stay
            if ((S_ISDIR(info.st_mode) || S_ISREG(info.st_mode)) && (info.st_mode & 07777) != wanted) {
                // fchmod needs a real descriptor; /proc's view of an O_PATH one changes the
                // entry without following links.
                const QByteArray viaProc = "/proc/self/fd/" + QByteArray::number(fd);
                (void)::chmod(viaProc.constData(), wanted);
            }
            // keepContentsOf applies only directly below the starting folder, by exact name; those
            // folders were narrowed above but are not entered.
            const bool keepContents = depth == 0 && keepContentsOf.contains(QFile::decodeName(name));
            if (S_ISDIR(info.st_mode) && !keepContents) {
                // Reopened readable, again without following a link, because an O_PATH descriptor
                // cannot be listed.
                const int sub = ::openat(directoryFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub >= 0) {
                    tightenBelow(sub, depth + 1, {});
                    ::close(sub);
                }
            }
        }
        ::close(fd);
    }
    ::closedir(listing);
}

} // namespace

void tightenPrivateTree(const QString& path, const QStringList& keepContentsOf)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info {};
    // Nothing changes unless the starting folder belongs to the effective user.
    if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid()) {
        if ((info.st_mode & 07777) != 0700)
            (void)::fchmod(fd, 0700);
        tightenBelow(fd, 0, keepContentsOf);
    }
    ::close(fd);
}

mode_t currentUmask()
{
    // Linux reports it in /proc/self/status ("Umask:\t0022") since 4.7.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = status.readAll().split('\n');
        for (const QByteArray& line : lines) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                // The value is octal, so 0022 parses to 022; only permission bits are kept.
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask & 0777);
            }
        }
    }
    // Used when /proc cannot be read or has no Umask line.
    return 022;
}

} // namespace Quillbox::FileUtil
