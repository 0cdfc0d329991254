/*
 * Gives the UI one object for the vault's file tree: it holds the observable state (items,
 * breadcrumb, current folder, import flags, last error) on its owner thread and hands each piece
 * of work to helpers built in its constructor, which share the name cache, database and clock.
 * Successful changes reload the listing. Imports, searches, exports and opens run on the m_workers
 * pool; imports, exports and opens post their results back to the owner thread with queued
 * invokeMethod before finishing their promises, while a search finishes its promise on the worker.
 * Opened temporary copies are watched so that saves come back into the vault and trigger a reload.
 */
#include "FileManagerService.h"

#include "../common/Clock.h"
#include "../crypto/CryptoEngine.h"
#include "../platform/FileOpener.h"
#include "../vault/VaultManager.h"
#include "DatabaseManager.h"
#include "ItemContents.h"
#include "ItemImport.h"
#include "ItemListing.h"
#include "ItemNames.h"
#include "ItemOperations.h"
#include "OpenedCopies.h"
#include "VaultIntegrity.h"

#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QPromise>
#include <QThread>

#include <algorithm>
#include <utility>

namespace Quillbox {

namespace {

bool onOwnerThread(const QObject* object)
{
    return QThread::currentThread() == object->thread();
}

} // namespace

FileManagerService& FileManagerService::shared()
{
    // Built on first use from the shared vault and database, with no opener and so the default
    // one.
    static FileManagerService instance(VaultManager::shared(), DatabaseManager::shared());
    return instance;
}

FileManagerService::FileManagerService(VaultManager& vault, DatabaseManager& database, std::unique_ptr<FileOpener> opener,
                                       QObject* parent)
    : FileManagerService(vault, database, std::move(opener), Hooks {}, parent)
{
}

// Each helper takes references to helpers made before it in this list (names, then operations and
// contents), so those must already exist when it is built.
FileManagerService::FileManagerService(VaultManager& vault, DatabaseManager& database, std::unique_ptr<FileOpener> opener,
                                       Hooks hooks, QObject* parent)
    : QObject(parent)
    , m_vault(vault)
    , m_db(database)
    , m_clock(systemClock())
    , m_names(std::make_unique<ItemNames>(vault, CryptoEngine::shared()))
    , m_listing(std::make_unique<ItemListing>(database, *m_names))
    , m_operations(std::make_unique<ItemOperations>(vault, database, *m_names, *m_clock))
    , m_import(std::make_unique<ItemImport>(vault, database, *m_names, *m_operations, CryptoEngine::shared(), *m_clock,
                                            std::move(hooks)))
    , m_contents(std::make_unique<ItemContents>(vault, database, *m_names,
                                                opener ? std::move(opener) : std::make_unique<XdgFileOpener>()))
    , m_integrity(std::make_unique<VaultIntegrity>(vault, database, *m_names, *m_clock))
    , m_openedCopies(std::make_unique<OpenedCopies>(vault, database, *m_names, *m_operations, *m_contents, *m_clock))
{
    const auto afterSave = [this] {
        // The list and the detail column show the new size and date.
        if (m_vault.isUnlocked())
            reload();
    };
    // The listing is reloaded before copySaved is re-emitted, so listeners already see the new
    // size and date.
    connect(m_openedCopies.get(), &OpenedCopies::copySaved, this, [this, afterSave](const QString& name) {
        afterSave();
        emit copySaved(name);
    });
    // Save failures are passed on unchanged.
    connect(m_openedCopies.get(), &OpenedCopies::copySaveFailed, this, &FileManagerService::copySaveFailed);
    // One worker: batches are serial anyway, and exports behind an import simply queue.
    m_workers.setMaxThreadCount(2);
}

FileManagerService::~FileManagerService()
{
    // Pool tasks capture this, so all of them must end before the helpers they use are destroyed.
    m_workers.waitForDone();
}

void FileManagerService::setFileOpener(std::unique_ptr<FileOpener> opener)
{
    // A null opener falls back to the default, as in the constructor.
    m_contents->setFileOpener(opener ? std::move(opener) : std::make_unique<XdgFileOpener>());
}

// ---------------------------------------------------------------- observable state

void FileManagerService::setItems(QList<VaultObject> items)
{
    // State changes only on the owner thread; workers reach these setters through queued
    // invokeMethod.
    Q_ASSERT(onOwnerThread(this));
    m_items = std::move(items);
    emit itemsChanged();
}

void FileManagerService::setBreadcrumb(QList<VaultObject> breadcrumb)
{
    Q_ASSERT(onOwnerThread(this));
    // This and the setters below emit only on a real change; setItems always emits.
    if (breadcrumb == m_breadcrumb)
        return;
    m_breadcrumb = std::move(breadcrumb);
    emit breadcrumbChanged();
}

void FileManagerService::setCurrentFolderID(std::optional<QUuid> id)
{
    Q_ASSERT(onOwnerThread(this));
    if (id == m_currentFolderID)
        return;
    m_currentFolderID = id;
    emit currentFolderIDChanged();
}

void FileManagerService::setIsImporting(bool importing)
{
    Q_ASSERT(onOwnerThread(this));
    if (importing == m_isImporting)
        return;
    m_isImporting = importing;
    emit isImportingChanged();
}

void FileManagerService::setImportProgress(double progress)
{
    Q_ASSERT(onOwnerThread(this));
    if (progress == m_importProgress)
        return;
    m_importProgress = progress;
    emit importProgressChanged();
}

void FileManagerService::setLastErrorMessage(std::optional<QString> message)
{
    Q_ASSERT(onOwnerThread(this));
    if (message == m_lastErrorMessage)
        return;
    m_lastErrorMessage = std::move(message);
    emit lastErrorMessageChanged();
}

void FileManagerService::clearLastError()
{
    setLastErrorMessage(std::nullopt);
}

// ---------------------------------------------------------------- names

QString FileManagerService::displayName(const VaultObject& item)
{
    return m_names->displayName(item);
}

Result<QString> FileManagerService::checkName(const QString& text)
{
    return ItemNames::checkName(text);
}

void FileManagerService::forgetNames()
{
    m_names->forgetNames();
}

void FileManagerService::clearSensitiveCaches()
{
    // Drops cached names and the visible listing so nothing decrypted stays shown.
    m_names->clear();
    setItems({});
    setBreadcrumb({});
    setCurrentFolderID(std::nullopt);
}

// ---------------------------------------------------------------- listings

void FileManagerService::sortItems(std::vector<VaultObject>& items)
{
    m_names->sortItems(items);
}

void FileManagerService::load(const Listing& listing)
{
    Q_ASSERT(onOwnerThread(this));
    // The listing is remembered in m_currentListing and any earlier error is cleared before the
    // read.
    m_currentListing = listing;
    setLastErrorMessage(std::nullopt);

    ItemListing::Read read = m_listing->read(listing);
    // Folder and breadcrumb are applied even when the rows fail; the breadcrumb changes only when
    // the read returns one.
    setCurrentFolderID(read.folderID);
    if (read.breadcrumb)
        setBreadcrumb(std::move(*read.breadcrumb));
    // A failed read shows an empty list with the error's message.
    if (!read.rows) {
        setItems({});
        setLastErrorMessage(read.rows.error().message());
        return;
    }
    setItems(QList<VaultObject>(std::make_move_iterator(read.rows->begin()), std::make_move_iterator(read.rows->end())));
}

// ---------------------------------------------------------------- import

Result<ImportResult> FileManagerService::importFile(const QString& path, const std::optional<QUuid>& parentID,
                                                    const std::function<void(double)>& progress)
{
    return m_import->importFile(path, parentID, progress);
}

ImportReport FileManagerService::importFilesNow(const QStringList& paths, const std::optional<QUuid>& parentID)
{
    Q_ASSERT(onOwnerThread(this));
    // An empty list, or an import already running, returns an empty report and changes no state.
    if (paths.isEmpty() || m_isImporting)
        return {};
    setIsImporting(true);
    setImportProgress(0);
    // Runs on the calling thread, so progress is set directly; the file-done flag is not needed
    // here.
    ImportReport report = m_import->runBatch(paths, parentID, [this](double progress, bool) { setImportProgress(progress); });
    // The listing is reloaded before the importing flag drops.
    reload();
    setIsImporting(false);
    setImportProgress(0);
    return report;
}

QFuture<ImportReport> FileManagerService::importFiles(const QStringList& paths, const std::optional<QUuid>& parentID,
                                                      bool withFolders)
{
    Q_ASSERT(onOwnerThread(this));
    if (paths.isEmpty())
        return QtFuture::makeReadyFuture(ImportReport());
    if (m_isImporting)
        return {};
    setIsImporting(true);
    setImportProgress(0);

    // Shared so the worker task and the queued completion can both reach the promise.
    auto promise = std::make_shared<QPromise<ImportReport>>();
    QFuture<ImportReport> future = promise->future();
    promise->start();
    m_workers.start([this, promise, paths, parentID, withFolders] {
        // Progress is posted to the owner thread, thinned out so a large file does not flood
        // the event queue; the value after each file is always posted.
        double posted = 0;
        // posted lives on the worker's stack, which is sound because publish is only called while
        // runTree or runBatch runs.
        auto publish = [this, &posted](double progress, bool fileDone) {
            // Steps under 0.002 are dropped: with 0.100 posted, 0.1015 is skipped and 0.1025 is
            // posted; a finished file is always posted.
            if (!fileDone && progress - posted < 0.002)
                return;
            posted = progress;
            QMetaObject::invokeMethod(this, [this, progress] {
                // A post that arrives once the importing flag is down leaves the progress at 0.
                if (m_isImporting)
                    setImportProgress(progress);
            }, Qt::QueuedConnection);
        };
        // withFolders chooses the tree import, which follows folders, over the flat batch.
        ImportReport report = withFolders ? m_import->runTree(paths, parentID, publish)
                                          : m_import->runBatch(paths, parentID, publish);
        QMetaObject::invokeMethod(this, [this, promise, report = std::move(report)] {
            if (m_vault.isUnlocked())
                reload(); // after a lock the listing stays empty until the next unlock
            setIsImporting(false);
            setImportProgress(0);
            // The promise is fulfilled only after the state is reset, so a caller continuing from
            // it sees importing off.
            promise->addResult(report);
            promise->finish();
        }, Qt::QueuedConnection);
    });
    return future;
}

// ---------------------------------------------------------------- tree operations

Status FileManagerService::reloadAfter(Status change)
{
    // Reloads only on success and hands back the status as given.
    if (change)
        reload();
    return change;
}

Result<VaultObject> FileManagerService::createFolder(const QString& name, const std::optional<QUuid>& parentID)
{
    auto folder = m_operations->createFolder(name, parentID);
    // Only a created folder triggers a reload.
    if (folder)
        reload();
    return folder;
}

Status FileManagerService::rename(const VaultObject& item, const QString& newName)
{
    return reloadAfter(m_operations->rename(item, newName));
}

Status FileManagerService::toggleFavorite(const VaultObject& item)
{
    return reloadAfter(m_operations->toggleFavorite(item));
}

Status FileManagerService::moveToTrash(const VaultObject& item)
{
    return reloadAfter(m_operations->moveToTrash(item));
}

Status FileManagerService::restore(const VaultObject& item)
{
    return reloadAfter(m_operations->restore(item));
}

Status FileManagerService::deletePermanently(const VaultObject& item)
{
    return reloadAfter(m_operations->deletePermanently(item));
}

Status FileManagerService::emptyTrash()
{
    auto emptied = m_operations->emptyTrash();
    // A failure is returned as is; the count of removed items decides the reload, so an already
    // empty trash does not reload.
    if (!emptied)
        return emptied.error();
    if (*emptied > 0)
        reload();
    return {};
}

Result<std::vector<VaultObject>> FileManagerService::collectSubtree(const VaultObject& item)
{
    return m_operations->collectSubtree(item);
}

Status FileManagerService::moveItem(const VaultObject& item, const std::optional<QUuid>& parentID)
{
    return reloadAfter(m_operations->move(item, parentID));
}

Result<std::vector<PlacedItem>> FileManagerService::placedItems()
{
    return m_listing->placedItems();
}

QFuture<std::vector<PlacedItem>> FileManagerService::searchAllFolders(const QString& text)
{
    auto promise = std::make_shared<QPromise<std::vector<PlacedItem>>>();
    QFuture<std::vector<PlacedItem>> future = promise->future();
    promise->start();
    m_workers.start([this, promise, text] {
        std::vector<PlacedItem> hits;
        // Matching uses the decrypted display name, ignoring case.
        const auto matches = [this, &text](const VaultObject& item) {
            return m_names->displayName(item).contains(text, Qt::CaseInsensitive);
        };
        if (auto placed = m_listing->placedItems(matches)) {
            hits = std::move(*placed);
            std::vector<VaultObject> order;
            order.reserve(hits.size());
            for (const PlacedItem& hit : hits)
                order.push_back(hit.item);
            m_names->sortItems(order);
            // The sort order comes from m_names: each id's position in the sorted copy ranks the
            // hits, e.g. sorted ids B, A, C give A rank 1, so A follows B.
            QHash<QUuid, qsizetype> rank;
            for (qsizetype i = 0; i < qsizetype(order.size()); ++i)
                rank.insert(order[std::size_t(i)].id, i);
            std::sort(hits.begin(), hits.end(),
                      [&rank](const PlacedItem& a, const PlacedItem& b) { return rank.value(a.item.id) < rank.value(b.item.id); });
        }
        // If the listing read fails, the future yields an empty list; this promise finishes on the
        // worker thread.
        promise->addResult(std::move(hits));
        promise->finish();
    });
    return future;
}

// ---------------------------------------------------------------- contents

Result<QByteArray> FileManagerService::decryptContents(const VaultObject& item)
{
    return m_contents->decryptContents(item);
}

Status FileManagerService::exportFile(const VaultObject& item, const QString& destination)
{
    return m_contents->exportFile(item, destination);
}

QString FileManagerService::temporaryCopyName(const QString& displayName, const QUuid& id)
{
    return ItemContents::temporaryCopyName(displayName, id);
}

Result<QString> FileManagerService::prepareTemporaryCopy(const VaultObject& item)
{
    return m_contents->prepareTemporaryCopy(item);
}

Status FileManagerService::openFile(const VaultObject& item)
{
    // The copy is written synchronously on the calling thread before the opener is asked.
    auto copy = m_contents->makeTemporaryCopy(item);
    if (!copy)
        return copy.error();
    askOpener(*copy, displayName(item));
    return {};
}

void FileManagerService::askOpener(const std::shared_ptr<TemporaryCopy>& copy, const QString& name)
{
    // Followed from now on: what the program saves comes back into the vault.
    m_openedCopies->watch(copy);
    // The opener may answer after the service is gone; the QPointer turns that answer into a
    // no-op.
    const QPointer<FileManagerService> self(this);
    const QString path = copy->path;
    m_contents->fileOpener().openWithDefaultApplication(path, [self, path, name](Status outcome) {
        if (!self)
            return;
        if (outcome) {
            emit self->copyHandedOver(path);
            return;
        }
        // Nothing has the copy: it goes now rather than at the next lock.
        self->m_contents->discardTemporaryCopy(path);
        emit self->openFailed(name, outcome.error());
    });
}

QStringList FileManagerService::temporaryExports() const
{
    return m_contents->temporaryExports();
}

void FileManagerService::cleanupTemporaryExports()
{
    // Watching stops before the copies it follows are removed.
    m_openedCopies->stopWatching();
    m_contents->cleanupTemporaryExports();
}

int FileManagerService::saveChangedCopies()
{
    return m_openedCopies->saveChangedCopies();
}

QStringList FileManagerService::keptCopies() const
{
    return m_contents->keptCopies();
}

Result<ImportResult> FileManagerService::importKeptCopy(const QString& path)
{
    // Only paths listed among the kept copies are accepted; anything else reports fileNotFound.
    if (!keptCopies().contains(path))
        return FileManagerError::fileNotFound;
    // Kept copies are imported at the top level; on failure the copy stays in place.
    auto imported = m_import->importFile(path, std::nullopt);
    if (!imported)
        return imported;
    m_contents->removeKeptCopy(path);
    // The copy's name carries its folder's identifier in front: the item gets back the name
    // it had.
    const QString name = keptCopyName(path);
    // If the rename fails the item keeps the file's name; after a rename the row is fetched again
    // so the returned object holds the new name, and a failed fetch leaves the object as imported.
    if (name != QFileInfo(path).fileName() && m_operations->rename(imported->object, name)) {
        if (auto row = m_db.fetchObject(imported->object.id); row && row->has_value())
            imported->object = **row;
    }
    reload();
    return imported;
}

QString FileManagerService::keptCopyName(const QString& path)
{
    const QString fileName = QFileInfo(path).fileName();
    // "unsaved-<UUID>/<UUID>-<name>"
    const QString folder = QFileInfo(QFileInfo(path).absolutePath()).fileName();
    // section(…, 1) keeps everything after the folder name's first dash: folder "unsaved-AB-CD"
    // gives prefix "AB-CD-", so "AB-CD-report.pdf" yields "report.pdf".
    const QString prefix = folder.section(QLatin1Char('-'), 1) + QLatin1Char('-');
    // With nothing after the folder's dash, no matching prefix, or a name that is only the prefix,
    // the file name is kept whole.
    if (prefix.size() > 1 && fileName.startsWith(prefix, Qt::CaseInsensitive) && fileName.size() > prefix.size())
        return fileName.mid(prefix.size());
    return fileName;
}

void FileManagerService::discardKeptCopy(const QString& path)
{
    m_contents->removeKeptCopy(path);
}

bool FileManagerService::copiesInMemory() const
{
    return m_contents->copiesInMemory();
}

void FileManagerService::setMemoryFolder(std::function<QString()> folder)
{
    m_contents->setMemoryFolder(std::move(folder));
}

bool FileManagerService::removeLeftoverTemporaryCopies()
{
    return m_contents->removeLeftoverTemporaryCopies();
}

QFuture<Status> FileManagerService::exportFileAsync(const VaultObject& item, const QString& destination)
{
    auto promise = std::make_shared<QPromise<Status>>();
    QFuture<Status> future = promise->future();
    promise->start();
    m_workers.start([this, promise, item, destination] {
        // The export runs on the worker; only the promise is finished on the owner thread.
        Status result = exportFile(item, destination);
        QMetaObject::invokeMethod(this, [promise, result] {
            promise->addResult(result);
            promise->finish();
        }, Qt::QueuedConnection);
    });
    return future;
}

QFuture<Status> FileManagerService::openFileAsync(const VaultObject& item)
{
    auto promise = std::make_shared<QPromise<Status>>();
    QFuture<Status> future = promise->future();
    promise->start();
    m_workers.start([this, promise, item] {
        // The copy and its display name are prepared on the worker, since decryption and writing
        // may take time.
        Result<std::shared_ptr<TemporaryCopy>> copy = m_contents->makeTemporaryCopy(item);
        const QString name = copy ? displayName(item) : QString();
        // The desktop opener may be a GUI facility, and the watch belongs to the owner
        // thread: both from there.
        QMetaObject::invokeMethod(this, [this, promise, copy, name] {
            // A failed copy reaches the caller as its error and nothing is handed to the opener.
            Status result = copy ? Status() : Status(copy.error());
            if (copy)
                askOpener(*copy, name);
            promise->addResult(result);
            promise->finish();
        }, Qt::QueuedConnection);
    });
    return future;
}

// ---------------------------------------------------------------- integrity

int FileManagerService::removeAbandonedPartials(qint64 minimumAgeSeconds)
{
    // Passed to the integrity helper, with the minimum age given in seconds.
    return m_integrity->removeAbandonedPartials(minimumAgeSeconds);
}

int FileManagerService::removeOrphanedPayloads(qint64 minimumAgeSeconds)
{
    return m_integrity->removeOrphanedPayloads(minimumAgeSeconds);
}

VaultStorageStats FileManagerService::storageStats()
{
    return m_integrity->storageStats();
}

IntegrityReport FileManagerService::verifyIntegrity()
{
    // Runs on the calling thread; the report comes straight from the integrity helper.
    return m_integrity->verifyIntegrity();
}

} // namespace Quillbox
