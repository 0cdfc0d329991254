#pragma once

#include "../common/Result.h"
#include "VaultObject.h"

#include <QFileSystemWatcher>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace Quillbox {

class Clock;
class DatabaseManager;
class ItemContents;
class ItemNames;
class ItemOperations;
class VaultManager;
struct TemporaryCopy;

// Points where a test stages a crash or a failure; empty in the program.
struct SaveBackHooks {
    // The new payload is on stable storage and no row names it yet (its path).
    std::function<void(const QString&)> afterNewPayload;
    // Replaces the payload write's outcome (a full disk, a read error).
    std::function<Status()> failPayloadWrite;
};

// Brings the changes that other programs make to opened copies back into the vault. Each
// copy's folder and the copy itself are watched, so a save in place and a save that renames
// a new file over the copy are both seen; once a copy has stayed unchanged for the settle
// delay, its contents are sealed into a new payload, the row is pointed at it in one
// transaction, and the old payload goes. A crash at any point leaves the old or the new
// contents whole. Owner thread (the main thread).
class OpenedCopies final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OpenedCopies)

public:
    static constexpr std::chrono::milliseconds kDefaultSettleDelay { 2000 };

    OpenedCopies(VaultManager& vault, DatabaseManager& database, ItemNames& names, ItemOperations& operations,
                 ItemContents& contents, const Clock& clock, QObject* parent = nullptr);
    ~OpenedCopies() override;

    void setSettleDelay(std::chrono::milliseconds delay) { m_settleDelay = delay; }
    void setHooks(SaveBackHooks hooks) { m_hooks = std::move(hooks); }

    // Starts following a copy that was just handed to a program.
    void watch(const std::shared_ptr<TemporaryCopy>& copy);
    // Stops following every copy (they are about to be erased).
    void stopWatching();
    // How many copies are followed now.
    [[nodiscard]] int watchedCount() const { return static_cast<int>(m_watched.size()); }

    // Seals every copy of this process that changed since its last save, at once (before
    // the copies are erased). A copy that cannot be saved is kept aside and is not erased;
    // the number of those is returned.
    int saveChangedCopies();
    // Seals this copy's present contents into its item (or a new item, when its item was
    // deleted or put in the Trash meanwhile).
    [[nodiscard]] Status saveBack(TemporaryCopy& copy);

signals:
    // A copy's changes are in the vault now (its item's display name).
    void copySaved(const QString& name);
    // They could not be saved; the copy stays and is tried again at its next change.
    void copySaveFailed(const QString& name, const Quillbox::Error& error);

private:
    struct Watched;
    void changed(const QString& path);
    void settled(const QString& folder);

    VaultManager& m_vault;
    DatabaseManager& m_db;
    ItemNames& m_names;
    ItemOperations& m_operations;
    ItemContents& m_contents;
    const Clock& m_clock;
    SaveBackHooks m_hooks;
    std::chrono::milliseconds m_settleDelay = kDefaultSettleDelay;

    QFileSystemWatcher m_watcher;
    // By the copy's folder.
    QHash<QString, std::shared_ptr<Watched>> m_watched;
};

} // namespace Quillbox
