#pragma once

#include "../common/Result.h"
#include "VaultObject.h"

#include <QString>

namespace Quillbox {

class DatabaseManager;
class FileManagerService;

// Addressing vault items from text, for the command-line tool: an item's id, or a path of
// display names from the vault root ("Reports/2024/summary.pdf"). Items in the trash are
// found too.
namespace ItemPath {

// Fails with "No item “…”." when nothing matches, and with a message listing every
// candidate (id, kind, path) when a path matches more than one item.
[[nodiscard]] Result<VaultObject> resolve(FileManagerService& service, DatabaseManager& database, const QString& text);

// The item's path of display names from the root ("A/B/name"); cycle-safe.
[[nodiscard]] QString pathOf(FileManagerService& service, DatabaseManager& database, const VaultObject& item);

} // namespace ItemPath

} // namespace Quillbox
