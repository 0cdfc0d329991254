/*
 * Copies a folder tree and checks the copy. copyTree walks the source and recreates folders and
 * symbolic links itself. It copies regular files on up to four threads, optionally hashing every
 * byte with SHA-256 on the way, and returns the paths, sizes and digests as a CopiedTree.
 * verifyCopy re-reads the copy against those digests, while compareCopy compares the copy byte by
 * byte with the original; both first match the copy's listing against the CopiedTree. Progress
 * runs over twice the byte total, with copying filling the first half and either check the second.
 * copyWithTool hands the whole job to cp -a.
 */
#include "BackupFiles.h"
#include "BackupFilesDetail.h"

#include "Quillbox/Core/common/FileUtil.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

// Copying a tree and proving the copy.
namespace Quillbox::BackupFiles {

using namespace detail;

namespace {

// write may take fewer bytes than asked, so the loop advances past what was written and retries
// calls interrupted by a signal.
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
    // The first call only asks how long the name list is; zero or an error means there is nothing
    // to copy.
    const ssize_t length = ::flistxattr(from, nullptr, 0);
    if (length <= 0)
        return;
    QByteArray names(length, Qt::Uninitialized);
    const ssize_t got = ::flistxattr(from, names.data(), static_cast<std::size_t>(names.size()));
    if (got <= 0)
        return;
    // The names are NUL-separated, and the list is cut to what the second call returned. The empty
    // piece after the final NUL is skipped.
    for (const QByteArray& name : names.left(got).split('\0')) {
        if (name.isEmpty())
            continue;
        const ssize_t size = ::fgetxattr(from, name.constData(), nullptr, 0);
        if (size < 0)
            continue;
        QByteArray value(size, Qt::Uninitialized);
        const ssize_t read = ::fgetxattr(from, name.constData(), value.data(), static_cast<std::size_t>(value.size()));
        // A failed set is ignored, matching the rule above that missing attribute support is no
        // failure.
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
    // O_EXCL refuses to overwrite an existing file, and O_NOFOLLOW refuses a link in the target's
    // place. Mode 0600 holds until fchmod sets the real mode once the contents are written.
    FdCloser target { ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600) };
    if (target.fd < 0)
        return errnoError(errno, QStringLiteral("write"), to);
    std::optional<Sha256> digest;
    // When the hash cannot be set up, the copy fails rather than producing an unprovable copy.
    if (hashing && !digest.emplace().isReady())
        return Sha256::unavailable();
    // Without a digest to take, the kernel copies page to page; where it cannot (another
    // file system on an old kernel), through the buffer.
    bool inKernel = !hashing;
    bool copiedAny = false;
    for (;;) {
        if (inKernel) {
            // Moves up to 8 MiB per call through the file offsets and returns 0 at the end of the
            // file.
            const ssize_t n = ::copy_file_range(source.fd, nullptr, target.fd, nullptr, 8 << 20, 0);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                // Falling back is allowed only before any bytes have moved; the same errors after
                // a partial kernel copy are reported as a write failure.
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
        // The buffered path feeds each chunk to the digest before writing it, so the digest covers
        // exactly the bytes written.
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
    // The mode is set after writing, so a read-only source mode cannot block the copy's own
    // writes.
    if (::fchmod(target.fd, info.st_mode & 07777) != 0)
        return errnoError(errno, QStringLiteral("write"), to);
    const struct timespec times[2] = { info.st_atim, info.st_mtim };
    (void)::futimens(target.fd, times);
    // The copy starts on its way to the disk now, while the other files are hashed, so
    // the final flush has little left to wait for.
    (void)::sync_file_range(target.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    // The descriptor is taken from the closer, so close's error can be returned and the descriptor
    // is not closed twice.
    const int fd = target.fd;
    target.fd = -1;
    if (::close(fd) != 0)
        return errnoError(errno, QStringLiteral("write"), to);
    // Without hashing, the digest is an empty byte array.
    return digest ? digest->finish() : QByteArray();
}

// Counts the bytes copied and checked so far, from every worker, and tells `progress`.
class ProgressCounter {
public:
    // `start` lets a check begin counting from halfway; the progress object must outlive the
    // counter.
    ProgressCounter(const Progress& progress, qint64 start, qint64 total)
        : m_progress(progress)
        , m_done(start)
        , m_total(total)
    {
    }
    void operator()(qint64 n)
    {
        // fetch_add returns the value before the add, so adding `n` gives the running total. For
        // example, 100 done plus 50 reports 150. The callback runs on whichever worker advanced.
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
    // Each worker claims the next index with fetch_add, so every index is handed out once.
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
            // After a failure, workers stop taking new indices, but work already started runs to
            // its end.
            if (i >= count || failed.load())
                return;
            if (Status status = work(i, buffer.get(), kBuffer); !status) {
                std::lock_guard guard(failureLock);
                // exchange lets only the first failing worker record its error.
                if (!failed.exchange(true))
                    failure = status.error();
                return;
            }
        }
    };
    // hardware_concurrency may return 0, hence the inner max. For example, 2 files on 8 cores
    // gives 2 workers, and 0 files gives 1 worker that returns at once.
    const unsigned workers = static_cast<unsigned>(std::max<std::size_t>(
        1, std::min<std::size_t>({ 4, std::max(1u, std::thread::hardware_concurrency()), count })));
    std::vector<std::thread> threads;
    for (unsigned w = 1; w < workers; ++w)
        threads.emplace_back(worker);
    // The calling thread is one of the workers, so only workers - 1 threads are started.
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
        // The root descriptor lives only in this scope and is closed before copying starts.
        auto opened = openRoot(from, links);
        if (!opened)
            return opened.error();
        FdCloser root { *opened };
        if (auto walked = walkTree(root.fd, from, QString(), skip, entries, 0, links); !walked)
            return walked.error();
    }
    // The top folder may already exist. Each folder below it is created with plain mkdir, which
    // fails on an existing one and needs each folder to come before its contents in `entries`.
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
            // One byte larger than the size recorded in the walk. A link target that grew since
            // then fills the buffer and is reported as EIO rather than cut short.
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
            // Anything not a folder or link is handed to the workers, and only those sizes count
            // toward the byte total.
            copied.bytes += entry.info.st_size;
        }
    }
    // Each worker writes only its own slot, so no lock is needed on the results.
    copied.files.resize(files.size());

    // Copying is the first half of the work, reading the copy back the second.
    ProgressCounter advanced(progress, 0, 2 * copied.bytes);
    // Reports zero before any worker runs, so the caller sees the total at once.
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

    // Walking backwards sets a folder's mode after its contents' modes. Its times are set after
    // its last entry is created, so later creation does not overwrite them. Errors here are
    // ignored.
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
    // The copy's listing is compared position by position, so it must come in the same path order
    // as this sort.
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
    // Loops because one read may return less than asked; a short count means the end of the file
    // was reached.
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

// Each file's fresh digest is matched against the one recorded during the copy, and copyTree
// records digests only under CopyProof::sha256.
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
        // Both files are opened through openFileBelow under their own roots.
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
            // A length difference catches one file ending early; equal lengths then need equal
            // bytes.
            if (*gotA != *gotB || std::memcmp(buffer, buffer + half, *gotA) != 0)
                return Error::platform(file.relativePath + QStringLiteral(" was not copied correctly."));
            // Both files ended at the same point with every chunk equal.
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
    // "--" keeps a path that begins with a dash from being read as an option.
    process.setArguments({ QStringLiteral("-a"), QStringLiteral("--"), from, to });
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(-1))
        return Error::platform(process.errorString());
    process.waitForFinished(-1);
    // A crash counts as status -1. Success needs exit code 0 and something at `to`, where a link
    // counts even if its target is missing.
    const int status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (status != 0 || !(QFileInfo::exists(to) || QFileInfo(to).isSymLink()))
        return Error::platform(QStringLiteral("cp exited with status %1.").arg(status));
    return {};
}

} // namespace Quillbox::BackupFiles
