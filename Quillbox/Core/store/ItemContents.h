#pragma once

#include "../common/Result.h"
#include "VaultObject.h"

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Quillbox {

class DatabaseManager;
class FileOpener;
class FolderLock;
class ItemNames;
class VaultManager;

// What tells one state of a file from another without reading it: a save in place changes
// its size or times, a save by renaming a new file over it its inode.
struct FileStamp {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;

    // Of the name itself (a link is not followed); absent when nothing is there.
    [[nodiscard]] static std::optional<FileStamp> of(const QString& path);
    [[nodiscard]] static std::optional<FileStamp> ofDescriptor(int fd);
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// One decrypted copy handed to another program. It lives in a folder of its own, which
// this process holds locked while the copy is in use, so that two copies of one item
// never share a name and no other process takes the copy for a crash's leftover.
struct TemporaryCopy {
    TemporaryCopy();
    ~TemporaryCopy();
    TemporaryCopy(const TemporaryCopy&) = delete;
    TemporaryCopy& operator=(const TemporaryCopy&) = delete;

    QString path;
    QString folder;
    QUuid itemID; // the item that a change goes back into (a new one after a trash)
    std::optional<QUuid> parentID; // where it was opened from
    QString name; // its display name when it was opened
    FileStamp saved; // the copy as the vault holds it
    std::unique_ptr<FolderLock> lock;
    bool kept = false; // could not be saved at a lock: left for the user
};

// The plaintext of vault files: in memory, exported to a chosen place, or as a hidden
// temporary copy that a default application opens and that goes again at the clean-up.
// Any thread.
class ItemContents final {
public:
    // The folder for copies that keep them off the disk, empty when there is none.
    using MemoryFolder = std::function<QString()>;

    // `opener` is never null.
    ItemContents(VaultManager& vault, DatabaseManager& database, ItemNames& names, std::unique_ptr<FileOpener> opener);
    // The private RAM folder of the session by default.
    void setMemoryFolder(MemoryFolder memoryFolder);
    // Whether copies made now go to memory rather than to the vault's `tmp`.
    [[nodiscard]] bool copiesInMemory() const;
    ~ItemContents();
    ItemContents(const ItemContents&) = delete;
    ItemContents& operator=(const ItemContents&) = delete;

    // The windowed application hands in its desktop-services opener (never null).
    void setFileOpener(std::unique_ptr<FileOpener> opener);
    [[nodiscard]] FileOpener& fileOpener() { return *m_opener; }

    // The whole plaintext in memory; for small files.
    [[nodiscard]] Result<QByteArray> decryptContents(const VaultObject& item);
    // Decrypts into a temporary file beside `destination` and renames it into place only
    // once the tag has been checked.
    [[nodiscard]] Status exportFile(const VaultObject& item, const QString& destination);
    // Writes the hidden temporary copy and returns its path (recorded for clean-up).
    [[nodiscard]] Result<QString> prepareTemporaryCopy(const VaultObject& item);
    // The same, returning the record.
    [[nodiscard]] Result<std::shared_ptr<TemporaryCopy>> makeTemporaryCopy(const VaultObject& item);
    // Erases a temporary copy of this process at once (the desktop could not open it).
    void discardTemporaryCopy(const QString& path);
    // This process's copies, kept ones included.
    [[nodiscard]] std::vector<std::shared_ptr<TemporaryCopy>> copies() const;
    // A copy whose changes could not be saved into the vault: it is moved aside within its
    // place (a rename, which needs no free space) so that no clean-up erases it.
    void keep(TemporaryCopy& copy);
    // Copies kept that way, by this or an earlier process, oldest folder order; paths.
    [[nodiscard]] QStringList keptCopies() const;
    // Erases a kept copy (after it was imported, or when the user lets it go).
    void removeKeptCopy(const QString& path);
    // Deletes every temporary copy but the kept ones, and the copies folders once nothing
    // is left in them. A copy that another running process holds stays. Never fails.
    void cleanupTemporaryExports();
    // The same for copies that a program which ended without its clean-up (killed, a power
    // cut) left behind: a copy's folder that no running process holds goes at once; loose
    // files of the older flat layout only while no other process has the vault open (its
    // folder lock can be taken exclusively), since a running program's copies may be open
    // in other applications. This process's own database connection is closed for that (it
    // opens again at its next use), and its own copies in use stay. For the command-line
    // tool. Whether the copies folders were emptied.
    bool removeLeftoverTemporaryCopies();
    [[nodiscard]] QStringList temporaryExports() const;
    // "<UUID>-<safe display name>" for a temporary copy.
    [[nodiscard]] static QString temporaryCopyName(const QString& displayName, const QUuid& id = QUuid::createUuid());

private:
    struct PayloadSource;
    [[nodiscard]] Result<PayloadSource> openPayload(const VaultObject& item);
    // Where copies go now, made private; with `create` false only named.
    [[nodiscard]] Result<QString> copiesRoot(bool create) const;
    // Every place copies may be in (both when the session's RAM folder came or went).
    [[nodiscard]] QStringList copiesRoots() const;
    // Erases in `root` what no one holds: this process's unkept copies, leftovers of
    // ended processes and, with `looseFilesToo`, files of the older flat layout.
    void sweep(const QString& root, bool looseFilesToo);

    VaultManager& m_vault;
    DatabaseManager& m_db;
    ItemNames& m_names;
    std::unique_ptr<FileOpener> m_opener;
    MemoryFolder m_memoryFolder;

    mutable QMutex m_exportsLock;
    std::vector<std::shared_ptr<TemporaryCopy>> m_copies;
};

} // namespace Quillbox
