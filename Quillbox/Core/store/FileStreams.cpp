/*
 * Low-level POSIX file input and output for the store. InputFile opens one regular file for
 * reading and records its device, inode, size and modification time, so callers can check that it
 * is the file they expect and that it has not changed. FileSink writes whole buffers, sending
 * large ones through a vmsplice/splice pipe and finishing with plain write() calls.
 * AtomicFileWriter creates a hidden ".partial" file beside the destination and streams into it
 * through its own FileSink. On commit() it sets the permissions, optionally syncs, and renames the
 * file over the destination; abort() or the destructor unlinks the temporary file instead, so the
 * expected order is create, write any number of times, then commit or abort.
 */
#include "FileStreams.h"

#include "../common/FileUtil.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace Quillbox {

namespace {

// The errno value is kept as the error's platform code, and the text names the action and the
// path.
Error errnoError(int error, const QString& action, const QString& path)
{
    return Error::platform(FileUtil::describeErrno(error, action, path), error);
}

// Start writing back every few MiB so the final flush does not wait for the whole file
// and dirty pages do not pile up while a large payload is written.
constexpr qint64 kWritebackStep = qint64(16) << 20;

// Pieces smaller than this are simply copied.
constexpr qsizetype kSpliceThreshold = qsizetype(64) << 10;
// Asks the kernel for a 1 MiB pipe; if F_SETPIPE_SZ is refused, the pipe keeps its default size
// and each vmsplice round simply queues less.
constexpr int kPipeSize = 1 << 20;

} // namespace

// With a umask of 022 this gives 0644; with 077 it gives 0600.
mode_t defaultFileMode()
{
    // Read, never set: setting the mask even for a moment would race with files that
    // other threads create.
    return 0666 & ~FileUtil::currentUmask();
}

// The source's descriptor becomes -1, so its destructor does not close the file that now belongs
// here.
InputFile::InputFile(InputFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_size(other.m_size)
    , m_device(other.m_device)
    , m_inode(other.m_inode)
    , m_modified(other.m_modified)
    , m_path(std::move(other.m_path))
{
}

InputFile& InputFile::operator=(InputFile&& other) noexcept
{
    // Without this guard a self-move would close the descriptor and then keep the closed number.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_size = other.m_size;
        m_device = other.m_device;
        m_inode = other.m_inode;
        m_modified = other.m_modified;
        m_path = std::move(other.m_path);
    }
    return *this;
}

InputFile::~InputFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Result<InputFile> InputFile::open(const QString& path, LastLink link)
{
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK keeps a FIFO passed by mistake from hanging the open; it is refused below.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (link == LastLink::refuse ? O_NOFOLLOW : 0));
    if (fd < 0)
        return errnoError(errno, QStringLiteral("open"), path);
    struct stat info {};
    // fstat on the opened descriptor, not stat on the path, so the checks below apply to exactly
    // the file that will be read.
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return errnoError(error, QStringLiteral("open"), path);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        // A directory reports EISDIR; a FIFO, device, socket or any other non-regular file reports
        // EINVAL.
        return errnoError(S_ISDIR(info.st_mode) ? EISDIR : EINVAL, QStringLiteral("read"), path);
    }
    // Clears O_NONBLOCK again so that later reads of the regular file block normally; a failing
    // fcntl is ignored.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    InputFile file;
    file.m_fd = fd;
    file.m_size = info.st_size;
    file.m_device = info.st_dev;
    file.m_inode = info.st_ino;
    file.m_modified = info.st_mtim;
    file.m_path = path;
    return file;
}

// Compares against the open inode, not the path: a path now naming another file is for isFile() to
// detect.
bool InputFile::unchangedSinceOpen() const
{
    struct stat info {};
    return m_fd >= 0 && ::fstat(m_fd, &info) == 0 && info.st_size == m_size && info.st_mtim.tv_sec == m_modified.tv_sec
        && info.st_mtim.tv_nsec == m_modified.tv_nsec;
}

Result<qsizetype> InputFile::read(char* buffer, qsizetype capacity)
{
    while (true) {
        // A short read is returned as it is; only EINTR is retried, and every other error ends the
        // read.
        const ssize_t n = ::read(m_fd, buffer, static_cast<size_t>(capacity));
        if (n >= 0)
            return static_cast<qsizetype>(n);
        if (errno != EINTR)
            return errnoError(errno, QStringLiteral("read"), m_path);
    }
}

FileSink::FileSink(FileSink&& other) noexcept
    : m_pipe { std::exchange(other.m_pipe[0], -1), std::exchange(other.m_pipe[1], -1) }
    , m_spliceFailed(other.m_spliceFailed)
{
}

FileSink& FileSink::operator=(FileSink&& other) noexcept
{
    if (this != &other) {
        close();
        m_pipe[0] = std::exchange(other.m_pipe[0], -1);
        m_pipe[1] = std::exchange(other.m_pipe[1], -1);
        m_spliceFailed = other.m_spliceFailed;
    }
    return *this;
}

FileSink::~FileSink()
{
    close();
}

// Sets both ends to -1, so calling it again is harmless. m_spliceFailed is left as it is, so after
// a failure plain writes stay in use.
void FileSink::close()
{
    for (int& fd : m_pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

// A 100 KiB buffer is at least 64 KiB, so it is spliced first; if 40 KiB got through, the
// remaining 60 KiB go through the write() loop below. Smaller buffers, and all buffers after a
// splice failure, use write() alone.
Status FileSink::write(int fd, const char* data, qsizetype size, const QString& path)
{
    if (size >= kSpliceThreshold && !m_spliceFailed) {
        const qsizetype spliced = writeSpliced(fd, data, size);
        data += spliced;
        size -= spliced;
    }
    while (size > 0) {
        // write() may accept fewer bytes than asked, so the loop advances by n and tries the rest.
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errnoError(errno, QStringLiteral("write"), path);
        }
        data += n;
        size -= n;
    }
    return {};
}

qsizetype FileSink::writeSpliced(int fd, const char* data, qsizetype size)
{
    // The pipe is created on the first large write. If pipe2 fails, splicing is disabled for good
    // and 0 is returned, so the caller writes everything itself.
    if (m_pipe[0] < 0) {
        if (::pipe2(m_pipe, O_CLOEXEC) != 0) {
            m_pipe[0] = m_pipe[1] = -1;
            m_spliceFailed = true;
            return 0;
        }
        (void)::fcntl(m_pipe[1], F_SETPIPE_SZ, kPipeSize);
    }
    qsizetype done = 0;
    while (done < size) {
        // The pipe only refers to the caller's pages; splice copies them into the file
        // before it returns, and the pipe is drained before the buffer is handed back.
        iovec piece { const_cast<char*>(data + done), static_cast<size_t>(size - done) };
        // vmsplice may queue only as much as the pipe holds; the outer loop queues the rest in
        // later rounds.
        const ssize_t queued = ::vmsplice(m_pipe[1], &piece, 1, 0);
        if (queued < 0 && errno == EINTR)
            continue;
        if (queued <= 0)
            break;
        ssize_t left = queued;
        while (left > 0) {
            // Null offsets make splice write at the file's current position, in the same order
            // plain writes would.
            const ssize_t moved = ::splice(m_pipe[0], nullptr, fd, nullptr, static_cast<size_t>(left), 0);
            if (moved < 0 && errno == EINTR)
                continue;
            if (moved <= 0) {
                // What is still queued goes with the pipe; the caller writes it again from
                // the buffer, and reports the error if it persists.
                close();
                m_spliceFailed = true;
                return done;
            }
            left -= moved;
            done += moved;
        }
    }
    // Any shortfall, including a vmsplice that queued nothing, closes the pipe and disables
    // splicing.
    if (done < size) {
        close();
        m_spliceFailed = true;
    }
    return done;
}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_sink(std::move(other.m_sink))
    , m_destination(std::move(other.m_destination))
    , m_temporary(std::move(other.m_temporary))
    , m_written(other.m_written)
    , m_flushedUpTo(other.m_flushedUpTo)
{
}

AtomicFileWriter& AtomicFileWriter::operator=(AtomicFileWriter&& other) noexcept
{
    if (this != &other) {
        // The file this writer currently holds is closed and its temporary file removed before the
        // other writer's state is taken over.
        abort();
        m_fd = std::exchange(other.m_fd, -1);
        m_sink = std::move(other.m_sink);
        m_destination = std::move(other.m_destination);
        m_temporary = std::move(other.m_temporary);
        m_written = other.m_written;
        m_flushedUpTo = other.m_flushedUpTo;
    }
    return *this;
}

AtomicFileWriter::~AtomicFileWriter()
{
    abort();
}

// The temporary file lives in the destination's own folder, so the final rename stays within one
// file system.
Result<AtomicFileWriter> AtomicFileWriter::create(const QString& destination, mode_t permissions)
{
    const QFileInfo info(destination);
    AtomicFileWriter writer;
    writer.m_destination = info.absoluteFilePath();
    // Not derived from the destination's name, which may already use the whole name length.
    writer.m_temporary = info.absolutePath() + QStringLiteral("/.") + QUuid::createUuid().toString(QUuid::WithoutBraces)
        + QStringLiteral(".partial");
    const QByteArray native = QFile::encodeName(writer.m_temporary);
    // O_EXCL and O_NOFOLLOW make the call fail rather than open an existing file or a link at that
    // name.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, permissions);
    if (fd < 0)
        return errnoError(errno, QStringLiteral("write"), destination);
    writer.m_fd = fd;
    // The mode passed to open() is reduced by the umask. For example, 0644 under a umask of 027
    // would become 0640, so fchmod applies the requested bits exactly.
    if (::fchmod(fd, permissions) != 0) {
        const int error = errno;
        writer.abort();
        return errnoError(error, QStringLiteral("write"), destination);
    }
    return writer;
}

Status AtomicFileWriter::write(const char* data, qsizetype size)
{
    // After commit() or abort() the descriptor is -1, so any later write reports EBADF.
    if (m_fd < 0)
        return errnoError(EBADF, QStringLiteral("write"), m_destination);
    // On a failed write, m_written does not advance. The temporary file stays until abort() or the
    // destructor removes it.
    if (auto written = m_sink.write(m_fd, data, size, m_destination); !written)
        return written;
    m_written += size;
    // Written in 1 MiB pieces, the 16th piece reaches 16 MiB since the last start. sync_file_range
    // then starts write-back of that range without waiting, and its result is ignored.
    if (m_written - m_flushedUpTo >= kWritebackStep) {
        (void)::sync_file_range(m_fd, m_flushedUpTo, m_written - m_flushedUpTo, SYNC_FILE_RANGE_WRITE);
        m_flushedUpTo = m_written;
    }
    return {};
}

Status AtomicFileWriter::commit(mode_t permissions, Flush flush)
{
    if (m_fd < 0)
        return errnoError(EBADF, QStringLiteral("write"), m_destination);
    // Every failure before the close closes the file and unlinks the temporary file, and the error
    // names the destination rather than the hidden name.
    auto fail = [this](int error, const char* action) {
        abort();
        return Status(errnoError(error, QLatin1StringView(action), m_destination));
    };
    // No more writes follow, so the pipe is released before syncing.
    m_sink.close();
    if (::fchmod(m_fd, permissions) != 0)
        return fail(errno, "write");
    // Data reaches stable storage before the rename, so the destination name never points at
    // contents that a crash could lose.
    if (flush == Flush::now && ::fsync(m_fd) != 0)
        return fail(errno, "write");
    // The caller's flush then finds the pages already on their way.
    if (flush == Flush::byCaller && m_written > m_flushedUpTo)
        (void)::sync_file_range(m_fd, m_flushedUpTo, 0, SYNC_FILE_RANGE_WRITE);
    // The descriptor is taken out first so that no later abort() closes it a second time; close()
    // can still report an I/O error.
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(QFile::encodeName(m_temporary).constData());
        m_temporary.clear();
        return errnoError(error, QStringLiteral("write"), m_destination);
    }
    // Within one folder, rename replaces the destination in a single step: readers see either the
    // old file or the complete new one.
    if (::rename(QFile::encodeName(m_temporary).constData(), QFile::encodeName(m_destination).constData()) != 0) {
        const int error = errno;
        ::unlink(QFile::encodeName(m_temporary).constData());
        m_temporary.clear();
        return errnoError(error, QStringLiteral("replace"), m_destination);
    }
    // Once renamed, the file is the destination, so the name is forgotten and the destructor's
    // abort() does not unlink it.
    m_temporary.clear();
    if (flush == Flush::byCaller)
        return {};
    // Syncing the folder makes the rename itself durable, not only the file's data.
    return FileUtil::syncDirectory(QFileInfo(m_destination).absolutePath());
}

// Safe to call repeatedly. After a successful commit, both the descriptor and the temporary name
// are already cleared, so it does nothing.
void AtomicFileWriter::abort()
{
    m_sink.close();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temporary.isEmpty()) {
        ::unlink(QFile::encodeName(m_temporary).constData());
        m_temporary.clear();
    }
}

} // namespace Quillbox
