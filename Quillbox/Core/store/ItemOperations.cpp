#include "ItemOperations.h"

#include "../common/Clock.h"
#include "../common/FileUtil.h"
#include "../vault/VaultManager.h"
#include "DatabaseManager.h"
#include "FileManagerTypes.h"
#include "ItemNames.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>

#include <utility>

namespace Quillbox {

namespace {

// Groups rows by parent for subtree walks.
QHash<QUuid, std::vector<VaultObject>> childrenByParent(std::vector<VaultObject>& rows)
{
    QHash<QUuid, std::vector<VaultObject>> children;
    for (VaultObject& row : rows) {
        if (row.parentID)
            children[*row.parentID].push_back(std::move(row));
    }
    return children;
}

} // namespace

ItemOperations::ItemOperations(VaultManager& vault, DatabaseManager& database, ItemNames& names, const Clock& clock)
    : m_vault(vault)
    , m_db(database)
    , m_names(names)
    , m_clock(clock)
{
}

Status ItemOperations::checkDestination(const std::optional<QUuid>& parentID)
{
    if (!parentID)
        return {};
    auto parent = m_db.fetchObject(*parentID);
    if (!parent)
        return parent.error();
    if (!parent->has_value() || (*parent)->type != VaultObjectType::folder)
        return FileManagerError::destinationUnavailable;
    if ((*parent)->isInTrash)
        return FileManagerError::readOnlyLocation;
    return {};
}

Status ItemOperations::insertUnderParent(const VaultObject& record, std::optional<quint64> epoch)
{
    // The parent is checked inside the insert's own write transaction, which other
    // processes cannot interleave with: a folder trashed or deleted a moment earlier, here
    // or by another program on the same vault, is seen, and the row is never stranded.
    return m_db.transaction([&]() -> Status {
        if (epoch && m_vault.keyEpoch() != *epoch)
            return FileManagerError::stoppedByLock;
        if (auto destination = checkDestination(record.parentID); !destination)
            return destination;
        return m_db.insertObject(record);
    });
}

Result<VaultObject> ItemOperations::createFolder(const QString& name, const std::optional<QUuid>& parentID)
{
    const auto key = m_vault.getMasterKey();
    if (!key)
        return VaultError::locked;
    const quint64 generation = m_names.cacheGeneration();
    auto checked = ItemNames::checkName(name);
    if (!checked)
        return checked.error();
    auto sealed = m_names.sealName(*checked, *key);
    if (!sealed)
        return sealed.error();
    VaultObject folder;
    folder.parentID = parentID;
    folder.name = std::move(*sealed);
    folder.type = VaultObjectType::folder;
    folder.size = 0;
    folder.createdAt = m_clock.now();
    folder.modifiedAt = folder.createdAt;
    if (auto inserted = insertUnderParent(folder, std::nullopt); !inserted)
        return inserted.error();
    m_names.cacheName(folder.id, *checked, generation);
    return folder;
}

Result<VaultObject> ItemOperations::currentRow(const VaultObject& item)
{
    auto row = m_db.fetchObject(item.id);
    if (!row)
        return row.error();
    return row->has_value() ? **row : item;
}

Status ItemOperations::rename(const VaultObject& item, const QString& newName)
{
    const auto key = m_vault.getMasterKey();
    if (!key)
        return VaultError::locked;
    const quint64 generation = m_names.cacheGeneration();
    auto checked = ItemNames::checkName(newName);
    if (!checked)
        return checked.error();
    auto sealed = m_names.sealName(*checked, *key);
    if (!sealed)
        return sealed.error();
    auto row = currentRow(item);
    if (!row)
        return row.error();
    row->name = std::move(*sealed);
    row->modifiedAt = m_clock.now();
    if (auto updated = m_db.updateObject(*row); !updated)
        return updated;
    m_names.cacheName(item.id, *checked, generation);
    return {};
}

Status ItemOperations::move(const VaultObject& item, const std::optional<QUuid>& parentID)
{
    // Checked and written in one write transaction: a folder trashed, deleted or moved by
    // another process a moment earlier is seen, so no move ever closes a loop.
    return m_db.transaction([&]() -> Status {
        auto current = m_db.fetchObject(item.id);
        if (!current)
            return current.error();
        if (!current->has_value())
            return FileManagerError::fileNotFound;
        VaultObject row = **current;
        if (row.isInTrash)
            return FileManagerError::readOnlyLocation;
        // Up from the destination to the top: the item itself on the way means a loop, a
        // trashed folder on the way means the destination is in the Trash.
        std::optional<QUuid> step = parentID;
        for (int depth = 0; step; ++depth) {
            if (*step == row.id)
                return FileManagerError::moveIntoItself;
            if (depth >= FileManagerLimits::kBreadcrumbLimit)
                return FileManagerError::destinationUnavailable; // parent links already loop
            auto ancestor = m_db.fetchObject(*step);
            if (!ancestor)
                return ancestor.error();
            if (depth == 0 && (!ancestor->has_value() || (*ancestor)->type != VaultObjectType::folder))
                return FileManagerError::destinationUnavailable;
            if (!ancestor->has_value())
                break; // an ancestor deleted meanwhile: the path ends here, as for the breadcrumb
            if ((*ancestor)->isInTrash)
                return FileManagerError::readOnlyLocation;
            step = (*ancestor)->parentID;
        }
        if (row.parentID == parentID)
            return {};
        row.parentID = parentID;
        return m_db.updateObject(row);
    });
}

Status ItemOperations::toggleFavorite(const VaultObject& item)
{
    auto row = currentRow(item);
    if (!row)
        return row.error();
    row->isFavorite = !row->isFavorite;
    row->modifiedAt = m_clock.now();
    if (auto updated = m_db.updateObject(*row); !updated)
        return updated;
    return {};
}

Result<std::vector<VaultObject>> ItemOperations::collectSubtree(const VaultObject& item)
{
    auto all = m_db.fetchAll(true);
    if (!all)
        return all.error();
    const auto children = childrenByParent(*all);
    std::vector<VaultObject> result;
    QSet<QUuid> visited;
    std::vector<VaultObject> stack { item };
    while (!stack.empty()) {
        VaultObject current = std::move(stack.back());
        stack.pop_back();
        if (visited.contains(current.id))
            continue;
        visited.insert(current.id);
        const auto found = children.constFind(current.id);
        if (found != children.cend())
            stack.insert(stack.end(), found->begin(), found->end());
        result.push_back(std::move(current));
    }
    return result;
}

Status ItemOperations::setTrashFlag(const VaultObject& item, bool inTrash)
{
    const QDateTime now = m_clock.now();
    // All rows of the subtree change together: a failure half-way must not leave a folder
    // half in the trash. The subtree is read inside the same transaction, so a row another
    // process adds under it meanwhile is either seen here or refused there.
    Status changed = m_db.transaction([&]() -> Status {
        auto subtree = collectSubtree(item);
        if (!subtree)
            return subtree.error();
        for (VaultObject& row : *subtree) {
            row.isInTrash = inTrash;
            row.modifiedAt = now;
            if (auto updated = m_db.updateObject(row); !updated)
                return updated;
        }
        return {};
    });
    return changed;
}

Status ItemOperations::moveToTrash(const VaultObject& item)
{
    return setTrashFlag(item, true);
}

Status ItemOperations::restore(const VaultObject& item)
{
    return setTrashFlag(item, false);
}

Status ItemOperations::deleteItems(const std::vector<VaultObject>& records)
{
    std::vector<QUuid> ids;
    ids.reserve(records.size());
    for (const VaultObject& record : records)
        ids.push_back(record.id);
    return m_db.deleteObjects(ids);
}

void ItemOperations::removePayloads(const std::vector<VaultObject>& records)
{
    // Rows go first, in one transaction, and the payloads only once that is on disk: a
    // failed delete then leaves every item whole instead of rows without contents. A
    // crash in between leaves payloads no row names; the start-up sweep takes those.
    const auto directory = m_vault.getVaultDirectory();
    if (!directory)
        return;
    (void)FileUtil::syncDirectory(*directory);
    const QString objects = QDir(*directory).filePath(QStringLiteral("objects"));
    for (const VaultObject& record : records) {
        if (record.type == VaultObjectType::file && !record.objectID.isEmpty()
            && parseCanonicalUuid(record.objectID)) // a payload name is never a path
            QFile::remove(QDir(objects).filePath(record.objectID));
    }
}

Status ItemOperations::deletePermanently(const VaultObject& item)
{
    std::vector<VaultObject> subtree;
    Status removed = m_db.transaction([&]() -> Status {
        auto collected = collectSubtree(item);
        if (!collected)
            return collected.error();
        subtree = std::move(*collected);
        return deleteItems(subtree);
    });
    if (!removed)
        return removed;
    removePayloads(subtree);
    return {};
}

Result<std::size_t> ItemOperations::emptyTrash()
{
    std::vector<VaultObject> records;
    Status emptied = m_db.transaction([&]() -> Status {
        auto collected = collectTrash();
        if (!collected)
            return collected.error();
        records = std::move(*collected);
        return deleteItems(records);
    });
    if (!emptied)
        return emptied.error();
    if (records.empty())
        return std::size_t { 0 };
    removePayloads(records);
    return records.size();
}

Result<std::vector<VaultObject>> ItemOperations::collectTrash()
{
    auto trash = m_db.fetchTrash();
    if (!trash)
        return trash.error();
    if (trash->empty())
        return std::vector<VaultObject>();
    auto all = m_db.fetchAll(true);
    if (!all)
        return all.error();
    const auto children = childrenByParent(*all);
    QHash<QUuid, VaultObject> collected;
    std::vector<VaultObject> stack = std::move(*trash);
    while (!stack.empty()) {
        VaultObject current = std::move(stack.back());
        stack.pop_back();
        if (collected.contains(current.id))
            continue;
        const auto found = children.constFind(current.id);
        if (found != children.cend())
            stack.insert(stack.end(), found->begin(), found->end());
        collected.insert(current.id, std::move(current));
    }
    std::vector<VaultObject> records;
    records.reserve(static_cast<std::size_t>(collected.size()));
    for (auto it = collected.cbegin(); it != collected.cend(); ++it)
        records.push_back(it.value());
    return records;
}

} // namespace Quillbox
