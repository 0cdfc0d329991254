#include "ItemListing.h"

#include "DatabaseManager.h"
#include "ItemNames.h"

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
    QList<VaultObject> path;
    std::optional<QUuid> next = id;
    for (int steps = 0; next && steps < FileManagerLimits::kBreadcrumbLimit; ++steps) {
        auto row = m_db.fetchObject(*next);
        if (!row)
            return row.error();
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
            std::erase_if(*rows, [&](const VaultObject& row) { return row.parentID && trashed.contains(*row.parentID); });
        }
        break;
    }
    }
    if (rows)
        m_names.sortItems(*rows);
    return read;
}

} // namespace Quillbox
