#include "FilesViewController.h"

#include <QDir>
#include <QFutureWatcher>
#include <QMimeDatabase>
#include <QPointer>

#include <algorithm>

// The files view as a desktop file list: moving items between folders (the "Move to…"
// chooser and drags onto folders), files dropped in from outside, type icons, and the
// search over every folder of the vault.

namespace Quillbox {

// ---- Moving

QList<MoveDestination> FilesViewController::moveDestinations() const
{
    QList<MoveDestination> destinations { { std::nullopt, sectionTitle(SidebarSection::allFiles) } };
    if (!m_services.files || !m_moveTarget)
        return destinations;
    auto placed = m_services.files->placedItems();
    if (!placed)
        return destinations;
    const QUuid moving = m_moveTarget->id;
    std::vector<std::pair<QString, QUuid>> folders;
    for (const PlacedItem& entry : *placed) {
        if (!entry.item.isFolder() || entry.item.id == moving
            || std::find(entry.folderIDs.cbegin(), entry.folderIDs.cend(), moving) != entry.folderIDs.cend())
            continue;
        const QString name = displayName(entry.item);
        folders.emplace_back(entry.folderPath.isEmpty() ? name : entry.folderPath + QLatin1Char('/') + name, entry.item.id);
    }
    // Paths in order read parents before their children.
    std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) {
        return QString::localeAwareCompare(a.first, b.first) < 0;
    });
    for (const auto& [path, id] : folders)
        destinations.append({ id, path });
    return destinations;
}

void FilesViewController::beginMove(const VaultObject& item)
{
    if (!canMoveItems())
        return;
    m_moveTarget = item;
    emit changed();
}

void FilesViewController::submitMove(const std::optional<QUuid>& folder)
{
    const std::optional<VaultObject> item = std::exchange(m_moveTarget, std::nullopt);
    emit changed();
    if (item && m_services.files && !refuseWhileBackupRuns())
        perform(m_services.files->moveItem(*item, folder));
}

void FilesViewController::cancelMove()
{
    m_moveTarget.reset();
    emit changed();
}

bool FilesViewController::canMoveItems() const
{
    // Moves change the vault like New Folder does: not in the Trash, not during a backup.
    return isFilesSection(selectedSection()) && selectedSection() != SidebarSection::trash && !isInTrashedFolder()
        && !ShellServices::ask(m_services.isBackupRunning);
}

void FilesViewController::moveItemInto(const QUuid& itemID, const std::optional<QUuid>& folder)
{
    FileManagerService* files = m_services.files;
    if (!files || !canMoveItems() || (folder && *folder == itemID))
        return;
    // The row as the database has it now: the drag may have started before a change.
    std::optional<VaultObject> item;
    for (const VaultObject& candidate : shownItems()) {
        if (candidate.id == itemID)
            item = candidate;
    }
    if (!item)
        return;
    perform(files->moveItem(*item, folder));
    if (showsFolderHits())
        refreshFolderHits();
}

// ---- Dropping files in

void FilesViewController::dropFiles(const QStringList& paths, const std::optional<QUuid>& folder)
{
    if (paths.isEmpty() || !canDropFiles() || showDropConfirm())
        return;
    m_pendingDrop = paths;
    m_dropFolder = folder ? folder : (m_services.files ? m_services.files->currentFolderID() : std::nullopt);
    emit changed();
}

void FilesViewController::confirmDrop()
{
    const QStringList paths = std::exchange(m_pendingDrop, {});
    const std::optional<QUuid> folder = std::exchange(m_dropFolder, std::nullopt);
    emit changed();
    runImport(paths, folder, true);
}

void FilesViewController::cancelDrop()
{
    m_pendingDrop.clear();
    m_dropFolder.reset();
    emit changed();
}

// ---- Dragging files out

std::optional<QString> FilesViewController::exportDraggedCopy(const VaultObject& item, const QString& folder)
{
    FileManagerService* files = m_services.files;
    if (!files || item.isFolder() || refuseWhileBackupRuns())
        return std::nullopt;
    // The item's name when it is a plain file name, else a neutral one.
    const QString name = displayName(item);
    auto checked = FileManagerService::checkName(name);
    const QString fileName = checked && *checked == name ? name : QStringLiteral("Exported file");
    const QString path = QDir(folder).filePath(fileName);
    const Status exported = files->exportFile(item, path);
    if (!exported) {
        perform(exported);
        return std::nullopt;
    }
    return path;
}

// ---- Type icons

QString FilesViewController::typeIconName(const QString& fileName)
{
    // By the name only: the contents are sealed, and the name is all the desktop needs.
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    return type.isValid() ? type.iconName() : QStringLiteral("application-octet-stream");
}

QString FilesViewController::iconNameFor(const VaultObject& item) const
{
    return item.isFolder() ? QStringLiteral("folder") : typeIconName(displayName(item));
}

// ---- Search over every folder

void FilesViewController::setSearchAllFolders(bool on)
{
    if (m_searchAllFolders == on)
        return;
    m_searchAllFolders = on;
    refreshFolderHits();
    emit changed();
}

bool FilesViewController::showsFolderHits() const
{
    return m_searchAllFolders && !m_searchText.trimmed().isEmpty() && isFilesSection(selectedSection())
        && selectedSection() != SidebarSection::trash;
}

QString FilesViewController::folderPathOf(const QUuid& id) const
{
    for (const PlacedItem& hit : m_folderHits) {
        if (hit.item.id == id)
            return hit.folderPath.isEmpty() ? sectionTitle(SidebarSection::allFiles)
                                            : sectionTitle(SidebarSection::allFiles) + QLatin1Char('/') + hit.folderPath;
    }
    return {};
}

void FilesViewController::refreshFolderHits()
{
    const quint64 generation = ++m_searchGeneration;
    if (!showsFolderHits() || !m_services.files) {
        m_folderHits.clear();
        return;
    }
    // Names are opened on a worker; only the latest search's answer is kept.
    ++m_searchRunning;
    auto* watcher = new QFutureWatcher<std::vector<PlacedItem>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        --m_searchRunning;
        if (generation == m_searchGeneration && watcher->future().resultCount() > 0)
            m_folderHits = watcher->result();
        emit changed();
    });
    watcher->setFuture(m_services.files->searchAllFolders(m_searchText));
}

void FilesViewController::revealItem(const VaultObject& item)
{
    m_sidebar.selectSection(SidebarSection::allFiles);
    m_searchAllFolders = false;
    m_searchText.clear();
    m_folderHits.clear();
    ++m_searchGeneration;
    if (m_services.files)
        m_services.files->load(Listing::folder(item.parentID));
    m_selectedItemID = item.id;
    emit changed();
}

void FilesViewController::activateItem(const VaultObject& item)
{
    if (showsFolderHits())
        revealItem(item);
    else
        openItem(item);
}

} // namespace Quillbox
