/*
 * Moves a vault's sealed data from an old key to a new one and checks the result against the
 * original. A sealed file is laid out as a nonce, then ciphertext, then a tag: resealFile streams
 * it through a StreamOpener with the old key and a StreamSealer with the new key into a freshly
 * created file of the same size, and compareSealedFiles opens both files in lockstep and compares
 * the plaintext piece by piece. Item names in the SQLite `objects` table are resealed in one write
 * transaction by resealNames and checked row by row by checkNames. Callers pass the working
 * buffer: kBufferSize bytes for resealFile, twice that for compareSealedFiles; plaintext left in
 * it is wiped on every return.
 */
#include "Rekey.h"

#include "../common/FileUtil.h"
#include "../common/SecureBytes.h"
#include "../crypto/CryptoEngine.h"
#include "../crypto/StreamCipher.h"

#include <QFile>
#include <QHash>

#include <openssl/crypto.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace Quillbox::Rekey {

namespace {

Error errnoError(int error, const QString& action, const QString& path)
{
    return Error::platform(FileUtil::describeErrno(error, action, path), error);
}

// Owns one file descriptor and closes it on every return path; -1 means nothing is open.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Wipes what a file's plaintext used of the shared buffer, however the work ends.
struct Wipe {
    unsigned char* buffer;
    // Stays 0 until the file is open and its size known, so a failure before that wipes nothing.
    qint64 used = 0;
    ~Wipe() { OPENSSL_cleanse(buffer, static_cast<std::size_t>(used)); }
};

// pread at an explicit offset leaves the file position alone, so the same descriptor serves both
// the sequential pieces and the tag at the end. Short reads are continued and EINTR retried; end
// of file before `size` bytes arrive is an error.
Status readAt(int fd, unsigned char* buffer, qint64 size, qint64 offset, const QString& path)
{
    while (size > 0) {
        const ssize_t n = ::pread(fd, buffer, static_cast<std::size_t>(size), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errnoError(errno, QStringLiteral("read"), path);
        if (n == 0)
            return Error::platform(QStringLiteral("“%1” ended early.").arg(path));
        buffer += n;
        size -= n;
        offset += n;
    }
    return {};
}

// Writes at the current position, so successive calls append in order: nonce, pieces, tag. Partial
// writes are continued and EINTR retried.
Status writeAll(int fd, const unsigned char* data, qint64 size, const QString& path)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<std::size_t>(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errnoError(errno, QStringLiteral("write"), path);
        data += n;
        size -= n;
    }
    return {};
}

// A sealed payload of the vault, opened without following a link; its size is checked
// against the smallest sealed value.
Result<qint64> openSealed(const QString& path, Descriptor& file)
{
    // O_NONBLOCK keeps the open from waiting on a pipe placed at the path, and fstat on the opened
    // descriptor checks the very file that will be read.
    file.fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file.fd < 0)
        return errnoError(errno, QStringLiteral("read"), path);
    struct stat info {};
    if (::fstat(file.fd, &info) != 0)
        return errnoError(errno, QStringLiteral("read"), path);
    // Anything shorter than a nonce and a tag cannot be a sealed value.
    if (!S_ISREG(info.st_mode) || info.st_size < kNonceSize + kTagSize)
        return CryptoError::invalidData;
    ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return static_cast<qint64>(info.st_size);
}

// Runs the ciphertext of `file` through `opener` piece by piece, handing each piece of
// plaintext to `each`, then checks the tag.
Status openThrough(const Descriptor& file, qint64 size, const QString& path, StreamOpener& opener, unsigned char* buffer,
                   const std::function<Status(unsigned char*, qint64)>& each)
{
    // The ciphertext runs from just after the nonce to just before the tag. A file exactly
    // kNonceSize + kTagSize long has none: the loop does not run and only the tag is checked.
    const qint64 end = size - kTagSize;
    for (qint64 offset = kNonceSize; offset < end;) {
        // Pieces are at most one buffer long; ciphertext two and a half buffers long goes in
        // pieces of kBufferSize, kBufferSize, then the remaining half.
        const qint64 n = std::min<qint64>(kBufferSize, end - offset);
        if (auto read = readAt(file.fd, buffer, n, offset, path); !read)
            return read;
        if (auto opened = opener.update(buffer, n); !opened)
            return opened;
        if (auto done = each(buffer, n); !done)
            return done;
        offset += n;
    }
    // The tag is the last kTagSize bytes; finish() reports a failure when it does not match what
    // was opened.
    unsigned char tag[kTagSize];
    if (auto read = readAt(file.fd, tag, kTagSize, end, path); !read)
        return read;
    return opener.finish(QByteArrayView(reinterpret_cast<const char*>(tag), kTagSize));
}

// Reads the nonce from the first kNonceSize bytes and starts decrypting with it under `key`.
Result<StreamOpener> beginOpening(const Descriptor& file, const QString& path, const SymmetricKey& key)
{
    unsigned char nonce[kNonceSize];
    if (auto read = readAt(file.fd, nonce, kNonceSize, 0, path); !read)
        return read.error();
    return StreamOpener::begin(key, QByteArrayView(reinterpret_cast<const char*>(nonce), kNonceSize));
}

// sqlite3_open_v2 hands back a handle even when opening fails, so it is closed either way.
struct Database {
    sqlite3* db = nullptr;
    ~Database()
    {
        if (db != nullptr)
            sqlite3_close_v2(db);
    }
};

// A null handle means SQLite could not allocate one, so there is no error message to read.
Error sqliteError(sqlite3* db, const QString& what)
{
    return Error::platform(what + QStringLiteral(": ")
                           + (db != nullptr ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory")));
}

// id → sealed name, every row.
Result<QHash<QByteArray, QByteArray>> readNames(const QString& path)
{
    Database database;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &database.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr)
        != SQLITE_OK)
        return sqliteError(database.db, QStringLiteral("The item names could not be read"));
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(database.db, "SELECT id, name FROM objects;", -1, &raw, nullptr) != SQLITE_OK)
        return sqliteError(database.db, QStringLiteral("The item names could not be read"));
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, &sqlite3_finalize);
    QHash<QByteArray, QByteArray> names;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        // The id is read as text and the name as a blob; both are copied before the next step.
        const QByteArray id(reinterpret_cast<const char*>(sqlite3_column_text(raw, 0)), sqlite3_column_bytes(raw, 0));
        const QByteArray name(static_cast<const char*>(sqlite3_column_blob(raw, 1)), sqlite3_column_bytes(raw, 1));
        // A repeated id keeps the name of its last row.
        names.insert(id, name);
    }
    // Anything but SQLITE_DONE means the walk stopped on an error rather than at the last row.
    if (rc != SQLITE_DONE)
        return sqliteError(database.db, QStringLiteral("The item names could not be read"));
    return names;
}

} // namespace

Status resealFile(const QString& from, const QString& to, const SymmetricKey& oldKey, const SymmetricKey& newKey,
                  unsigned char* buffer)
{
    // Set up before anything is read, so the plaintext this file leaves in `buffer` is wiped
    // however the function returns.
    Wipe wipe { buffer };
    Descriptor source;
    auto size = openSealed(from, source);
    if (!size)
        return size.error();
    // The buffer is never filled beyond the file's size or kBufferSize, whichever is smaller, so
    // wiping that much covers every byte the plaintext touched.
    wipe.used = std::min<qint64>(kBufferSize, *size);
    auto opener = beginOpening(source, from, oldKey);
    if (!opener)
        return opener.error();
    auto sealer = StreamSealer::begin(newKey);
    if (!sealer)
        return sealer.error();
    Descriptor target;
    // O_EXCL makes the open fail when anything, a link included, already has the name, so no
    // existing file is written into.
    target.fd = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (target.fd < 0)
        return errnoError(errno, QStringLiteral("write"), to);
    // The new nonce goes first, keeping the original's layout, so the new file comes out the same
    // size as its source.
    const QByteArrayView nonce = sealer->nonce();
    if (auto written = writeAll(target.fd, reinterpret_cast<const unsigned char*>(nonce.data()), nonce.size(), to); !written)
        return written;
    // Each piece is decrypted in the buffer, sealed again there with the new key and written out.
    auto opened = openThrough(source, *size, from, *opener, buffer, [&](unsigned char* piece, qint64 n) -> Status {
        if (auto sealed = sealer->update(piece, n); !sealed)
            return sealed;
        return writeAll(target.fd, piece, n, to);
    });
    if (!opened)
        return opened;
    // The new tag is written only after the old one has been checked by openThrough.
    auto tag = sealer->finish();
    if (!tag)
        return tag.error();
    if (auto written = writeAll(target.fd, tag->data(), kTagSize, to); !written)
        return written;
    // Start writing back now, so the staged copy's flush does not wait for all of it.
    ::sync_file_range(target.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    return {};
}

// `buffers` holds two halves: the first carries the resealed file's pieces, the second the
// original's. Success means both tags check and every piece opens to the same bytes.
Status compareSealedFiles(const QString& original, const SymmetricKey& oldKey, const QString& resealed, const SymmetricKey& newKey,
                          unsigned char* buffers)
{
    unsigned char* const other = buffers + kBufferSize;
    Wipe wipe { buffers };
    Wipe wipeOther { other };
    Descriptor before;
    Descriptor after;
    auto beforeSize = openSealed(original, before);
    if (!beforeSize)
        return beforeSize.error();
    // Both halves are filled with pieces of equal length, so they share one wipe length.
    wipe.used = wipeOther.used = std::min<qint64>(kBufferSize, *beforeSize);
    auto afterSize = openSealed(resealed, after);
    if (!afterSize)
        return afterSize.error();
    // Resealing keeps the layout, so a difference in size already means the copy is wrong.
    if (*beforeSize != *afterSize)
        return Error::platform(QStringLiteral("“%1” does not have the size of its original.").arg(resealed));
    auto oldOpener = beginOpening(before, original, oldKey);
    if (!oldOpener)
        return oldOpener.error();
    auto newOpener = beginOpening(after, resealed, newKey);
    if (!newOpener)
        return newOpener.error();
    // The new file drives; each of its pieces is compared with the same piece of the
    // original, opened on the way.
    qint64 offset = kNonceSize;
    auto opened = openThrough(after, *afterSize, resealed, *newOpener, buffers, [&](unsigned char* piece, qint64 n) -> Status {
        // `offset` follows the original at the same position as the resealed file, starting after
        // the nonce and advancing by each piece's length; this works because the sizes were found
        // equal.
        if (auto read = readAt(before.fd, other, n, offset, original); !read)
            return read;
        if (auto same = oldOpener->update(other, n); !same)
            return same;
        offset += n;
        // Both sides are ours and already known to this process: no need for a
        // constant-time comparison.
        if (std::memcmp(piece, other, static_cast<std::size_t>(n)) != 0)
            return Error::platform(QStringLiteral("“%1” does not open to its original's contents.").arg(resealed));
        return {};
    });
    if (!opened)
        return opened;
    unsigned char tag[kTagSize];
    // The original's tag is checked last, once every piece of it has been opened.
    if (auto read = readAt(before.fd, tag, kTagSize, *beforeSize - kTagSize, original); !read)
        return read;
    return oldOpener->finish(QByteArrayView(reinterpret_cast<const char*>(tag), kTagSize));
}

// Opens with the old key and seals again with the new one, under the same associated data for
// both; only the new ciphertext is returned.
Result<QByteArray> resealValue(QByteArrayView sealed, const SymmetricKey& oldKey, const SymmetricKey& newKey,
                               std::optional<QByteArrayView> associatedData)
{
    auto plain = CryptoEngine::shared().decryptSecret(sealed, oldKey, associatedData);
    if (!plain)
        return plain.error();
    auto again = CryptoEngine::shared().encrypt(plain->view(), newKey, associatedData);
    if (!again)
        return again.error();
    return again->ciphertext;
}

bool sameValue(QByteArrayView original, const SymmetricKey& oldKey, QByteArrayView resealed, const SymmetricKey& newKey,
               std::optional<QByteArrayView> associatedData)
{
    auto before = CryptoEngine::shared().decryptSecret(original, oldKey, associatedData);
    auto after = CryptoEngine::shared().decryptSecret(resealed, newKey, associatedData);
    // False when either value fails to open; the lengths are compared before the contents.
    return before && after && before->view().size() == after->view().size()
        && constantTimeEquals(before->view(), after->view());
}

Result<qint64> resealNames(const QString& path, const SymmetricKey& oldKey, const SymmetricKey& newKey)
{
    // Every name is read first over a separate read-only connection, then written back over a
    // read-write one.
    auto names = readNames(path);
    if (!names)
        return names.error();
    Database database;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &database.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr)
        != SQLITE_OK)
        return sqliteError(database.db, QStringLiteral("The item names could not be sealed again"));
    // IMMEDIATE takes the write lock at the start. Any error below returns before COMMIT, and
    // closing the connection with the transaction still open rolls it back, so either every name
    // is resealed or none is.
    if (sqlite3_exec(database.db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) != SQLITE_OK)
        return sqliteError(database.db, QStringLiteral("The item names could not be sealed again"));
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(database.db, "UPDATE objects SET name = ?1 WHERE id = ?2;", -1, &raw, nullptr) != SQLITE_OK)
        return sqliteError(database.db, QStringLiteral("The item names could not be sealed again"));
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, &sqlite3_finalize);
    for (auto it = names->cbegin(); it != names->cend(); ++it) {
        auto resealed = resealValue(it.value(), oldKey, newKey);
        // A name that does not open with the old key stops the whole run.
        if (!resealed)
            return Error::platform(QStringLiteral("An item name could not be opened: ") + resealed.error().message());
        // The one prepared UPDATE is reset and bound again for each row.
        sqlite3_reset(raw);
        // SQLITE_TRANSIENT makes SQLite copy the bytes, since `resealed` goes away at the end of
        // this iteration.
        sqlite3_bind_blob64(raw, 1, resealed->constData(), static_cast<sqlite3_uint64>(resealed->size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(raw, 2, it.key().constData(), static_cast<int>(it.key().size()), SQLITE_TRANSIENT);
        // Each UPDATE must change exactly one row; a row gone since the read fails the run.
        if (sqlite3_step(raw) != SQLITE_DONE || sqlite3_changes(database.db) != 1)
            return sqliteError(database.db, QStringLiteral("The item names could not be sealed again"));
    }
    statement.reset();
    if (sqlite3_exec(database.db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK)
        return sqliteError(database.db, QStringLiteral("The item names could not be sealed again"));
    // The number of names resealed; an empty table gives 0 after committing an empty transaction.
    return static_cast<qint64>(names->size());
}

Status checkNames(const QString& original, const SymmetricKey& oldKey, const QString& staged, const SymmetricKey& newKey)
{
    auto before = readNames(original);
    if (!before)
        return before.error();
    auto after = readNames(staged);
    if (!after)
        return after.error();
    // Equal sizes together with every original id being found in the staged copy means both hold
    // the same set of ids.
    if (before->size() != after->size())
        return Error::platform(QStringLiteral("The staged database does not hold every item."));
    for (auto it = before->cbegin(); it != before->cend(); ++it) {
        const auto found = after->constFind(it.key());
        // Every staged name must open with the new key to the same text the original opens to with
        // the old key.
        if (found == after->cend() || !sameValue(it.value(), oldKey, found.value(), newKey))
            return Error::platform(QStringLiteral("An item name does not open to the same text with the new password."));
    }
    return {};
}

} // namespace Quillbox::Rekey
