#pragma once

#include "FileManagerTypes.h"
#include "VaultObject.h"

#include <QtGlobal>

namespace Quillbox {

class Clock;
class DatabaseManager;
class ItemNames;
class VaultManager;

// The vault's health: payloads that nothing names any more, how much it stores, and
// whether every name and payload still opens with the key.
class VaultIntegrity final {
public:
    VaultIntegrity(VaultManager& vault, DatabaseManager& database, ItemNames& names, const Clock& clock);
    VaultIntegrity(const VaultIntegrity&) = delete;
    VaultIntegrity& operator=(const VaultIntegrity&) = delete;

    // Removes hidden ".partial" payloads in `objects` that an interrupted import left
    // behind and that are older than `minimumAgeSeconds` (so a write still under way in
    // another process is never touched). Their originals were never removed. Returns how
    // many went.
    int removeAbandonedPartials(qint64 minimumAgeSeconds = 3600);
    // Removes payloads that no row names (a crash between a row's delete and its payload's
    // leaves them), once they are older than `minimumAgeSeconds`; only when the rows could
    // be read. Returns how many went.
    int removeOrphanedPayloads(qint64 minimumAgeSeconds = 3600);
    [[nodiscard]] VaultStorageStats storageStats();
    // Never fails; every problem is a line of `failures`. Any thread.
    [[nodiscard]] IntegrityReport verifyIntegrity();

private:
    VaultManager& m_vault;
    DatabaseManager& m_db;
    ItemNames& m_names;
    const Clock& m_clock;
};

} // namespace Quillbox
