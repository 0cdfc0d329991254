#pragma once

#include "../common/Result.h"
#include "FileManagerTypes.h"
#include "VaultObject.h"

#include <QList>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace Quillbox {

class DatabaseManager;
class ItemNames;

// Reads what a listing shows from the database: its rows in display order and, for a
// folder, the path of folders down to it. Any thread.
class ItemListing final {
public:
    struct Read {
        std::optional<QUuid> folderID; // the folder shown; absent at the root and for the collections
        // The path from the root; absent when it could not be read (`rows` then says why).
        std::optional<QList<VaultObject>> breadcrumb;
        Result<std::vector<VaultObject>> rows = std::vector<VaultObject>();
    };

    ItemListing(DatabaseManager& database, ItemNames& names);
    ItemListing(const ItemListing&) = delete;
    ItemListing& operator=(const ItemListing&) = delete;

    [[nodiscard]] Read read(const Listing& listing);
    // The folder and its ancestors, the root's child first; at most kBreadcrumbLimit.
    [[nodiscard]] Result<QList<VaultObject>> buildBreadcrumb(const std::optional<QUuid>& id);

    // Every item outside the Trash, and not below a folder in it, with the folders above it;
    // folders' names are opened through the name cache. In no particular order.
    // With `keep`, only the items it keeps are placed (a search places its hits alone).
    [[nodiscard]] Result<std::vector<PlacedItem>> placedItems(const std::function<bool(const VaultObject&)>& keep = {});

private:
    DatabaseManager& m_db;
    ItemNames& m_names;
};

} // namespace Quillbox
