/*
 * Turns vault items into slash-joined paths of display names and turns text back into items, for
 * the command line. pathOf climbs parent links from the item to the top. resolve first tries the
 * text as an item id. Otherwise it descends from the root one component at a time, following every
 * branch whose display name matches, and returns the single match or an error that lists all the
 * candidates.
 */
#include "ItemPath.h"

#include "DatabaseManager.h"
#include "FileManagerService.h"

#include <QSet>

namespace Quillbox::ItemPath {

QString pathOf(FileManagerService& service, DatabaseManager& database, const VaultObject& item)
{
    QStringList parts { service.displayName(item) };
    std::optional<QUuid> parent = item.parentID;
    QSet<QUuid> seen { item.id };
    // The seen set stops a parent loop, and the size check caps the climb at about
    // kBreadcrumbLimit ancestors.
    while (parent && !seen.contains(*parent) && seen.size() <= FileManagerService::kBreadcrumbLimit) {
        seen.insert(*parent);
        auto row = database.fetchObject(*parent);
        // A failed or missing parent ends the path quietly, so the path then starts at the highest
        // ancestor that could be read.
        if (!row || !row->has_value())
            break;
        parts.prepend(service.displayName(**row));
        parent = (*row)->parentID;
    }
    return parts.join(QLatin1Char('/'));
}

Result<VaultObject> resolve(FileManagerService& service, DatabaseManager& database, const QString& text)
{
    // An id that names no row falls through to the path lookup, so an item whose display name
    // looks like an id can still be found by path.
    if (auto id = parseCanonicalUuid(text)) {
        auto row = database.fetchObject(*id);
        if (!row)
            return row.error();
        if (row->has_value())
            return **row;
    }
    // Empty parts are skipped, so "/Reports//2024/" is read as "Reports/2024".
    const QStringList components = text.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (components.isEmpty())
        return Error::platform(QStringLiteral("No item “%1”.").arg(text));

    // Names need not be unique, so every branch that matches so far is followed.
    std::vector<std::optional<QUuid>> parents { std::nullopt };
    std::vector<VaultObject> matches;
    for (const QString& component : components) {
        matches.clear();
        for (const auto& parent : parents) {
            auto children = database.fetchChildren(parent, true);
            if (!children)
                return children.error();
            for (VaultObject& child : *children) {
                if (service.displayName(child) == component)
                    matches.push_back(std::move(child));
            }
        }
        // For "A/B" with two top-level folders named A and only one of them holding B, parents
        // becomes both A folders and matches ends up holding that one B.
        if (matches.empty())
            return Error::platform(QStringLiteral("No item “%1”.").arg(text));
        parents.clear();
        for (const VaultObject& match : matches)
            parents.emplace_back(match.id);
    }
    if (matches.size() == 1)
        return matches.front();
    QString message = QStringLiteral("“%1” matches more than one item; use an id:").arg(text);
    for (const VaultObject& match : matches) {
        message += QStringLiteral("\n  %1  %2%3  %4")
                       .arg(uuidText(match.id), rawValue(match.type), match.isInTrash ? QStringLiteral(" (in trash)") : QString(),
                            pathOf(service, database, match));
    }
    return Error::platform(message);
}

} // namespace Quillbox::ItemPath
