#pragma once

#include "../common/Result.h"
#include "VaultObject.h"

#include <QString>
#include <QUuid>

#include <cstddef>
#include <optional>
#include <vector>

namespace Quillbox {

class Clock;
class DatabaseManager;
class ItemNames;
class VaultManager;

// Changes to the tree of vault items: folders, names, favourites, the Trash and
// deletion. Nothing is announced: whoever shows a listing reloads it after a change.
class ItemOperations final {
public:
    ItemOperations(VaultManager& vault, DatabaseManager& database, ItemNames& names, const Clock& clock);
    ItemOperations(const ItemOperations&) = delete;
    ItemOperations& operator=(const ItemOperations&) = delete;

    [[nodiscard]] Result<VaultObject> createFolder(const QString& name, const std::optional<QUuid>& parentID);
    [[nodiscard]] Status rename(const VaultObject& item, const QString& newName);
    [[nodiscard]] Status toggleFavorite(const VaultObject& item);
    [[nodiscard]] Status moveToTrash(const VaultObject& item);
    [[nodiscard]] Status restore(const VaultObject& item);
    [[nodiscard]] Status deletePermanently(const VaultObject& item);
    // How many rows went, the items in the Trash and everything below them.
    [[nodiscard]] Result<std::size_t> emptyTrash();
    // The item and everything below it, each once, the item first.
    [[nodiscard]] Result<std::vector<VaultObject>> collectSubtree(const VaultObject& item);

    // Gives `item` (and so everything below it) the parent `parentID` (absent: the top of
    // the vault). Only the parent link changes: payloads and sealed names stay as they are.
    // Refused into the item itself or anything below it, into a folder in the Trash, and for
    // an item in the Trash. Names may repeat inside a folder, as after a rename.
    [[nodiscard]] Status move(const VaultObject& item, const std::optional<QUuid>& parentID);

    // Whether a row may go under `parentID` now: it exists, is a folder, is not in the Trash.
    [[nodiscard]] Status checkDestination(const std::optional<QUuid>& parentID);
    // Inserts `record` after checking its parent inside the same write transaction; with an
    // `epoch`, also refuses once the vault has been locked since that epoch.
    [[nodiscard]] Status insertUnderParent(const VaultObject& record, std::optional<quint64> epoch);

private:
    // Rows only; call inside a transaction, then removePayloads once it has committed.
    [[nodiscard]] Status deleteItems(const std::vector<VaultObject>& records);
    void removePayloads(const std::vector<VaultObject>& records);
    [[nodiscard]] Result<std::vector<VaultObject>> collectTrash();
    [[nodiscard]] Status setTrashFlag(const VaultObject& item, bool inTrash);
    [[nodiscard]] Result<VaultObject> currentRow(const VaultObject& item);

    VaultManager& m_vault;
    DatabaseManager& m_db;
    ItemNames& m_names;
    const Clock& m_clock;
};

} // namespace Quillbox
