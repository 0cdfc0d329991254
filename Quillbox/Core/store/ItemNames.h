#pragma once

#include "../common/Result.h"
#include "VaultObject.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace Quillbox {

class CryptoEngine;
class SymmetricKey;
class VaultManager;

// The readable names of vault items: opened from their sealed form when first asked for
// and kept until the vault locks; and the order in which listings show items. Any thread.
class ItemNames final {
public:
    ItemNames(VaultManager& vault, const CryptoEngine& crypto);
    ItemNames(const ItemNames&) = delete;
    ItemNames& operator=(const ItemNames&) = delete;

    // The checked name (trimmed), or invalidName.
    [[nodiscard]] static Result<QString> checkName(const QString& text);
    // The readable name, "Locked item" without the master key, "Unreadable item" when the
    // sealed name does not open.
    [[nodiscard]] QString displayName(const VaultObject& item);
    [[nodiscard]] std::optional<QString> openName(const VaultObject& item, const SymmetricKey& key) const;
    [[nodiscard]] Result<QByteArray> sealName(const QString& name, const SymmetricKey& key) const;
    // Folders first, then natural, case-insensitive order of the display names.
    void sortItems(std::vector<VaultObject>& items);

    // Read before a name is opened and handed to cacheName with it: a name opened before
    // a lock is never cached after it.
    [[nodiscard]] quint64 cacheGeneration() const;
    void cacheName(const QUuid& id, const QString& name, quint64 generation);
    // Forgets every opened name: another process renamed items.
    void forgetNames();
    // On lock: forgets every opened name and starts a new generation.
    void clear();
    // Runs `step` under the cache's lock if no lock came since `generation`, so a lock
    // cannot slip in between; whether it ran and returned true.
    bool whileCurrent(quint64 generation, const std::function<bool()>& step);

private:
    VaultManager& m_vault;
    const CryptoEngine& m_crypto;

    mutable QMutex m_cacheLock;
    QHash<QUuid, QString> m_nameCache;
    quint64 m_generation = 0; // bumped on lock, so a worker never caches a name afterwards
};

} // namespace Quillbox
