#include "FileManagerService.h"

#include "../common/Clock.h"
#include "../common/FileUtil.h"
#include "../common/FolderLock.h"
#include "../common/SecureBytes.h"
#include "../crypto/CryptoEngine.h"
#include "../platform/FileOpener.h"
#include "../platform/HiddenFlag.h"
#include "../vault/VaultManager.h"
#include "DatabaseManager.h"
#include "FileStreams.h"
#include "ItemContents.h"
#include "ItemImport.h"
#include "ItemListing.h"
#include "ItemNames.h"
#include "ItemOperations.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>
#include <QScopeGuard>
#include <QSet>
#include <QTextBoundaryFinder>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <future>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quillbox {

namespace {

bool onOwnerThread(const QObject* object)
{
    return QThread::currentThread() == object->thread();
}

} // namespace

FileManagerService& FileManagerService::shared()
{
    static FileManagerService instance(VaultManager::shared(), DatabaseManager::shared());
    return instance;
}

FileManagerService::FileManagerService(VaultManager& vault, DatabaseManager& database, std::unique_ptr<FileOpener> opener,
                                       QObject* parent)
    : FileManagerService(vault, database, std::move(opener), Hooks {}, parent)
{
}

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
{
    // One worker: batches are serial anyway, and exports behind an import simply queue.
    m_workers.setMaxThreadCount(2);
}

FileManagerService::~FileManagerService()
{
    m_workers.waitForDone();
}

void FileManagerService::setFileOpener(std::unique_ptr<FileOpener> opener)
{
    m_contents->setFileOpener(opener ? std::move(opener) : std::make_unique<XdgFileOpener>());
}

// ---------------------------------------------------------------- observable state

void FileManagerService::setItems(QList<VaultObject> items)
{
    Q_ASSERT(onOwnerThread(this));
    m_items = std::move(items);
    emit itemsChanged();
}

void FileManagerService::setBreadcrumb(QList<VaultObject> breadcrumb)
{
    Q_ASSERT(onOwnerThread(this));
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
    m_currentListing = listing;
    setLastErrorMessage(std::nullopt);

    ItemListing::Read read = m_listing->read(listing);
    setCurrentFolderID(read.folderID);
    if (read.breadcrumb)
        setBreadcrumb(std::move(*read.breadcrumb));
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
    if (paths.isEmpty() || m_isImporting)
        return {};
    setIsImporting(true);
    setImportProgress(0);
    ImportReport report = m_import->runBatch(paths, parentID, [this](double progress, bool) { setImportProgress(progress); });
    reload();
    setIsImporting(false);
    setImportProgress(0);
    return report;
}

QFuture<ImportReport> FileManagerService::importFiles(const QStringList& paths, const std::optional<QUuid>& parentID)
{
    Q_ASSERT(onOwnerThread(this));
    if (paths.isEmpty())
        return QtFuture::makeReadyFuture(ImportReport());
    if (m_isImporting)
        return {};
    setIsImporting(true);
    setImportProgress(0);

    auto promise = std::make_shared<QPromise<ImportReport>>();
    QFuture<ImportReport> future = promise->future();
    promise->start();
    m_workers.start([this, promise, paths, parentID] {
        // Progress is posted to the owner thread, thinned out so a large file does not flood
        // the event queue; the value after each file is always posted.
        double posted = 0;
        auto publish = [this, &posted](double progress, bool fileDone) {
            if (!fileDone && progress - posted < 0.002)
                return;
            posted = progress;
            QMetaObject::invokeMethod(this, [this, progress] {
                if (m_isImporting)
                    setImportProgress(progress);
            }, Qt::QueuedConnection);
        };
        ImportReport report = m_import->runBatch(paths, parentID, publish);
        QMetaObject::invokeMethod(this, [this, promise, report = std::move(report)] {
            if (m_vault.isUnlocked())
                reload(); // after a lock the listing stays empty until the next unlock
            setIsImporting(false);
            setImportProgress(0);
            promise->addResult(report);
            promise->finish();
        }, Qt::QueuedConnection);
    });
    return future;
}

// ---------------------------------------------------------------- tree operations

Status FileManagerService::reloadAfter(Status change)
{
    if (change)
        reload();
    return change;
}

Result<VaultObject> FileManagerService::createFolder(const QString& name, const std::optional<QUuid>& parentID)
{
    auto folder = m_operations->createFolder(name, parentID);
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
    return m_contents->openFile(item);
}

QStringList FileManagerService::temporaryExports() const
{
    return m_contents->temporaryExports();
}

void FileManagerService::cleanupTemporaryExports()
{
    m_contents->cleanupTemporaryExports();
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
        Result<QString> path = prepareTemporaryCopy(item);
        // The desktop opener may be a GUI facility: ask it from the owner thread.
        QMetaObject::invokeMethod(this, [this, promise, path] {
            Status result = path ? Status() : Status(path.error());
            if (path)
                (void)m_contents->fileOpener().openWithDefaultApplication(*path);
            promise->addResult(result);
            promise->finish();
        }, Qt::QueuedConnection);
    });
    return future;
}

int FileManagerService::removeAbandonedPartials(qint64 minimumAgeSeconds)
{
    const auto directory = m_vault.getVaultDirectory();
    if (!directory)
        return 0;
    const QDir objects(QDir(*directory).filePath(QStringLiteral("objects")));
    const QDateTime cutoff = m_clock->now().addSecs(-minimumAgeSeconds);
    int removed = 0;
    const QFileInfoList leftovers = objects.entryInfoList({ QStringLiteral(".*.partial") }, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& leftover : leftovers) {
        if (leftover.isSymLink() || leftover.lastModified().toUTC() > cutoff)
            continue;
        if (QFile::remove(leftover.absoluteFilePath()))
            ++removed;
    }
    return removed;
}

int FileManagerService::removeOrphanedPayloads(qint64 minimumAgeSeconds)
{
    const auto directory = m_vault.getVaultDirectory();
    if (!directory)
        return 0;
    // Only once the rows have been read in full: a failed query must never look like an
    // empty vault.
    auto rows = m_db.fetchAll(true);
    if (!rows)
        return 0;
    QSet<QString> named;
    for (const VaultObject& row : *rows) {
        if (!row.objectID.isEmpty())
            named.insert(row.objectID.toLower());
    }
    const QDir objects(QDir(*directory).filePath(QStringLiteral("objects")));
    const QDateTime cutoff = m_clock->now().addSecs(-minimumAgeSeconds);
    int removed = 0;
    const QFileInfoList entries = objects.entryInfoList(QDir::Files | QDir::System);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        // Payload names only: anything else in the folder is not ours to judge.
        if (!parseCanonicalUuid(name) || entry.isSymLink() || named.contains(name.toLower()))
            continue;
        // A payload another process has just written is named by its row a moment later.
        if (entry.lastModified().toUTC() > cutoff)
            continue;
        if (QFile::remove(entry.absoluteFilePath()))
            ++removed;
    }
    return removed;
}

VaultStorageStats FileManagerService::storageStats()
{
    auto stats = m_db.storageStats();
    return stats ? *stats : VaultStorageStats::zero();
}

IntegrityReport FileManagerService::verifyIntegrity()
{
    IntegrityReport report;
    const auto key = m_vault.getMasterKey();
    if (!key) {
        report.failures.append(Error(VaultError::locked).message());
        return report;
    }
    auto rows = m_db.fetchAll(true);
    if (!rows) {
        report.failures.append(rows.error().message());
        return report;
    }
    const auto objects = objectsFolder(m_vault);
    if (!objects) {
        report.failures.append(Error(VaultError::directoryNotFound).message());
        return report;
    }
    // Names first, then the payloads, a whole file per worker on two threads; the failure
    // lines keep row order.
    struct Line {
        QString failure;
        qsizetype payload = -1; // for a file: its index in `payloads`, whose check decides
    };
    std::vector<Line> lines;
    QStringList payloads;
    for (const VaultObject& row : *rows) {
        const auto name = m_names->openName(row, *key);
        if (!name) {
            lines.push_back({ QStringLiteral("Encrypted name for item ") + uuidText(row.id) });
            continue;
        }
        if (row.type != VaultObjectType::file)
            continue;
        lines.push_back({ QStringLiteral("File contents for “") + *name + QStringLiteral("”"), payloads.size() });
        // An empty or malformed object id names no file, and its check fails.
        const bool named = !row.objectID.isEmpty() && parseCanonicalUuid(row.objectID);
        payloads.append(named ? QDir(*objects).filePath(row.objectID) : QString());
    }
    const std::vector<Status> checked = authenticateSealedFiles(payloads, *key, Error(FileManagerError::fileNotFound));
    for (const Line& line : lines) {
        if (line.payload >= 0 && checked[static_cast<std::size_t>(line.payload)].ok())
            ++report.payloadsChecked;
        else
            report.failures.append(line.failure);
    }
    report.objectsChecked = static_cast<int>(rows->size());
    return report;
}

} // namespace Quillbox
