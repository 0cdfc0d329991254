#pragma once

#include "Quillbox/Core/common/Result.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

// File work shared by deletion backups and restores: walking a tree (a folder that cannot
// be read is an error, not an empty folder), content digests, the copy tool, SQLite's
// online backup and flushing to disk.
namespace Quillbox::BackupFiles {

struct FileEntry {
    QString relativePath;
    qint64 size = 0;
};

// true: leave the entry (and, for a folder, everything in it) out.
using SkipRule = std::function<bool(const QString& relativePath, const QString& name)>;

// `folder/name`.
[[nodiscard]] QString join(const QString& folder, const QString& name);
// Something (a dangling link included) is at `path`.
[[nodiscard]] bool exists(const QString& path);
// Removes a folder with everything in it, or a file or link (never what a link points at):
// every entry is removed through the descriptor of the folder holding it, links and
// special files are unlinked, never descended, and nothing on another file system is
// entered. The first failure stops it and names the entry.
Status removeTree(const QString& path);

// Half-written face files left in the vault folder.
[[nodiscard]] bool isTransientFaceFile(const QString& name);
// What a backup leaves out of the vault folder: decrypted temporary copies, the live
// installation's own entries (and half-written copies of them), half-written face files
// and SQLite's side files (their
// contents reach the copy through the online backup).
[[nodiscard]] bool skipInVault(const QString& relativePath, const QString& name);

// What a walk makes of links and special files (pipes, sockets, devices). Never followed
// either way. `keep`: links are copied as links, special files left out (a vault or an app
// bundle of our own). `refuse`: any of them, the root included, is an error naming the
// entry (everything read from a backup).
enum class Links { keep, refuse };

// Regular files below `root`, links not followed, sorted by relative path.
[[nodiscard]] Result<std::vector<FileEntry>> listFiles(const QString& root, const SkipRule& skip, Links links = Links::keep);

// Opens `relative` below `root` for reading, one component at a time, without following a
// link anywhere below `root` (nor at `root` itself) and without blocking on a pipe: the
// descriptor of a regular file, or an error that names the entry. The caller closes it.
[[nodiscard]] Result<int> openFileBelow(const QString& root, const QString& relative);
// Reads a whole small file the same way; a larger one is refused before it is read.
[[nodiscard]] Result<QByteArray> readFileBelow(const QString& root, const QString& relative, qint64 maxSize);
// What is at `relative` below `root`, looked at without following links: a regular file,
// a real folder, or something else (link, pipe, socket, device; absent counts as nothing).
enum class EntryKind { none, file, folder, other };
[[nodiscard]] EntryKind kindBelow(const QString& root, const QString& relative);
// `path` with every link in it resolved, for a folder the user chose: links above and at a
// backup or vault folder are the user's own set-up. Absent when nothing is there.
[[nodiscard]] std::optional<QString> resolvedFolder(const QString& path);
// Total size of the regular files below `root` (for the free-space check).
[[nodiscard]] Result<qint64> treeSize(const QString& root);

// Called with the work done so far and the whole of it (bytes copied plus bytes checked),
// from whichever thread is working; it must be cheap and thread-safe.
using Progress = std::function<void(qint64 done, qint64 total)>;

struct CopiedFile {
    QString relativePath;
    qint64 size = 0;
    QByteArray sha256; // of the bytes read from the original and written to the copy
};
struct CopiedTree {
    std::vector<CopiedFile> files;
    qint64 bytes = 0;
};

// How a copyTree() copy is proved afterwards: by digests taken on the way (verifyCopy),
// or by comparing it with the original byte for byte (compareCopy).
enum class CopyProof { sha256, bytes };

// Copies the regular files, folders and links below `from` into `to` (created when
// missing; it must not hold any of them yet). With CopyProof::sha256 each original is read
// once and its SHA-256 taken on the way through; with CopyProof::bytes the kernel copies
// page to page. Modes, times and extended attributes are kept. Files go through up to four
// threads at once. `skip` leaves entries out. Progress runs over the first half of copy
// plus proof.
[[nodiscard]] Result<CopiedTree> copyTree(const QString& from, const QString& to, const SkipRule& skip,
                                          const Progress& progress = {}, CopyProof proof = CopyProof::sha256,
                                          Links links = Links::keep);
// Proves a CopyProof::sha256 copy: the copy holds exactly the files copied, with the same
// sizes, and each one read back has the digest its original had. Progress runs over the
// second half.
[[nodiscard]] Status verifyCopy(const QString& copy, const CopiedTree& copied, const SkipRule& skip,
                                const Progress& progress = {});
// Proves a copy by reading both sides: the same files and sizes, the same bytes. Files are
// opened as openFileBelow() does on both sides.
[[nodiscard]] Status compareCopy(const QString& original, const QString& copy, const CopiedTree& copied,
                                 const SkipRule& skip, const Progress& progress = {});

// `cp -a -- from to`: modes, times, links and extended attributes kept. Success only when
// the tool says so and the destination exists; otherwise "cp exited with status N.".
[[nodiscard]] Status copyWithTool(const QString& from, const QString& to);

struct DatabaseCopy {
    qint64 objectRows = 0; // rows of `objects` in the copied state of the database
};
// Copies a live SQLite database with the online backup interface, from one read
// snapshot: never a file caught mid-write, and no journal left beside the copy.
[[nodiscard]] Result<DatabaseCopy> copyDatabase(const QString& source, const QString& destination);
// One row of `objects` that names a payload.
struct PayloadRow {
    QString objectId;
    qint64 size = 0; // of the contents; the sealed payload is larger by the seal's overhead
};
struct DatabaseSummary {
    qint64 rows = 0;
    std::vector<PayloadRow> payloads;
};
// Checks a vault database that is outside input (a backup's or a staged copy) as strictly
// as the vault's own is checked when it opens; PRAGMA integrity_check must answer "ok"
// and `objects` must hold `expectedRows` rows when given. Returns the rows' count and the
// payloads the file rows name, trashed ones included.
[[nodiscard]] Result<DatabaseSummary> checkDatabase(const QString& path, std::optional<qint64> expectedRows);

// Everything written to the file system holding `path` reaches the disk.
[[nodiscard]] Status flushFileSystem(const QString& path);

// Space the owner may still use on the volume holding `path`; absent when unknown.
[[nodiscard]] std::optional<qint64> availableSpace(const QString& path);

} // namespace Quillbox::BackupFiles
