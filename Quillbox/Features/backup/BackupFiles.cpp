/*
 * Walks, reads, hashes and removes the files of a backup folder. Each name is looked up with
 * fstatat and openat relative to an already open folder, so no link is followed below the root.
 * walkTree lists a tree depth-first in sorted order, and listFiles and treeSize build on it.
 * openFileBelow and kindBelow step down a relative path one folder at a time through
 * openParentBelow, and removeTree deletes a tree the same way without crossing into another file
 * system. Failures become platform errors that carry errno through errnoError, and kMaxDepth
 * bounds the recursion of both walking and removal. Descriptors returned as results belong to the
 * caller, who must close them.
 */
#include "BackupFiles.h"
#include "BackupFilesDetail.h"
#include "StagedRestore.h"

#include "Quillbox/Core/common/FileUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace Quillbox::BackupFiles {

namespace {

// Deleter for the DIR streams made by fdopendir; closedir also closes the descriptor the stream
// was made from.
struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// Recursion bound shared by walkTree and removeEntryAt; both start at depth 0, so a call at depth
// 257 fails.
constexpr int kMaxDepth = 256;

} // namespace

namespace detail {

// Keeps the errno value in the error alongside the text FileUtil builds from it.
Error errnoError(int error, const QString& action, const QString& path)
{
    return Error::platform(FileUtil::describeErrno(error, action, path), error);
}

Error notPlain(const QString& relative, mode_t type)
{
    // Links get their own message because a backup refuses them outright; every other non-plain
    // kind shares the second.
    if (type == S_IFLNK)
        return Error::platform(QStringLiteral("“%1” is a symbolic link; nothing in a backup may be one.").arg(relative));
    return Error::platform(QStringLiteral("“%1” is not a regular file or folder.").arg(relative));
}

// Every entry below `absolute` (folders before what they hold), links not followed.
Status walkTree(int directoryFd, const QString& absolute, const QString& relative, const SkipRule& skip,
                std::vector<TreeEntry>& out, int depth, Links links)
{
    if (depth > kMaxDepth)
        return Error::platform(QStringLiteral("Folders nested too deeply below “%1”.").arg(QFileInfo(absolute).fileName()));
    // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
    // handed over and the caller's directoryFd stays open for the fstatat and openat calls below.
    const int fd = ::dup(directoryFd);
    if (fd < 0)
        return errnoError(errno, QStringLiteral("read folder"), absolute);
    std::unique_ptr<DIR, DirCloser> listing(::fdopendir(fd));
    // The stream was not created, so the duplicate is still ours to close.
    if (!listing) {
        const int error = errno;
        ::close(fd);
        return errnoError(error, QStringLiteral("read folder"), absolute);
    }
    ::rewinddir(listing.get());
    std::vector<QByteArray> names;
    for (;;) {
        // readdir returns null both at the end and on error, and only a set errno tells them
        // apart.
        errno = 0;
        const dirent* entry = ::readdir(listing.get());
        if (entry == nullptr) {
            if (errno != 0)
                return errnoError(errno, QStringLiteral("read folder"), absolute);
            break;
        }
        const QByteArray rawName(entry->d_name);
        if (rawName != "." && rawName != "..")
            names.push_back(rawName);
    }
    // Byte-wise sorting makes the order of siblings the same on every run, whatever order the file
    // system returns them in.
    std::sort(names.begin(), names.end());
    for (const QByteArray& rawName : names) {
        const QString name = QFile::decodeName(rawName);
        const QString childRelative = relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
        const QString childAbsolute = absolute + QLatin1Char('/') + name;
        // A skipped folder is neither recorded nor descended into, so nothing below it is listed.
        if (skip && skip(childRelative, name))
            continue;
        TreeEntry entry { childRelative, {} };
        // Looked up relative to the open folder and without following a final link, so a link is
        // seen as a link rather than as its target.
        if (::fstatat(directoryFd, rawName.constData(), &entry.info, AT_SYMLINK_NOFOLLOW) != 0)
            return errnoError(errno, QStringLiteral("read"), childAbsolute);
        const mode_t type = entry.info.st_mode & S_IFMT;
        // With Links::refuse any kind other than file or folder fails the whole walk; otherwise
        // links are kept as entries and never descended into.
        if (type != S_IFREG && type != S_IFDIR) {
            if (links == Links::refuse)
                return notPlain(childRelative, type);
            if (type != S_IFLNK)
                continue; // sockets, pipes and devices have no contents to keep
        }
        // Recorded before recursing, which puts each folder ahead of everything it holds.
        out.push_back(entry);
        if (type == S_IFDIR) {
            // O_NOFOLLOW makes the open fail if the name has turned into a link since it was
            // looked at.
            const int child = ::openat(directoryFd, rawName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0)
                return errnoError(errno, QStringLiteral("read folder"), childAbsolute);
            // The child descriptor is closed whether or not the walk below it succeeded.
            Status status = walkTree(child, childAbsolute, childRelative, skip, out, depth + 1, links);
            ::close(child);
            if (!status)
                return status;
        }
    }
    return {};
}

// Retries a read cut short by a signal. It may return fewer bytes than asked for, and returns 0
// only at the end of the file.
Result<std::size_t> readSome(int fd, unsigned char* buffer, std::size_t size, const QString& path)
{
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return errnoError(errno, QStringLiteral("read"), path);
    }
}

// The caller supplies the buffer so that hashing many files reuses one allocation. advance, when
// set, is told the byte count of each chunk as it is hashed.
Result<QByteArray> sha256WithBuffer(const QString& path, unsigned char* buffer, std::size_t bufferSize,
                                    const std::function<void(qint64)>& advance)
{
    FdCloser file { ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) };
    if (file.fd < 0)
        return errnoError(errno, QStringLiteral("read"), path);
    ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Sha256 digest;
    if (!digest.isReady())
        return Sha256::unavailable();
    for (;;) {
        auto n = readSome(file.fd, buffer, bufferSize, path);
        if (!n)
            return n.error();
        // End of file: the digest of everything read so far is the result, and an empty file
        // yields the digest of no bytes.
        if (*n == 0)
            return digest.finish();
        digest.add(buffer, *n);
        if (advance)
            advance(static_cast<qint64>(*n));
    }
}

// The root of a walk; with Links::refuse it must be a real folder, not a link to one.
Result<int> openRoot(const QString& root, Links links)
{
    // O_NOFOLLOW is added only for Links::refuse, so otherwise a root reached through a link is
    // opened as its target.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (links == Links::refuse ? O_NOFOLLOW : 0);
    const int fd = ::open(QFile::encodeName(root).constData(), flags);
    if (fd >= 0)
        return fd;
    const int error = errno;
    // With O_NOFOLLOW a final link fails with ELOOP and a non-folder with ENOTDIR; lstat then
    // finds the kind so the message can name it. If lstat fails too, the original errno is
    // reported.
    if (links == Links::refuse && (error == ELOOP || error == ENOTDIR)) {
        struct stat info {};
        if (::lstat(QFile::encodeName(root).constData(), &info) == 0)
            return notPlain(QFileInfo(root).fileName(), info.st_mode & S_IFMT);
    }
    return errnoError(error, QStringLiteral("read folder"), root);
}

} // namespace detail

using namespace detail;

namespace {

// Checked against the whole relative path, so these names are skipped only at the top of the tree.
const QStringList kDatabaseSideFiles = { QStringLiteral("metadata.db-journal"), QStringLiteral("metadata.db-wal"),
                                         QStringLiteral("metadata.db-shm") };

bool isUnder(const QString& relative, const QString& top)
{
    // Matches top itself or anything inside it: with top tmp, both tmp and tmp/a match but tmpfile
    // does not.
    return relative == top || (relative.startsWith(top) && relative.size() > top.size() && relative.at(top.size()) == QLatin1Char('/'));
}

} // namespace

// Plain concatenation with no normalizing: folder /a and name b give /a/b.
QString join(const QString& folder, const QString& name)
{
    return folder + QLatin1Char('/') + name;
}

bool exists(const QString& path)
{
    struct stat info {};
    // lstat is used, so a link whose target is missing still counts as existing.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

namespace {

Status removeEntryAt(int directoryFd, const QByteArray& name, const QString& path, dev_t device, int depth)
{
    struct stat info {};
    // A name already gone counts as removed, so removal can run again after a partial failure.
    if (::fstatat(directoryFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Status() : errnoError(errno, QStringLiteral("remove"), path);
    if (!S_ISDIR(info.st_mode)) {
        // Anything but a folder is unlinked directly; for a link that removes the link itself,
        // never its target.
        if (::unlinkat(directoryFd, name.constData(), 0) != 0 && errno != ENOENT)
            return errnoError(errno, QStringLiteral("remove"), path);
        return {};
    }
    // device is the file system removal started on; a folder on another one is a mount point and
    // is refused rather than emptied.
    if (info.st_dev != device)
        return Error::platform(QStringLiteral("“%1” is another file system mounted there; it was not removed.").arg(path));
    if (depth > kMaxDepth)
        return Error::platform(QStringLiteral("Folders nested too deeply below “%1”.").arg(path));
    FdCloser folder { ::openat(directoryFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) };
    if (folder.fd < 0)
        return errnoError(errno, QStringLiteral("remove"), path);
    struct stat opened {};
    // The name must still lead to the folder looked at.
    if (::fstat(folder.fd, &opened) != 0 || opened.st_dev != info.st_dev || opened.st_ino != info.st_ino)
        return errnoError(EAGAIN, QStringLiteral("remove"), path);
    // All names are gathered before any is removed, since POSIX leaves it unspecified whether
    // readdir reports entries removed during the listing.
    std::vector<QByteArray> names;
    {
        // Duplicated because closedir closes the stream's descriptor, while folder.fd must stay
        // open for the removals below. The scope closes the stream before they start.
        const int listingFd = ::dup(folder.fd);
        if (listingFd < 0)
            return errnoError(errno, QStringLiteral("remove"), path);
        std::unique_ptr<DIR, DirCloser> listing(::fdopendir(listingFd));
        if (!listing) {
            ::close(listingFd);
            return errnoError(errno, QStringLiteral("remove"), path);
        }
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(listing.get());
            if (entry == nullptr) {
                if (errno != 0)
                    return errnoError(errno, QStringLiteral("remove"), path);
                break;
            }
            const QByteArray child(entry->d_name);
            if (child != "." && child != "..")
                names.push_back(child);
        }
    }
    // Each child is checked against this folder's device, so a mount anywhere deeper is refused as
    // well.
    for (const QByteArray& child : names)
        if (Status removed = removeEntryAt(folder.fd, child, path + QLatin1Char('/') + QFile::decodeName(child), info.st_dev, depth + 1); !removed)
            return removed;
    // The folder is empty by now; ENOENT again means someone else already removed it.
    if (::unlinkat(directoryFd, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return errnoError(errno, QStringLiteral("remove"), path);
    return {};
}

// Opens the folders of `relative` below the already open `directoryFd` one by one, never
// through a link; returns the descriptor of the folder holding the last component.
Result<int> openParentBelow(int directoryFd, const QStringList& parts, const QString& root)
{
    // Works on a duplicate so the caller's descriptor is never closed here. Each step closes the
    // previous folder, and the one left open is returned for the caller to close. With a single
    // part, the duplicate itself is returned.
    int current = ::dup(directoryFd);
    if (current < 0)
        return errnoError(errno, QStringLiteral("open"), root);
    QString walked;
    // Stops before the last part: for parts a, b and c.txt it opens a, then b, and returns b.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        walked = walked.isEmpty() ? parts[i] : walked + QLatin1Char('/') + parts[i];
        const QByteArray native = QFile::encodeName(parts[i]);
        struct stat info {};
        if (::fstatat(current, native.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            const int error = errno;
            ::close(current);
            return errnoError(error, QStringLiteral("open"), join(root, walked));
        }
        if (!S_ISDIR(info.st_mode)) {
            ::close(current);
            return notPlain(walked, info.st_mode & S_IFMT);
        }
        const int next = ::openat(current, native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // errno is saved before close can overwrite it.
        const int error = errno;
        ::close(current);
        if (next < 0)
            return errnoError(error, QStringLiteral("open"), join(root, walked));
        current = next;
    }
    return current;
}

QStringList relativeParts(const QString& relative)
{
    // Empty parts are dropped, so a//b gives a and b and a leading slash is ignored. Any . or ..
    // part gives an empty list, which callers reject as invalid.
    QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts)
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return {};
    return parts;
}

} // namespace

Status removeTree(const QString& path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    // An empty, . or .. last component has no single entry in its parent to remove.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return errnoError(EINVAL, QStringLiteral("remove"), path);
    // The folders above are the user's own set-up and may be reached through links.
    FdCloser parent { ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) };
    if (parent.fd < 0)
        return errno == ENOENT ? Status() : errnoError(errno, QStringLiteral("remove"), path);
    struct stat parentInfo {};
    if (::fstat(parent.fd, &parentInfo) != 0)
        return errnoError(errno, QStringLiteral("remove"), path);
    // The parent's device is the reference, so a path that is itself a mount point is refused.
    return removeEntryAt(parent.fd, QFile::encodeName(name), path, parentInfo.st_dev, 0);
}

Result<int> openFileBelow(const QString& root, const QString& relative)
{
    // Each part is stepped through by openParentBelow, which refuses links and non-folders on the
    // way down.
    const QStringList parts = relativeParts(relative);
    if (parts.isEmpty())
        return errnoError(EINVAL, QStringLiteral("read"), join(root, relative));
    auto rootFd = openRoot(root, Links::refuse);
    if (!rootFd)
        return rootFd.error();
    FdCloser top { *rootFd };
    auto parent = openParentBelow(top.fd, parts, root);
    if (!parent)
        return parent.error();
    FdCloser folder { *parent };
    const QByteArray name = QFile::encodeName(parts.last());
    struct stat info {};
    if (::fstatat(folder.fd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errnoError(errno, QStringLiteral("read"), join(root, relative));
    // Looked at before it is opened: opening a device can do something of its own.
    if (!S_ISREG(info.st_mode))
        return notPlain(relative, info.st_mode & S_IFMT);
    // O_NONBLOCK keeps the open from hanging if a pipe has taken the name since the check above;
    // it is cleared again once the opened descriptor is known to be a regular file.
    const int fd = ::openat(folder.fd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ELOOP ? notPlain(relative, S_IFLNK) : errnoError(errno, QStringLiteral("read"), join(root, relative));
    struct stat opened {};
    // The check is repeated on the descriptor itself, because the name may have changed between
    // fstatat and openat.
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        const mode_t type = opened.st_mode & S_IFMT;
        ::close(fd);
        return notPlain(relative, type);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

Result<QByteArray> readFileBelow(const QString& root, const QString& relative, qint64 maxSize)
{
    auto opened = openFileBelow(root, relative);
    if (!opened)
        return opened.error();
    FdCloser file { *opened };
    struct stat info {};
    if (::fstat(file.fd, &info) != 0)
        return errnoError(errno, QStringLiteral("read"), join(root, relative));
    if (info.st_size > maxSize)
        return Error::platform(QStringLiteral("“%1” is larger than it can be.").arg(relative));
    // One byte more than the reported size, so a file that has grown since fstat fills the buffer
    // and is noticed. For example, with maxSize 10 and st_size 10, 11 bytes are allocated; an
    // eleventh byte read makes got 11, and the check below fails.
    QByteArray bytes(static_cast<qsizetype>(info.st_size) + 1, Qt::Uninitialized);
    qsizetype got = 0;
    for (;;) {
        if (got == bytes.size()) {
            // A full buffer holding more than maxSize bytes means the file is too large.
            if (got > maxSize)
                return Error::platform(QStringLiteral("“%1” is larger than it can be.").arg(relative));
            // Grows in 4096-byte steps, never past maxSize + 1, which is just enough to detect an
            // oversized file.
            bytes.resize(std::min<qsizetype>(got + 4096, maxSize + 1));
        }
        auto n = readSome(file.fd, reinterpret_cast<unsigned char*>(bytes.data() + got),
                          static_cast<std::size_t>(bytes.size() - got), join(root, relative));
        if (!n)
            return n.error();
        // A zero-byte read is the end of the file.
        if (*n == 0)
            break;
        got += static_cast<qsizetype>(*n);
    }
    if (got > maxSize)
        return Error::platform(QStringLiteral("“%1” is larger than it can be.").arg(relative));
    bytes.truncate(got);
    return bytes;
}

EntryKind kindBelow(const QString& root, const QString& relative)
{
    // An invalid relative path or an unusable root counts as none.
    const QStringList parts = relativeParts(relative);
    if (parts.isEmpty())
        return EntryKind::none;
    auto rootFd = openRoot(root, Links::refuse);
    if (!rootFd)
        return EntryKind::none;
    FdCloser top { *rootFd };
    auto parent = openParentBelow(top.fd, parts, root);
    // A part on the way down that is not a usable folder gives other, not none.
    if (!parent)
        return EntryKind::other;
    FdCloser folder { *parent };
    struct stat info {};
    // Any failure to look at the last part, not only a missing one, reports none.
    if (::fstatat(folder.fd, QFile::encodeName(parts.last()).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return EntryKind::none;
    if (S_ISREG(info.st_mode))
        return EntryKind::file;
    if (S_ISDIR(info.st_mode))
        return EntryKind::folder;
    return EntryKind::other;
}

std::optional<QString> resolvedFolder(const QString& path)
{
    if (path.isEmpty())
        return std::nullopt;
    // realpath resolves links, . and .. and fails when any part is missing; it returns a buffer
    // allocated with malloc, which is freed once decoded.
    char* resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (resolved == nullptr)
        return std::nullopt;
    const QString result = QFile::decodeName(resolved);
    ::free(resolved);
    return result;
}

bool isTransientFaceFile(const QString& name)
{
    // Matched on the bare name, so such a file is skipped at any depth of the tree.
    return name.startsWith(QLatin1String(".faceauth-")) && name.endsWith(QLatin1String(".tmp"));
}

bool skipInVault(const QString& relative, const QString& name)
{
    if (isUnder(relative, QStringLiteral("tmp")) || isTransientFaceFile(name))
        return true;
    for (const QString& entry : StagedRestore::liveOnlyEntries()) {
        if (isUnder(relative, entry))
            return true;
        // A copy of one that an atomic write left half-way (".NAME.<UUID>.tmp").
        if (relative == name && name.startsWith(QLatin1Char('.') + entry + QLatin1Char('.')) && name.endsWith(QLatin1String(".tmp")))
            return true;
    }
    return kDatabaseSideFiles.contains(relative);
}

Result<std::vector<FileEntry>> listFiles(const QString& root, const SkipRule& skip, Links links)
{
    // How links are treated depends on links, both for the root here and for each entry found by
    // walkTree.
    auto opened = openRoot(root, links);
    if (!opened)
        return opened.error();
    const int fd = *opened;
    std::vector<TreeEntry> entries;
    Status status = walkTree(fd, root, QString(), skip, entries, 0, links);
    ::close(fd);
    if (!status)
        return status.error();
    std::vector<FileEntry> files;
    // Only regular files are kept; folders, and links kept by Links::allow-style walks, are
    // dropped.
    for (const TreeEntry& entry : entries)
        if (S_ISREG(entry.info.st_mode))
            files.push_back({ entry.relativePath, static_cast<qint64>(entry.info.st_size) });
    // walkTree sorts each folder's raw byte names on their own, so the list is sorted again to get
    // one order by QString path across all levels.
    std::sort(files.begin(), files.end(), [](const FileEntry& a, const FileEntry& b) { return a.relativePath < b.relativePath; });
    return files;
}

Result<qint64> treeSize(const QString& root)
{
    // Runs with no skip rule and sums st_size, the file lengths rather than the blocks they occupy
    // on disk.
    auto files = listFiles(root, {});
    if (!files)
        return files.error();
    qint64 total = 0;
    for (const FileEntry& file : *files)
        total += file.size;
    return total;
}

Status flushFileSystem(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errnoError(errno, QStringLiteral("open"), path);
    // syncfs flushes the whole file system that holds path, not just that one file; errno is saved
    // before close can change it.
    const int rc = ::syncfs(fd);
    const int error = errno;
    ::close(fd);
    if (rc != 0)
        return errnoError(error, QStringLiteral("flush"), path);
    return {};
}

std::optional<qint64> availableSpace(const QString& path)
{
    struct statvfs info {};
    const QByteArray native = QFile::encodeName(path);
    if (::statvfs(native.constData(), &info) != 0)
        return std::nullopt;
    // f_bavail counts the blocks an unprivileged user may still use, in units of f_frsize: 1000
    // blocks of 4096 bytes give 4096000 bytes.
    return static_cast<qint64>(info.f_bavail) * static_cast<qint64>(info.f_frsize);
}

} // namespace Quillbox::BackupFiles
