/*
 * Reads what a view of the vault shows and where items sit. `read` picks rows by listing kind (a
 * folder's children, favorites, recent or the Trash), adds a breadcrumb for folders, and sorts
 * successful rows through `ItemNames`. `buildBreadcrumb` walks parent links upward. `placedItems`
 * loads every row once and gives each item outside the Trash the ids and display path of the
 * folders above it, caching each folder's place so shared ancestors are walked only once.
 */
#include "ItemListing.h"

#include "DatabaseManager.h"
#include "ItemNames.h"

#include <QHash>
#include <QSet>

#include <utility>

namespace Quillbox {

ItemListing::ItemListing(DatabaseManager& database, ItemNames& names)
    : m_db(database)
    , m_names(names)
{
}

Result<QList<VaultObject>> ItemListing::buildBreadcrumb(const std::optional<QUuid>& id)
{
    // Built top first by prepending while walking up, so the last entry is the folder `id` itself;
    // no `id` gives an empty list.
    QList<VaultObject> path;
    std::optional<QUuid> next = id;
    for (int steps = 0; next && steps < FileManagerLimits::kBreadcrumbLimit; ++steps) {
        auto row = m_db.fetchObject(*next);
        if (!row)
            return row.error();
        // A parent whose row is gone ends the walk quietly, keeping the part already found.
        if (!row->has_value())
            break;
        next = (*row)->parentID;
        path.prepend(std::move(**row));
    }
    return path;
}

ItemListing::Read ItemListing::read(const Listing& listing)
{
    Read read;
    Result<std::vector<VaultObject>>& rows = read.rows;
    switch (listing.kind) {
    case Listing::Kind::folder: {
        read.folderID = listing.folderID;
        auto path = buildBreadcrumb(listing.folderID);
        if (!path) {
            // A failed breadcrumb becomes the rows' error; the breadcrumb itself stays unset.
            rows = path.error();
            return read;
        }
        // A folder opened from the Trash shows what went there with it (read-only): its
        // whole subtree carries the Trash flag.
        const bool inTrash = !path->isEmpty() && path->constLast().isInTrash;
        read.breadcrumb = std::move(*path);
        rows = m_db.fetchChildren(listing.folderID, inTrash);
        break;
    }
    case Listing::Kind::favorites:
        read.breadcrumb = QList<VaultObject>();
        rows = m_db.fetchFavorites();
        break;
    case Listing::Kind::recent:
        read.breadcrumb = QList<VaultObject>();
        rows = m_db.fetchRecent();
        break;
    case Listing::Kind::trash: {
        read.breadcrumb = QList<VaultObject>();
        rows = m_db.fetchTrash();
        if (rows) {
            // Only the top of each trashed subtree.
            QSet<QUuid> trashed;
            for (const VaultObject& row : *rows)
                trashed.insert(row.id);
            // Example: trashed folder A and its child B both come back; B goes because A is in the
            // set, while A stays unless its own parent was trashed too.
            std::erase_if(*rows, [&](const VaultObject& row) { return row.parentID && trashed.contains(*row.parentID); });
        }
        break;
    }
    }
    // Sorted only on success; an error is returned as it came.
    if (rows)
        m_names.sortItems(*rows);
    return read;
}

Result<std::vector<PlacedItem>> ItemListing::placedItems(const std::function<bool(const VaultObject&)>& keep)
{
    auto all = m_db.fetchAll(true);
    if (!all)
        return all.error();
    QHash<QUuid, const VaultObject*> byID;
    byID.reserve(qsizetype(all->size()));
    // Pointers into `*all`, valid while `all` is left unchanged in this call.
    for (const VaultObject& row : *all)
        byID.insert(row.id, &row);

    // Where each folder sits, worked out once per folder however many items it holds.
    struct Place {
        bool hidden = false; // in the Trash, or below a folder that is
        std::vector<QUuid> ids;
        QString path;
    };
    QHash<QUuid, Place> places;
    // Gives the place of the item's parent. Example: an item in C, inside B, inside A, none
    // cached: the chain is C, B, A, then in reverse A gets path "A", B gets "A/B", C gets "A/B/C",
    // each cached.
    const auto placeOf = [&](const VaultObject& item) -> Place {
        // The chain up to the first ancestor already placed (or the top), at most the
        // breadcrumb's length, so parent links that loop end the walk.
        std::vector<const VaultObject*> chain;
        Place above;
        std::optional<QUuid> next = item.parentID;
        while (next && chain.size() < std::size_t(FileManagerLimits::kBreadcrumbLimit)) {
            if (const auto known = places.constFind(*next); known != places.cend()) {
                above = *known;
                break;
            }
            const VaultObject* parent = byID.value(*next);
            // An unknown parent stops the walk; the chain found so far is placed as if it sat at
            // the top.
            if (!parent)
                break;
            chain.push_back(parent);
            next = parent->parentID;
        }
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const VaultObject& folder = **it;
            above.hidden = above.hidden || folder.isInTrash;
            above.ids.push_back(folder.id);
            const QString name = m_names.displayName(folder);
            above.path = above.path.isEmpty() ? name : above.path + QLatin1Char('/') + name;
            places.insert(folder.id, above);
        }
        return above;
    };

    std::vector<PlacedItem> placed;
    for (const VaultObject& row : *all) {
        // A trashed row is skipped here; `hidden` then drops rows whose ancestor is trashed.
        if (row.isInTrash || (keep && !keep(row)))
            continue;
        Place place = placeOf(row);
        if (place.hidden)
            continue;
        placed.push_back({ row, std::move(place.ids), std::move(place.path) });
    }
    return placed;
}

} // namespace Quillbox
