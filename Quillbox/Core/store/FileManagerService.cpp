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

// Text cut after `count` user-perceived characters.
QString leftCharacters(const QString& text, qsizetype count)
{
    if (text.size() <= count)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    qsizetype position = 0;
    while (seen < count) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        position = next;
        ++seen;
    }
    return text.left(position);
}

// Text without its last user-perceived character.
QString dropLastCharacter(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    const qsizetype previous = finder.toPreviousBoundary();
    return text.left(std::max<qsizetype>(previous, 0));
}

bool onOwnerThread(const QObject* object)
{
    return QThread::currentThread() == object->thread();
}

} // namespace

struct FileManagerService::PayloadSource {
    InputFile file;
    std::shared_ptr<const SymmetricKey> key; // the vault's own key, not a copy
};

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
    , m_opener(opener ? std::move(opener) : std::make_unique<XdgFileOpener>())
    , m_clock(systemClock())
    , m_names(std::make_unique<ItemNames>(vault, CryptoEngine::shared()))
    , m_listing(std::make_unique<ItemListing>(database, *m_names))
    , m_operations(std::make_unique<ItemOperations>(vault, database, *m_names, *m_clock))
    , m_import(std::make_unique<ItemImport>(vault, database, *m_names, *m_operations, CryptoEngine::shared(), *m_clock,
                                            std::move(hooks)))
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
    m_opener = opener ? std::move(opener) : std::make_unique<XdgFileOpener>();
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

Result<FileManagerService::PayloadSource> FileManagerService::openPayload(const VaultObject& item)
{
    if (item.type != VaultObjectType::file)
        return FileManagerError::notAFile;
    const auto objects = objectsFolder(m_vault);
    // A payload name is an identifier, never a path: anything else cannot be ours.
    if (!objects || item.objectID.isEmpty() || !parseCanonicalUuid(item.objectID))
        return FileManagerError::fileNotFound;
    auto file = InputFile::open(QDir(*objects).filePath(item.objectID), InputFile::LastLink::refuse);
    if (!file)
        return FileManagerError::fileNotFound;
    auto key = m_vault.getMasterKey();
    if (!key)
        return VaultError::locked;
    return PayloadSource { std::move(*file), std::move(key) };
}

Result<QByteArray> FileManagerService::decryptContents(const VaultObject& item)
{
    auto payload = openPayload(item);
    if (!payload)
        return payload.error();
    QByteArray plain;
    plain.reserve(std::max<qint64>(payload->file.size() - kSealOverhead, 0));
    auto opened = openSealedFile(
        payload->file,
        [&](const char* data, qsizetype size) -> Status {
            plain.append(data, size);
            return {};
        },
        *payload->key, Error(FileManagerError::fileNotFound));
    if (!opened) {
        secureWipe(plain);
        return opened.error();
    }
    return plain;
}

Status FileManagerService::exportFile(const VaultObject& item, const QString& destination)
{
    auto payload = openPayload(item);
    if (!payload)
        return payload.error();
    const QString name = displayName(item);
    auto writer = AtomicFileWriter::create(destination, 0600);
    if (!writer)
        return exportFailedError(name);
    auto opened = openSealedFile(
        payload->file,
        [&](const char* data, qsizetype size) -> Status {
            if (!writer->write(data, size))
                return exportFailedError(name);
            return {};
        },
        *payload->key, Error(FileManagerError::fileNotFound));
    if (!opened)
        return opened.error(); // the writer removes its temporary file
    // An export is an ordinary file: the usual permissions once it is complete.
    if (!writer->commit(defaultFileMode()))
        return exportFailedError(name);
    return {};
}

QString FileManagerService::temporaryCopyName(const QString& displayName, const QUuid& id)
{
    QString safe = displayName;
    safe.replace(QLatin1Char('/'), QLatin1Char('-'));
    safe.replace(QLatin1Char(':'), QLatin1Char('-'));
    safe.replace(QChar(u'\0'), QLatin1Char('-'));
    // The extension is what follows the last dot; a leading dot starts a name, not one.
    const qsizetype dot = safe.lastIndexOf(QLatin1Char('.'));
    QString base = dot > 0 ? safe.left(dot) : safe;
    const QString extension = dot > 0 ? leftCharacters(safe.mid(dot + 1), 12) : QString();
    base = leftCharacters(base, 150);
    const QString prefix = uuidText(id) + QLatin1Char('-');
    auto compose = [&] { return extension.isEmpty() ? prefix + base : prefix + base + QLatin1Char('.') + extension; };
    // File names here are limited to 255 bytes, not characters: long non-Latin names are
    // shortened further so the copy can be written at all.
    QString name = compose();
    while (name.toUtf8().size() > 255 && !base.isEmpty()) {
        base = dropLastCharacter(base);
        name = compose();
    }
    return name;
}

Result<QString> FileManagerService::prepareTemporaryCopy(const VaultObject& item)
{
    const quint64 generation = m_names->cacheGeneration();
    auto payload = openPayload(item);
    if (!payload)
        return payload.error();
    const auto directory = m_vault.getVaultDirectory();
    if (!directory)
        return VaultError::directoryNotFound;
    const QString tmp = QDir(*directory).filePath(QStringLiteral("tmp"));
    if (auto made = FileUtil::makePrivatePath(tmp); !made)
        return made.error();
    (void)HiddenFlag::set(tmp, true);
    for (const char* marker : { ".metadata_never_index", ".trackerignore" }) {
        const QString path = QDir(tmp).filePath(QLatin1StringView(marker));
        if (!QFileInfo::exists(path)) {
            QFile file(path);
            (void)file.open(QIODevice::WriteOnly);
        }
    }
    const QString path = QDir(tmp).filePath(temporaryCopyName(displayName(item)));
    {
        auto writer = AtomicFileWriter::create(path, 0600);
        if (!writer)
            return writer.error();
        auto opened = openSealedFile(
            payload->file, [&](const char* data, qsizetype size) { return writer->write(data, size); }, *payload->key,
            Error(FileManagerError::fileNotFound));
        if (!opened)
            return opened.error();
        if (auto committed = writer->commit(0600); !committed)
            return committed.error();
    }
    (void)HiddenFlag::set(path, true);
    {
        QMutexLocker exportsLocker(&m_exportsLock);
        const bool recorded = m_names->whileCurrent(generation, [&] {
            if (!m_vault.isUnlocked())
                return false;
            m_temporaryExports.append(path);
            return true;
        });
        // The vault locked while the copy was written: its clean-up has already run.
        if (!recorded) {
            QFile::remove(path);
            return VaultError::locked;
        }
    }
    return path;
}

Status FileManagerService::openFile(const VaultObject& item)
{
    auto path = prepareTemporaryCopy(item);
    if (!path)
        return path.error();
    (void)m_opener->openWithDefaultApplication(*path);
    return {};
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
                (void)m_opener->openWithDefaultApplication(*path);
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

QStringList FileManagerService::temporaryExports() const
{
    QMutexLocker locker(&m_exportsLock);
    return m_temporaryExports;
}

void FileManagerService::cleanupTemporaryExports()
{
    QMutexLocker locker(&m_exportsLock);
    for (const QString& path : std::as_const(m_temporaryExports))
        QFile::remove(path);
    m_temporaryExports.clear();
    const auto directory = m_vault.getVaultDirectory();
    if (!directory)
        return;
    const QString path = QDir(*directory).filePath(QStringLiteral("tmp"));
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0)
        return;
    // Emptying a folder reached through a link would empty the folder it leads to; a link
    // or a file in this place loses only its name.
    if (!S_ISDIR(info.st_mode)) {
        (void)::unlink(native.constData());
        return;
    }
    QDir tmp(path);
    if (tmp.removeRecursively())
        return;
    const auto entries = tmp.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(entry.absoluteFilePath());
    }
}

bool FileManagerService::removeLeftoverTemporaryCopies()
{
    const auto directory = m_vault.getVaultDirectory();
    if (!directory)
        return false;
    struct stat info {};
    if (::lstat(QFile::encodeName(QDir(*directory).filePath(QStringLiteral("tmp"))).constData(), &info) != 0)
        return false; // nothing left over: the vault's lock is not even asked for
    // Every process that could be using the copies has the vault's database open, and with
    // it the folder's lock, shared. Held exclusively here only for the erase, so nobody
    // opens the vault (and makes a copy) meanwhile. Without locks on this file system
    // nothing tells, and nothing is erased. This process's own hold would count as another.
    m_db.close();
    FolderLock alone;
    if (alone.tryLock(*directory, FolderLock::Mode::exclusive) != FolderLock::Outcome::held)
        return false;
    cleanupTemporaryExports();
    return true;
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
