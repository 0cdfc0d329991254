#include "BackupFiles.h"
#include "StagedRestore.h"

#include "Quillbox/Core/common/FileUtil.h"
#include "Quillbox/Core/store/DatabaseManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <openssl/evp.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace Quillbox::BackupFiles {

namespace {

Error errnoError(int error, const QString& action, const QString& path)
{
    return Error::platform(FileUtil::describeErrno(error, action, path), error);
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

struct TreeEntry {
    QString relativePath;
    struct stat info {};
};

constexpr int kMaxDepth = 256;

// Why an entry of a backup is not read: a link, or a pipe, socket or device.
Error notPlain(const QString& relative, mode_t type)
{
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
    const int fd = ::dup(directoryFd);
    if (fd < 0)
        return errnoError(errno, QStringLiteral("read folder"), absolute);
    std::unique_ptr<DIR, DirCloser> listing(::fdopendir(fd));
    if (!listing) {
        const int error = errno;
        ::close(fd);
        return errnoError(error, QStringLiteral("read folder"), absolute);
    }
    ::rewinddir(listing.get());
    std::vector<QByteArray> names;
    for (;;) {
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
    std::sort(names.begin(), names.end());
    for (const QByteArray& rawName : names) {
        const QString name = QFile::decodeName(rawName);
        const QString childRelative = relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
        const QString childAbsolute = absolute + QLatin1Char('/') + name;
        if (skip && skip(childRelative, name))
            continue;
        TreeEntry entry { childRelative, {} };
        if (::fstatat(directoryFd, rawName.constData(), &entry.info, AT_SYMLINK_NOFOLLOW) != 0)
            return errnoError(errno, QStringLiteral("read"), childAbsolute);
        const mode_t type = entry.info.st_mode & S_IFMT;
        if (type != S_IFREG && type != S_IFDIR) {
            if (links == Links::refuse)
                return notPlain(childRelative, type);
            if (type != S_IFLNK)
                continue; // sockets, pipes and devices have no contents to keep
        }
        out.push_back(entry);
        if (type == S_IFDIR) {
            const int child = ::openat(directoryFd, rawName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0)
                return errnoError(errno, QStringLiteral("read folder"), childAbsolute);
            Status status = walkTree(child, childAbsolute, childRelative, skip, out, depth + 1, links);
            ::close(child);
            if (!status)
                return status;
        }
    }
    return {};
}

struct FdCloser {
    int fd = -1;
    ~FdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// SHA-256 through OpenSSL, fed piece by piece.
class Sha256 {
public:
    Sha256()
        : m_context(EVP_MD_CTX_new(), &EVP_MD_CTX_free)
    {
        if (m_context && EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) != 1)
            m_context.reset();
    }
    [[nodiscard]] bool isReady() const { return m_context != nullptr; }
    void add(const unsigned char* data, std::size_t size) { EVP_DigestUpdate(m_context.get(), data, size); }
    [[nodiscard]] QByteArray finish()
    {
        QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_context.get(), reinterpret_cast<unsigned char*>(digest.data()), &length);
        digest.truncate(static_cast<qsizetype>(length));
        return digest;
    }
    static Error unavailable() { return Error::platform(QStringLiteral("SHA-256 is unavailable.")); }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> m_context;
};

// One read(2), repeated when a signal interrupts it: the bytes read, 0 at the end.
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
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (links == Links::refuse ? O_NOFOLLOW : 0);
    const int fd = ::open(QFile::encodeName(root).constData(), flags);
    if (fd >= 0)
        return fd;
    const int error = errno;
    if (links == Links::refuse && (error == ELOOP || error == ENOTDIR)) {
        struct stat info {};
        if (::lstat(QFile::encodeName(root).constData(), &info) == 0)
            return notPlain(QFileInfo(root).fileName(), info.st_mode & S_IFMT);
    }
    return errnoError(error, QStringLiteral("read folder"), root);
}

const QStringList kDatabaseSideFiles = { QStringLiteral("metadata.db-journal"), QStringLiteral("metadata.db-wal"),
                                         QStringLiteral("metadata.db-shm") };

bool isUnder(const QString& relative, const QString& top)
{
    return relative == top || (relative.startsWith(top) && relative.size() > top.size() && relative.at(top.size()) == QLatin1Char('/'));
}

} // namespace

QString join(const QString& folder, const QString& name)
{
    return folder + QLatin1Char('/') + name;
}

bool exists(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

namespace {

Status removeEntryAt(int directoryFd, const QByteArray& name, const QString& path, dev_t device, int depth)
{
    struct stat info {};
    if (::fstatat(directoryFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Status() : errnoError(errno, QStringLiteral("remove"), path);
    if (!S_ISDIR(info.st_mode)) {
        if (::unlinkat(directoryFd, name.constData(), 0) != 0 && errno != ENOENT)
            return errnoError(errno, QStringLiteral("remove"), path);
        return {};
    }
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
    std::vector<QByteArray> names;
    {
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
    for (const QByteArray& child : names)
        if (Status removed = removeEntryAt(folder.fd, child, path + QLatin1Char('/') + QFile::decodeName(child), info.st_dev, depth + 1); !removed)
            return removed;
    if (::unlinkat(directoryFd, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return errnoError(errno, QStringLiteral("remove"), path);
    return {};
}

// Opens the folders of `relative` below the already open `directoryFd` one by one, never
// through a link; returns the descriptor of the folder holding the last component.
Result<int> openParentBelow(int directoryFd, const QStringList& parts, const QString& root)
{
    int current = ::dup(directoryFd);
    if (current < 0)
        return errnoError(errno, QStringLiteral("open"), root);
    QString walked;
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
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return errnoError(EINVAL, QStringLiteral("remove"), path);
    // The folders above are the user's own set-up and may be reached through links.
    FdCloser parent { ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) };
    if (parent.fd < 0)
        return errno == ENOENT ? Status() : errnoError(errno, QStringLiteral("remove"), path);
    struct stat parentInfo {};
    if (::fstat(parent.fd, &parentInfo) != 0)
        return errnoError(errno, QStringLiteral("remove"), path);
    return removeEntryAt(parent.fd, QFile::encodeName(name), path, parentInfo.st_dev, 0);
}

Result<int> openFileBelow(const QString& root, const QString& relative)
{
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
    const int fd = ::openat(folder.fd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ELOOP ? notPlain(relative, S_IFLNK) : errnoError(errno, QStringLiteral("read"), join(root, relative));
    struct stat opened {};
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
    QByteArray bytes(static_cast<qsizetype>(info.st_size) + 1, Qt::Uninitialized);
    qsizetype got = 0;
    for (;;) {
        if (got == bytes.size()) {
            if (got > maxSize)
                return Error::platform(QStringLiteral("“%1” is larger than it can be.").arg(relative));
            bytes.resize(std::min<qsizetype>(got + 4096, maxSize + 1));
        }
        auto n = readSome(file.fd, reinterpret_cast<unsigned char*>(bytes.data() + got),
                          static_cast<std::size_t>(bytes.size() - got), join(root, relative));
        if (!n)
            return n.error();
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
    const QStringList parts = relativeParts(relative);
    if (parts.isEmpty())
        return EntryKind::none;
    auto rootFd = openRoot(root, Links::refuse);
    if (!rootFd)
        return EntryKind::none;
    FdCloser top { *rootFd };
    auto parent = openParentBelow(top.fd, parts, root);
    if (!parent)
        return EntryKind::other;
    FdCloser folder { *parent };
    struct stat info {};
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
    char* resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (resolved == nullptr)
        return std::nullopt;
    const QString result = QFile::decodeName(resolved);
    ::free(resolved);
    return result;
}

bool isTransientFaceFile(const QString& name)
{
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
    for (const TreeEntry& entry : entries)
        if (S_ISREG(entry.info.st_mode))
            files.push_back({ entry.relativePath, static_cast<qint64>(entry.info.st_size) });
    std::sort(files.begin(), files.end(), [](const FileEntry& a, const FileEntry& b) { return a.relativePath < b.relativePath; });
    return files;
}

Result<qint64> treeSize(const QString& root)
{
    auto files = listFiles(root, {});
    if (!files)
        return files.error();
    qint64 total = 0;
    for (const FileEntry& file : *files)
        total += file.size;
    return total;
}

namespace {

Status writeAll(int fd, const unsigned char* data, std::size_t size, const QString& path)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errnoError(errno, QStringLiteral("write"), path);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

// Extended attributes the copy can take; a file system without them is no failure.
void copyAttributes(int from, int to)
{
    const ssize_t length = ::flistxattr(from, nullptr, 0);
    if (length <= 0)
        return;
    QByteArray names(length, Qt::Uninitialized);
    const ssize_t got = ::flistxattr(from, names.data(), static_cast<std::size_t>(names.size()));
    if (got <= 0)
        return;
    for (const QByteArray& name : names.left(got).split('\0')) {
        if (name.isEmpty())
            continue;
        const ssize_t size = ::fgetxattr(from, name.constData(), nullptr, 0);
        if (size < 0)
            continue;
        QByteArray value(size, Qt::Uninitialized);
        const ssize_t read = ::fgetxattr(from, name.constData(), value.data(), static_cast<std::size_t>(value.size()));
        if (read >= 0)
            (void)::fsetxattr(to, name.constData(), value.constData(), static_cast<std::size_t>(read), 0);
    }
}

using Advance = std::function<void(qint64)>;

// Copies one regular file, hashing every byte on its way through; returns the digest of
// what was written.
Result<QByteArray> copyFileHashing(const QString& fromRoot, const QString& relative, const QString& to, const struct stat& info,
                                   unsigned char* buffer, std::size_t bufferSize, bool hashing, const Advance& advance)
{
    const QString from = join(fromRoot, relative);
    auto opened = openFileBelow(fromRoot, relative);
    if (!opened)
        return opened.error();
    FdCloser source { *opened };
    ::posix_fadvise(source.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    FdCloser target { ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600) };
    if (target.fd < 0)
        return errnoError(errno, QStringLiteral("write"), to);
    std::optional<Sha256> digest;
    if (hashing && !digest.emplace().isReady())
        return Sha256::unavailable();
    // Without a digest to take, the kernel copies page to page; where it cannot (another
    // file system on an old kernel), through the buffer.
    bool inKernel = !hashing;
    bool copiedAny = false;
    for (;;) {
        if (inKernel) {
            const ssize_t n = ::copy_file_range(source.fd, nullptr, target.fd, nullptr, 8 << 20, 0);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (!copiedAny && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                    inKernel = false;
                    continue;
                }
                return errnoError(errno, QStringLiteral("write"), to);
            }
            if (n == 0)
                break;
            copiedAny = true;
            advance(n);
            continue;
        }
        auto n = readSome(source.fd, buffer, bufferSize, from);
        if (!n)
            return n.error();
        if (*n == 0)
            break;
        if (digest)
            digest->add(buffer, *n);
        if (auto written = writeAll(target.fd, buffer, *n, to); !written)
            return written.error();
        advance(static_cast<qint64>(*n));
    }
    copyAttributes(source.fd, target.fd);
    if (::fchmod(target.fd, info.st_mode & 07777) != 0)
        return errnoError(errno, QStringLiteral("write"), to);
    const struct timespec times[2] = { info.st_atim, info.st_mtim };
    (void)::futimens(target.fd, times);
    // The copy starts on its way to the disk now, while the other files are hashed, so
    // the final flush has little left to wait for.
    (void)::sync_file_range(target.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    const int fd = target.fd;
    target.fd = -1;
    if (::close(fd) != 0)
        return errnoError(errno, QStringLiteral("write"), to);
    return digest ? digest->finish() : QByteArray();
}

// Counts the bytes copied and checked so far, from every worker, and tells `progress`.
class ProgressCounter {
public:
    ProgressCounter(const Progress& progress, qint64 start, qint64 total)
        : m_progress(progress)
        , m_done(start)
        , m_total(total)
    {
    }
    void operator()(qint64 n)
    {
        const qint64 now = m_done.fetch_add(n) + n;
        if (m_progress)
            m_progress(now, m_total);
    }

private:
    const Progress& m_progress;
    std::atomic<qint64> m_done;
    qint64 m_total;
};

// Runs `work(i)` for every i below `count` on up to four threads; the first failure stops
// the rest from taking more.
Status forEachInParallel(std::size_t count, const std::function<Status(std::size_t, unsigned char* buffer, std::size_t size)>& work)
{
    std::atomic<std::size_t> next { 0 };
    std::atomic<bool> failed { false };
    std::mutex failureLock;
    std::optional<Error> failure;
    const auto worker = [&] {
        // Small enough to stay in the core's cache between the hash and the write.
        static constexpr std::size_t kBuffer = 128 * 1024;
        const auto buffer = std::make_unique<unsigned char[]>(kBuffer);
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= count || failed.load())
                return;
            if (Status status = work(i, buffer.get(), kBuffer); !status) {
                std::lock_guard guard(failureLock);
                if (!failed.exchange(true))
                    failure = status.error();
                return;
            }
        }
    };
    const unsigned workers = static_cast<unsigned>(std::max<std::size_t>(
        1, std::min<std::size_t>({ 4, std::max(1u, std::thread::hardware_concurrency()), count })));
    std::vector<std::thread> threads;
    for (unsigned w = 1; w < workers; ++w)
        threads.emplace_back(worker);
    worker();
    for (std::thread& thread : threads)
        thread.join();
    if (failure)
        return *failure;
    return {};
}

} // namespace

Result<CopiedTree> copyTree(const QString& source, const QString& to, const SkipRule& skip, const Progress& progress,
                            CopyProof proof, Links links)
{
    // A tree of our own (the vault, the running bundle) may be reached through a link the
    // user made; the files below it are then opened from its real place.
    const QString from = links == Links::keep ? resolvedFolder(source).value_or(source) : source;
    std::vector<TreeEntry> entries;
    {
        auto opened = openRoot(from, links);
        if (!opened)
            return opened.error();
        FdCloser root { *opened };
        if (auto walked = walkTree(root.fd, from, QString(), skip, entries, 0, links); !walked)
            return walked.error();
    }
    if (::mkdir(QFile::encodeName(to).constData(), 0700) != 0 && errno != EEXIST)
        return errnoError(errno, QStringLiteral("create folder"), to);

    // Folders and links first, then the files on the workers; folders get their own modes
    // last, so a read-only one still takes its contents.
    std::vector<const TreeEntry*> files;
    CopiedTree copied;
    for (const TreeEntry& entry : entries) {
        const QString target = join(to, entry.relativePath);
        const QByteArray native = QFile::encodeName(target);
        switch (entry.info.st_mode & S_IFMT) {
        case S_IFDIR:
            if (::mkdir(native.constData(), 0700) != 0)
                return errnoError(errno, QStringLiteral("create folder"), target);
            break;
        case S_IFLNK: {
            QByteArray link(static_cast<qsizetype>(entry.info.st_size) + 1, Qt::Uninitialized);
            const QByteArray source = QFile::encodeName(join(from, entry.relativePath));
            const ssize_t length = ::readlink(source.constData(), link.data(), static_cast<std::size_t>(link.size()));
            if (length < 0 || length >= link.size())
                return errnoError(length < 0 ? errno : EIO, QStringLiteral("read"), join(from, entry.relativePath));
            link.truncate(length);
            if (::symlink(link.constData(), native.constData()) != 0)
                return errnoError(errno, QStringLiteral("write"), target);
            break;
        }
        default:
            files.push_back(&entry);
            copied.bytes += entry.info.st_size;
        }
    }
    copied.files.resize(files.size());

    // Copying is the first half of the work, reading the copy back the second.
    ProgressCounter advanced(progress, 0, 2 * copied.bytes);
    advanced(0);
    const Advance advance = [&advanced](qint64 n) { advanced(n); };
    auto status = forEachInParallel(files.size(), [&](std::size_t i, unsigned char* buffer, std::size_t size) -> Status {
        const TreeEntry& entry = *files[i];
        auto digest = copyFileHashing(from, entry.relativePath, join(to, entry.relativePath), entry.info, buffer, size,
                                      proof == CopyProof::sha256, advance);
        if (!digest)
            return digest.error();
        copied.files[i] = { entry.relativePath, static_cast<qint64>(entry.info.st_size), *digest };
        return {};
    });
    if (!status)
        return status.error();

    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        if ((entry->info.st_mode & S_IFMT) != S_IFDIR)
            continue;
        const QByteArray native = QFile::encodeName(join(to, entry->relativePath));
        ::chmod(native.constData(), entry->info.st_mode & 07777);
        const struct timespec times[2] = { entry->info.st_atim, entry->info.st_mtim };
        (void)::utimensat(AT_FDCWD, native.constData(), times, AT_SYMLINK_NOFOLLOW);
    }
    return copied;
}

namespace {

// The copy holds exactly the files copied, with the same sizes; the copied files in the
// order of the copy's listing.
Result<std::vector<const CopiedFile*>> sameListing(const QString& copy, const CopiedTree& copied, const SkipRule& skip)
{
    auto listing = listFiles(copy, skip);
    if (!listing)
        return listing.error();
    std::vector<const CopiedFile*> expected;
    expected.reserve(copied.files.size());
    for (const CopiedFile& file : copied.files)
        expected.push_back(&file);
    std::sort(expected.begin(), expected.end(), [](const CopiedFile* a, const CopiedFile* b) { return a->relativePath < b->relativePath; });
    if (listing->size() != expected.size())
        return Error::platform(QStringLiteral("The copied vault does not match the original size."));
    for (std::size_t i = 0; i < expected.size(); ++i)
        if ((*listing)[i].relativePath != expected[i]->relativePath || (*listing)[i].size != expected[i]->size)
            return Error::platform(expected[i]->relativePath + QStringLiteral(" was not copied correctly."));
    return expected;
}

// Reads up to `size` bytes, fewer only at the end of the file.
Result<std::size_t> readFully(int fd, unsigned char* buffer, std::size_t size, const QString& path)
{
    std::size_t got = 0;
    while (got < size) {
        auto n = readSome(fd, buffer + got, size - got, path);
        if (!n)
            return n.error();
        if (*n == 0)
            break;
        got += *n;
    }
    return got;
}

} // namespace

Status verifyCopy(const QString& copy, const CopiedTree& copied, const SkipRule& skip, const Progress& progress)
{
    auto expected = sameListing(copy, copied, skip);
    if (!expected)
        return expected.error();
    // Every file, read back, with the contents that went in.
    ProgressCounter advanced(progress, copied.bytes, 2 * copied.bytes);
    const Advance advance = [&advanced](qint64 n) { advanced(n); };
    return forEachInParallel(expected->size(), [&](std::size_t i, unsigned char* buffer, std::size_t size) -> Status {
        const CopiedFile& file = *(*expected)[i];
        auto digest = sha256WithBuffer(join(copy, file.relativePath), buffer, size, advance);
        if (!digest)
            return digest.error();
        if (*digest != file.sha256)
            return Error::platform(file.relativePath + QStringLiteral(" was not copied correctly."));
        return {};
    });
}

Status compareCopy(const QString& original, const QString& copy, const CopiedTree& copied, const SkipRule& skip,
                   const Progress& progress)
{
    auto expected = sameListing(copy, copied, skip);
    if (!expected)
        return expected.error();
    ProgressCounter advanced(progress, copied.bytes, 2 * copied.bytes);
    const Advance advance = [&advanced](qint64 n) { advanced(n); };
    return forEachInParallel(expected->size(), [&](std::size_t i, unsigned char* buffer, std::size_t size) -> Status {
        const CopiedFile& file = *(*expected)[i];
        const QString left = join(original, file.relativePath);
        const QString right = join(copy, file.relativePath);
        auto openedA = openFileBelow(original, file.relativePath);
        if (!openedA)
            return openedA.error();
        FdCloser a { *openedA };
        auto openedB = openFileBelow(copy, file.relativePath);
        if (!openedB)
            return openedB.error();
        FdCloser b { *openedB };
        ::posix_fadvise(a.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        ::posix_fadvise(b.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        // Half of the worker's buffer for each side.
        const std::size_t half = size / 2;
        for (;;) {
            auto gotA = readFully(a.fd, buffer, half, left);
            if (!gotA)
                return gotA.error();
            auto gotB = readFully(b.fd, buffer + half, half, right);
            if (!gotB)
                return gotB.error();
            if (*gotA != *gotB || std::memcmp(buffer, buffer + half, *gotA) != 0)
                return Error::platform(file.relativePath + QStringLiteral(" was not copied correctly."));
            if (*gotA == 0)
                return {};
            advance(static_cast<qint64>(*gotA));
        }
    });
}

Status copyWithTool(const QString& from, const QString& to)
{
    QProcess process;
    process.setProgram(QStringLiteral("cp"));
    process.setArguments({ QStringLiteral("-a"), QStringLiteral("--"), from, to });
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(-1))
        return Error::platform(process.errorString());
    process.waitForFinished(-1);
    const int status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (status != 0 || !(QFileInfo::exists(to) || QFileInfo(to).isSymLink()))
        return Error::platform(QStringLiteral("cp exited with status %1.").arg(status));
    return {};
}

namespace {

struct Connection {
    sqlite3* db = nullptr;
    ~Connection()
    {
        if (db != nullptr)
            sqlite3_close_v2(db);
    }
};

Error sqliteError(sqlite3* db, const QString& what)
{
    const QString detail = db != nullptr ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
    return Error::platform(what + QStringLiteral(": ") + detail);
}

Result<qint64> countRows(sqlite3* db)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM objects", -1, &statement, nullptr) != SQLITE_OK)
        return sqliteError(db, QStringLiteral("The database could not be read"));
    qint64 rows = -1;
    if (sqlite3_step(statement) == SQLITE_ROW)
        rows = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    if (rows < 0)
        return sqliteError(db, QStringLiteral("The database could not be read"));
    return rows;
}

Status exec(sqlite3* db, const char* sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        return sqliteError(db, QStringLiteral("The database could not be copied"));
    return {};
}

} // namespace

Result<DatabaseCopy> copyDatabase(const QString& source, const QString& destination)
{
    Connection from;
    const QByteArray nativeSource = QFile::encodeName(source);
    if (sqlite3_open_v2(nativeSource.constData(), &from.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK)
        return sqliteError(from.db, QStringLiteral("The database could not be opened"));
    sqlite3_busy_timeout(from.db, 5000);
    // One read transaction: the row count and the pages copied come from the same state.
    if (auto begun = exec(from.db, "BEGIN"); !begun)
        return begun.error();
    auto rows = countRows(from.db);
    if (!rows)
        return rows.error();

    const QByteArray nativeDestination = QFile::encodeName(destination);
    const int fd = ::open(nativeDestination.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errnoError(errno, QStringLiteral("write"), destination);
    ::close(fd);
    Connection to;
    if (sqlite3_open_v2(nativeDestination.constData(), &to.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr)
        != SQLITE_OK)
        return sqliteError(to.db, QStringLiteral("The database copy could not be created"));
    sqlite3_backup* backup = sqlite3_backup_init(to.db, "main", from.db, "main");
    if (backup == nullptr)
        return sqliteError(to.db, QStringLiteral("The database could not be copied"));
    const int stepped = sqlite3_backup_step(backup, -1);
    const int finished = sqlite3_backup_finish(backup);
    if (stepped != SQLITE_DONE || finished != SQLITE_OK)
        return sqliteError(to.db, QStringLiteral("The database could not be copied"));
    // A copy of a write-ahead-log database would keep that mode; a backup is one file.
    if (auto mode = exec(to.db, "PRAGMA journal_mode=DELETE"); !mode)
        return mode.error();
    (void)exec(from.db, "ROLLBACK");
    return DatabaseCopy { *rows };
}

Result<DatabaseSummary> checkDatabase(const QString& path, std::optional<qint64> expectedRows)
{
    DatabaseSummary summary;
    Status read = DatabaseManager::readOtherDatabase(path, [&](sqlite3* db) -> Status {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) != SQLITE_OK)
            return sqliteError(db, QStringLiteral("metadata.db could not be checked"));
        QStringList answers;
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW && answers.size() < 10)
            answers << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW)
            return sqliteError(db, QStringLiteral("metadata.db could not be checked"));
        if (answers != QStringList { QStringLiteral("ok") })
            return Error::platform(QStringLiteral("metadata.db failed its integrity check."));
        auto rows = countRows(db);
        if (!rows)
            return rows.error();
        summary.rows = *rows;
        if (sqlite3_prepare_v2(db, "SELECT object_id, size FROM objects WHERE type = 'file'", -1, &statement, nullptr) != SQLITE_OK)
            return sqliteError(db, QStringLiteral("metadata.db could not be read"));
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            summary.payloads.push_back({ text != nullptr ? QString::fromUtf8(text) : QString(), sqlite3_column_int64(statement, 1) });
        }
        sqlite3_finalize(statement);
        if (rc != SQLITE_DONE)
            return sqliteError(db, QStringLiteral("metadata.db could not be read"));
        return {};
    });
    if (!read)
        return read.error();
    if (expectedRows && summary.rows != *expectedRows)
        return Error::platform(QStringLiteral("metadata.db does not hold every item."));
    return summary;
}

Status flushFileSystem(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errnoError(errno, QStringLiteral("open"), path);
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
    return static_cast<qint64>(info.f_bavail) * static_cast<qint64>(info.f_frsize);
}

} // namespace Quillbox::BackupFiles
