#pragma once

#include "../common/Result.h"
#include "../crypto/StreamCipher.h"
#include "../platform/FileOpener.h"
#include "FileManagerTypes.h"
#include "VaultObject.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

Q_DECLARE_METATYPE(Quillbox::VaultObject)

namespace Quillbox {

class Clock;
class DatabaseManager;
class ItemContents;
class ItemImport;
class ItemListing;
class ItemNames;
class ItemOperations;
class OpenedCopies;
class VaultIntegrity;
struct SaveBackHooks;
struct TemporaryCopy;
class VaultManager;

// The one service through which screens and the command-line tool see and change vault
// items: listings and names, import, folder operations, trash, opening, export,
// temporary copies and the integrity check.
//
// Threads: the observable properties change only on the thread that owns the service
// (the main thread). Tree operations and load() run there, synchronously. Import, export
// and opening stream their data and can run on a worker (importFiles, exportFileAsync,
// openFileAsync), reporting back on the main thread; their synchronous building blocks
// (importFile, exportFile, prepareTemporaryCopy, verifyIntegrity) may be called from any
// thread, and importFilesNow runs a whole batch on the calling thread for callers without
// an event loop.
//
// The work itself is done by units with one job each (ItemNames, ItemListing,
// ItemOperations, ItemImport, ItemContents, OpenedCopies, VaultIntegrity); the service
// holds the observable state, reloads the listing after a change and runs the work on its
// workers.
class FileManagerService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FileManagerService)
    Q_PROPERTY(QList<Quillbox::VaultObject> items READ items NOTIFY itemsChanged)
    Q_PROPERTY(QList<Quillbox::VaultObject> breadcrumb READ breadcrumb NOTIFY breadcrumbChanged)
    Q_PROPERTY(QUuid currentFolderID READ currentFolderUuid NOTIFY currentFolderIDChanged) // null at the root
    Q_PROPERTY(bool isImporting READ isImporting NOTIFY isImportingChanged)
    Q_PROPERTY(double importProgress READ importProgress NOTIFY importProgressChanged)
    Q_PROPERTY(QString lastErrorMessage READ lastErrorText NOTIFY lastErrorMessageChanged) // empty when absent

public:
    static constexpr qint64 kOverwriteLimit = FileManagerLimits::kOverwriteLimit;
    static constexpr qint64 kOverwriteChunk = FileManagerLimits::kOverwriteChunk;
    static constexpr int kBreadcrumbLimit = FileManagerLimits::kBreadcrumbLimit;
    static constexpr int kMaximumNameLength = FileManagerLimits::kMaximumNameLength;

    using Hooks = ImportHooks;

    // Over VaultManager::shared() and DatabaseManager::shared(), opening files with xdg-open.
    static FileManagerService& shared();

    // `opener` may be null: xdg-open is used.
    FileManagerService(VaultManager& vault, DatabaseManager& database, std::unique_ptr<FileOpener> opener = nullptr,
                       QObject* parent = nullptr);
    FileManagerService(VaultManager& vault, DatabaseManager& database, std::unique_ptr<FileOpener> opener, Hooks hooks,
                       QObject* parent = nullptr);
    ~FileManagerService() override;

    // The windowed application hands in its desktop-services opener.
    void setFileOpener(std::unique_ptr<FileOpener> opener);

    // ---- Observable state
    [[nodiscard]] QList<VaultObject> items() const { return m_items; }
    [[nodiscard]] QList<VaultObject> breadcrumb() const { return m_breadcrumb; }
    [[nodiscard]] std::optional<QUuid> currentFolderID() const { return m_currentFolderID; }
    [[nodiscard]] QUuid currentFolderUuid() const { return m_currentFolderID.value_or(QUuid()); }
    [[nodiscard]] bool isImporting() const { return m_isImporting; }
    [[nodiscard]] double importProgress() const { return m_importProgress; }
    [[nodiscard]] std::optional<QString> lastErrorMessage() const { return m_lastErrorMessage; }
    [[nodiscard]] QString lastErrorText() const { return m_lastErrorMessage.value_or(QString()); }
    [[nodiscard]] const Listing& currentListing() const { return m_currentListing; }

    // ---- Listings and names
    // Never fails: a database error empties `items` and lands in `lastErrorMessage`.
    void load(const Listing& listing);
    void reload() { load(m_currentListing); }
    // The readable name, "Locked item" without the master key, "Unreadable item" when the
    // sealed name does not open. Any thread.
    [[nodiscard]] QString displayName(const VaultObject& item);
    void clearLastError();
    // On lock: forgets every opened name and empties the listing (the listing kind stays).
    void clearSensitiveCaches();
    // Forgets every opened name, keeping the listing: another process renamed items.
    void forgetNames();
    // Folders first, then natural, case-insensitive order of the display names.
    void sortItems(std::vector<VaultObject>& items);

    // ---- Import
    // Starts a batch on a worker thread. `isImporting` and `importProgress` follow it on the
    // main thread (progress also moves within a large file); the listing is reloaded before
    // the future finishes. An empty list gives an empty report at once; while a batch runs,
    // a second one is refused with a cancelled future.
    // With `withFolders`, a folder among `paths` comes in with its whole tree (ItemImport::runTree).
    QFuture<ImportReport> importFiles(const QStringList& paths, const std::optional<QUuid>& parentID,
                                      bool withFolders = false);
    // The same batch on the calling thread (the owner thread): for callers without an
    // event loop. Refused (empty report) while a batch runs.
    ImportReport importFilesNow(const QStringList& paths, const std::optional<QUuid>& parentID);
    // One file: sealed payload and row on stable storage first, then the original is
    // overwritten and removed. `progress` gets the fraction of this file done. Any thread.
    [[nodiscard]] Result<ImportResult> importFile(const QString& path, const std::optional<QUuid>& parentID,
                                                  const std::function<void(double)>& progress = {});

    // ---- Folders, names, favourites, trash, deletion (owner thread)
    // The checked name (trimmed), or invalidName.
    [[nodiscard]] static Result<QString> checkName(const QString& text);
    [[nodiscard]] Result<VaultObject> createFolder(const QString& name, const std::optional<QUuid>& parentID);
    [[nodiscard]] Status rename(const VaultObject& item, const QString& newName);
    [[nodiscard]] Status toggleFavorite(const VaultObject& item);
    [[nodiscard]] Status moveToTrash(const VaultObject& item);
    [[nodiscard]] Status restore(const VaultObject& item);
    [[nodiscard]] Status deletePermanently(const VaultObject& item);
    [[nodiscard]] Status emptyTrash();
    // The item and everything below it, each once, the item first.
    [[nodiscard]] Result<std::vector<VaultObject>> collectSubtree(const VaultObject& item);
    // Puts the item (with everything below it) into the folder `parentID` (absent: the top
    // of the vault): a new parent link, nothing re-encrypted. Refused into the item itself
    // or below it, into the Trash's folders, and for an item in the Trash.
    [[nodiscard]] Status moveItem(const VaultObject& item, const std::optional<QUuid>& parentID);
    // Every item outside the Trash with the folders above it. Any thread.
    [[nodiscard]] Result<std::vector<PlacedItem>> placedItems();
    // Items anywhere outside the Trash whose name contains `text` (ignoring case), folders
    // first, then by name; worked out on a worker (names come from the cache once opened).
    QFuture<std::vector<PlacedItem>> searchAllFolders(const QString& text);

    // ---- Contents
    // The whole plaintext in memory; for small files. Any thread.
    [[nodiscard]] Result<QByteArray> decryptContents(const VaultObject& item);
    // Decrypts into a temporary file beside `destination` and renames it into place only
    // once the tag has been checked. Any thread.
    [[nodiscard]] Status exportFile(const VaultObject& item, const QString& destination);
    QFuture<Status> exportFileAsync(const VaultObject& item, const QString& destination);
    // Writes the hidden temporary copy and returns its path (recorded for clean-up). Any thread.
    [[nodiscard]] Result<QString> prepareTemporaryCopy(const VaultObject& item);
    // prepareTemporaryCopy, then the default application is asked to open the copy. When
    // the desktop reports later that it could not open it, the copy is erased at once and
    // openFailed() says so.
    [[nodiscard]] Status openFile(const VaultObject& item);
    QFuture<Status> openFileAsync(const VaultObject& item);
    // Deletes every temporary copy but those kept after a failed save, and the copies
    // folders once empty. Never fails.
    void cleanupTemporaryExports();

    // ---- Changes made to opened copies
    // Seals every copy changed since its last save into the vault, before the copies are
    // erased (lock, quit). A copy that cannot be saved is kept aside, not erased; returns
    // how many were.
    int saveChangedCopies();
    // Copies whose changes could not be saved (by this or an earlier run): their paths.
    [[nodiscard]] QStringList keptCopies() const;
    // The item name a kept copy stands for (its file name without the folder's identifier).
    [[nodiscard]] static QString keptCopyName(const QString& path);
    // Imports a kept copy as a new item at the top of the vault, then erases it.
    [[nodiscard]] Result<ImportResult> importKeptCopy(const QString& path);
    void discardKeptCopy(const QString& path);
    // Whether opened files are decrypted into memory (the session's private RAM folder)
    // rather than into the vault's `tmp` folder.
    [[nodiscard]] bool copiesInMemory() const;
    // Where copies go to stay off the disk; the session's private RAM folder by default.
    void setMemoryFolder(std::function<QString()> folder);
    [[nodiscard]] OpenedCopies& openedCopies() { return *m_openedCopies; }
    // The same for copies that a program which ended without its clean-up (killed, a power
    // cut) left behind: a copy's folder that no running process holds goes at once; loose
    // files of the older flat layout only while no other process has the vault open (its
    // folder lock can be taken exclusively), since a running program's copies may be open
    // in other applications. This process's own database connection is closed for that (it
    // opens again at its next use), and its own copies in use stay. For the command-line
    // tool. Whether the copies folders were emptied.
    bool removeLeftoverTemporaryCopies();
    [[nodiscard]] QStringList temporaryExports() const;
    // Removes hidden ".partial" payloads in `objects` that an interrupted import left
    // behind and that are older than `minimumAgeSeconds` (so a write still under way in
    // another process is never touched). Their originals were never removed. Returns how
    // many went.
    int removeAbandonedPartials(qint64 minimumAgeSeconds = 3600);
    // Removes payloads that no row names (a crash between a row's delete and its payload's
    // leaves them), once they are older than `minimumAgeSeconds`; only when the rows could
    // be read. Returns how many went.
    int removeOrphanedPayloads(qint64 minimumAgeSeconds = 3600);
    // "<UUID>-<safe display name>" for a temporary copy.
    [[nodiscard]] static QString temporaryCopyName(const QString& displayName, const QUuid& id = QUuid::createUuid());

    [[nodiscard]] VaultStorageStats storageStats();
    // Never fails; every problem is a line of `failures`. Any thread.
    [[nodiscard]] IntegrityReport verifyIntegrity();

signals:
    void itemsChanged();
    void breadcrumbChanged();
    void currentFolderIDChanged();
    void isImportingChanged();
    void importProgressChanged();
    void lastErrorMessageChanged();
    // The desktop could not open the copy of the item named `name` (its copy is gone).
    void openFailed(const QString& name, const Quillbox::Error& error);
    // The desktop has taken the copy at `path` (its opener answered).
    void copyHandedOver(const QString& path);
    // Changes made to an opened copy are in the vault now (the listing was reloaded).
    void copySaved(const QString& name);
    void copySaveFailed(const QString& name, const Quillbox::Error& error);

private:
    void askOpener(const std::shared_ptr<TemporaryCopy>& copy, const QString& name);
    // Reloads the listing after a change that succeeded.
    [[nodiscard]] Status reloadAfter(Status change);

    void setItems(QList<VaultObject> items);
    void setBreadcrumb(QList<VaultObject> breadcrumb);
    void setCurrentFolderID(std::optional<QUuid> id);
    void setIsImporting(bool importing);
    void setImportProgress(double progress);
    void setLastErrorMessage(std::optional<QString> message);

    VaultManager& m_vault;
    DatabaseManager& m_db;
    std::shared_ptr<const Clock> m_clock;

    // Owner-thread state.
    QList<VaultObject> m_items;
    QList<VaultObject> m_breadcrumb;
    std::optional<QUuid> m_currentFolderID;
    bool m_isImporting = false;
    double m_importProgress = 0;
    std::optional<QString> m_lastErrorMessage;
    Listing m_currentListing;

    // Shared with workers.
    std::unique_ptr<ItemNames> m_names;
    std::unique_ptr<ItemListing> m_listing;
    std::unique_ptr<ItemOperations> m_operations;
    std::unique_ptr<ItemImport> m_import;
    std::unique_ptr<ItemContents> m_contents;
    std::unique_ptr<VaultIntegrity> m_integrity;
    std::unique_ptr<OpenedCopies> m_openedCopies; // owner thread

    QThreadPool m_workers;
};

} // namespace Quillbox
