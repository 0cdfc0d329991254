#pragma once

#include "../common/Result.h"
#include "../common/SymmetricKey.h"
#include "../crypto/StreamCipher.h"

#include <QString>
#include <QStringList>

#include <ctime>
#include <vector>
#include <sys/types.h>

namespace Quillbox {

// A file descriptor opened for reading, closed on destruction.
class InputFile final {
public:
    InputFile() = default;
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // What a symbolic link as the last component of the path means: the user's own choice
    // of a file to import, or something planted among the vault's own files.
    enum class LastLink { follow, refuse };

    // Opens a regular file; a folder or device is refused with EISDIR / EINVAL in the error
    // code, a link at the end of the path with ELOOP when asked to.
    [[nodiscard]] static Result<InputFile> open(const QString& path, LastLink link = LastLink::follow);

    [[nodiscard]] int fd() const { return m_fd; }
    [[nodiscard]] qint64 size() const { return m_size; }
    // Whether the file still has the size and modification time it had when opened.
    [[nodiscard]] bool unchangedSinceOpen() const;
    // Whether a file found by its device and inode numbers is this very file.
    [[nodiscard]] bool isFile(dev_t device, ino_t inode) const { return m_fd >= 0 && device == m_device && inode == m_inode; }
    // Reads up to `capacity` bytes, retrying interrupted calls; 0 at the end.
    [[nodiscard]] Result<qsizetype> read(char* buffer, qsizetype capacity);

private:
    int m_fd = -1;
    qint64 m_size = 0;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    timespec m_modified {};
    QString m_path;
};

// Writes whole buffers to file descriptors. Large ones go through a pipe (vmsplice, then
// splice into the file): the kernel fills the page cache from its own mapping of the
// buffer, which on virtual machines is several times faster than copying from user memory
// into freshly allocated pages. Where a file system refuses splicing, plain writes take
// over for good.
class FileSink final {
public:
    FileSink() = default;
    FileSink(FileSink&& other) noexcept;
    FileSink& operator=(FileSink&& other) noexcept;
    ~FileSink();
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    // Writes all `size` bytes at the descriptor's position; the platform's error, naming
    // `path`, otherwise.
    [[nodiscard]] Status write(int fd, const char* data, qsizetype size, const QString& path);
    // Drops the pipe (also done by the destructor).
    void close();

private:
    // Returns how many bytes went in before the pipe gave up (it is then closed).
    qsizetype writeSpliced(int fd, const char* data, qsizetype size);

    int m_pipe[2] = { -1, -1 };
    bool m_spliceFailed = false;
};

// Writes a file under a temporary name in its destination's folder and renames it into
// place on commit(), so the destination holds either its old contents or the complete new
// ones — never a part. Without commit() the temporary file is removed.
class AtomicFileWriter final {
public:
    AtomicFileWriter(AtomicFileWriter&& other) noexcept;
    AtomicFileWriter& operator=(AtomicFileWriter&& other) noexcept;
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // The temporary file is created with `permissions` (0600 for anything readable).
    [[nodiscard]] static Result<AtomicFileWriter> create(const QString& destination, mode_t permissions = 0600);

    [[nodiscard]] Status write(const char* data, qsizetype size);
    // When the new file reaches stable storage: before commit() returns, or later, when the
    // caller flushes the whole file system (syncfs) once for many files, as a batch does.
    enum class Flush { now, byCaller };
    // Sets `permissions` and renames over the destination. With Flush::now the data is on
    // stable storage before the rename and the folder entry after it; with Flush::byCaller
    // the write-back of the rest is only started, and nothing may rely on the file until
    // the caller's flush has succeeded.
    [[nodiscard]] Status commit(mode_t permissions, Flush flush = Flush::now);
    // Closes and removes the temporary file (also done by the destructor).
    void abort();

    [[nodiscard]] const QString& temporaryPath() const { return m_temporary; }

private:
    AtomicFileWriter() = default;
    int m_fd = -1;
    FileSink m_sink;
    QString m_destination;
    QString m_temporary;
    qint64 m_written = 0;
    qint64 m_flushedUpTo = 0;
};

// Checks the tag of the sealed file behind `file`: decrypts it piece by piece into a
// scratch buffer that is wiped afterwards, so no plaintext leaves. Returns the plaintext
// size; the crypto engine's invalidData or decryptionFailed when the value is damaged,
// `readError` when the file cannot be read.
[[nodiscard]] Result<qint64> authenticateSealedFile(const InputFile& file, const SymmetricKey& key, const Error& readError);

// The same check for many files, each file whole on one of two threads (one with a single
// file or a single processor). Entry i is the outcome for paths[i]; an empty path, or one
// that cannot be opened (a link among them too: these are the vault's own files), gets
// `readError`.
[[nodiscard]] std::vector<Status> authenticateSealedFiles(const QStringList& paths, const SymmetricKey& key, const Error& readError);

// Seals what `source` holds, from its current position to its end, handing the sealed
// value (nonce, ciphertext, tag) to `write` in order. Reading and encrypting run on this
// thread while a helper thread writes the previous piece. Returns the plaintext size;
// `readError` when the source cannot be read, `write`'s errors unchanged.
[[nodiscard]] Result<qint64> sealFile(InputFile& source, const StreamCipher::Writer& write, const SymmetricKey& key,
                                      const Error& readError, const StreamCipher::Progress& progress = {});

// Opens the sealed file behind `payload`, handing plaintext to `write` in order, with the
// same overlap. What `write` receives is authenticated only when this succeeds: callers
// keep it out of reach until then. invalidData or decryptionFailed for a damaged value,
// `readError` when the file cannot be read, `write`'s errors unchanged.
[[nodiscard]] Result<qint64> openSealedFile(const InputFile& payload, const StreamCipher::Writer& write, const SymmetricKey& key,
                                            const Error& readError);

// The process's file-creation mask, for files that should get the usual permissions.
[[nodiscard]] mode_t defaultFileMode();

} // namespace Quillbox
