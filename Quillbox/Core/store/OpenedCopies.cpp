#include "OpenedCopies.h"

#include "../common/Clock.h"
#include "../common/FileUtil.h"
#include "../vault/VaultManager.h"
#include "DatabaseManager.h"
#include "FileManagerTypes.h"
#include "FileStreams.h"
#include "ItemContents.h"
#include "ItemNames.h"
#include "ItemOperations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utility>

namespace Quillbox {

struct OpenedCopies::Watched {
    std::shared_ptr<TemporaryCopy> copy;
    QTimer settle;
};

OpenedCopies::OpenedCopies(VaultManager& vault, DatabaseManager& database, ItemNames& names, ItemOperations& operations,
                           ItemContents& contents, const Clock& clock, QObject* parent)
    : QObject(parent)
    , m_vault(vault)
    , m_db(database)
    , m_names(names)
    , m_operations(operations)
    , m_contents(contents)
    , m_clock(clock)
{
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &OpenedCopies::changed);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &OpenedCopies::changed);
}

OpenedCopies::~OpenedCopies() = default;

void OpenedCopies::watch(const std::shared_ptr<TemporaryCopy>& copy)
{
    if (!copy || m_watched.contains(copy->folder))
        return;
    auto watched = std::make_shared<Watched>();
    watched->copy = copy;
    watched->settle.setSingleShot(true);
    const QString folder = copy->folder;
    connect(&watched->settle, &QTimer::timeout, this, [this, folder] { settled(folder); });
    m_watched.insert(folder, watched);
    // The folder sees a new file renamed over the copy; the copy itself a write in place,
    // which a folder's watch does not report.
    m_watcher.addPath(folder);
    m_watcher.addPath(copy->path);
}

void OpenedCopies::stopWatching()
{
    const QStringList files = m_watcher.files();
    const QStringList folders = m_watcher.directories();
    if (!files.isEmpty())
        m_watcher.removePaths(files);
    if (!folders.isEmpty())
        m_watcher.removePaths(folders);
    m_watched.clear();
}

void OpenedCopies::changed(const QString& path)
{
    auto found = m_watched.constFind(path);
    if (found == m_watched.cend())
        found = m_watched.constFind(QFileInfo(path).absolutePath());
    if (found == m_watched.cend())
        return;
    const std::shared_ptr<Watched>& watched = *found;
    // A copy replaced by a rename is a new file: its watch went with the old one.
    if (!m_watcher.files().contains(watched->copy->path) && QFileInfo::exists(watched->copy->path))
        m_watcher.addPath(watched->copy->path);
    // Every change starts the wait again: an editor writing in several steps is saved once,
    // after its last step.
    watched->settle.start(m_settleDelay);
}

void OpenedCopies::settled(const QString& folder)
{
    const auto found = m_watched.constFind(folder);
    if (found == m_watched.cend())
        return;
    const std::shared_ptr<TemporaryCopy> copy = (*found)->copy;
    const auto now = FileStamp::of(copy->path);
    // Gone for the moment (between an editor's remove and its rename) or unchanged.
    if (!now || *now == copy->saved)
        return;
    if (auto saved = saveBack(*copy); !saved)
        emit copySaveFailed(copy->name, saved.error());
    else
        emit copySaved(copy->name);
}

int OpenedCopies::saveChangedCopies()
{
    int kept = 0;
    for (const auto& copy : m_contents.copies()) {
        if (copy->kept)
            continue;
        const auto now = FileStamp::of(copy->path);
        if (!now || *now == copy->saved)
            continue;
        if (auto saved = saveBack(*copy); saved) {
            emit copySaved(copy->name);
            continue;
        }
        // The edit must outlive the lock: the copy stays where the next unlock finds it.
        m_contents.keep(*copy);
        ++kept;
    }
    return kept;
}

Status OpenedCopies::saveBack(TemporaryCopy& copy)
{
    const quint64 epoch = m_vault.keyEpoch();
    const quint64 generation = m_names.cacheGeneration();
    const auto key = m_vault.getMasterKey();
    if (!key)
        return VaultError::locked;
    // The copy is the other program's file now: never read through a link put in its place.
    auto source = InputFile::open(copy.path, InputFile::LastLink::refuse);
    if (!source)
        return importFailedError(copy.name);
    const auto stamp = FileStamp::ofDescriptor(source->fd());
    if (!stamp)
        return importFailedError(copy.name);
    const auto objects = objectsFolder(m_vault);
    const auto directory = m_vault.getVaultDirectory();
    if (!objects || !directory)
        return VaultError::directoryNotFound;
    if (auto made = FileUtil::makePrivatePath(*objects); !made)
        return made.error();
    // Sealed before the transaction, for the case that the item has gone meanwhile.
    auto sealedName = m_names.sealName(copy.name, *key);
    if (!sealedName)
        return sealedName.error();

    // 1. The new contents in a payload of their own, on stable storage.
    const QString objectID = uuidText(QUuid::createUuid());
    const QString payloadPath = QDir(*objects).filePath(objectID);
    qint64 size = 0;
    {
        auto writer = AtomicFileWriter::create(payloadPath, 0600);
        if (!writer)
            return writer.error();
        auto written = sealFile(
            *source,
            [&](const char* data, qsizetype length) -> Status {
                if (m_vault.keyEpoch() != epoch)
                    return FileManagerError::stoppedByLock;
                return writer->write(data, length);
            },
            *key, importFailedError(copy.name));
        if (written && m_hooks.failPayloadWrite) {
            if (auto failed = m_hooks.failPayloadWrite(); !failed)
                written = failed.error();
        }
        if (!written)
            return written.error();
        if (auto committed = writer->commit(0600); !committed)
            return committed.error();
        size = *written;
    }
    if (m_hooks.afterNewPayload)
        m_hooks.afterNewPayload(payloadPath);

    // 2. The row points at it, in one transaction: until it commits the item is whole with
    // its old contents, and the new payload is one that no row names.
    const QDateTime now = m_clock.now();
    std::optional<QString> oldObjectID;
    VaultObject result;
    Status changed = m_db.transaction([&]() -> Status {
        if (m_vault.keyEpoch() != epoch)
            return FileManagerError::stoppedByLock;
        auto row = m_db.fetchObject(copy.itemID);
        if (!row)
            return row.error();
        if (row->has_value() && (*row)->type == VaultObjectType::file && !(*row)->isInTrash) {
            result = **row;
            oldObjectID = result.objectID;
            result.objectID = objectID;
            result.size = size;
            result.modifiedAt = now;
            return m_db.updateObject(result);
        }
        // Deleted or in the Trash meanwhile: the edit becomes an item of its own, named after
        // it, in the folder it came from while that still takes items, otherwise at the top.
        result = VaultObject();
        result.name = row->has_value() ? (*row)->name : *sealedName;
        result.type = VaultObjectType::file;
        result.objectID = objectID;
        result.size = size;
        result.createdAt = now;
        result.modifiedAt = now;
        result.parentID = copy.parentID;
        if (!m_operations.checkDestination(result.parentID))
            result.parentID = std::nullopt;
        return m_db.insertObject(result);
    });
    if (!changed) {
        QFile::remove(payloadPath);
        return changed;
    }
    // SQLite's commit removes its journal; that must be on disk before the old payload goes,
    // or a power cut could bring the old row back without its contents.
    (void)FileUtil::syncDirectory(*directory);

    // 3. The old contents go. A crash before this leaves a payload no row names, which the
    // start-up sweep removes.
    if (oldObjectID && *oldObjectID != objectID && parseCanonicalUuid(*oldObjectID))
        QFile::remove(QDir(*objects).filePath(*oldObjectID));

    copy.itemID = result.id;
    copy.parentID = result.parentID;
    copy.saved = *stamp;
    if (!oldObjectID)
        m_names.cacheName(result.id, copy.name, generation);
    return {};
}

} // namespace Quillbox
