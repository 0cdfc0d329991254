#pragma once

#include "AppIcons.h"
#include "BackgroundRemover.h"
#include "HiddenAppEntry.h"
#include "HiddenAppsCatalogue.h"

#include "Quillbox/Core/common/Result.h"
#include "Quillbox/Core/common/SymmetricKey.h"
#include "Quillbox/Core/platform/Workspace.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Quillbox {

class AdministratorRunner;
class FileFlags;
class LaunchServices;
class Trash;
class VaultManager;

// What hiding, restoring or deleting does about copies of the app that are running: turn
// the operation away (the app keeps running, nothing changes) or ask them to quit first.
// Quitting may lose the user's unsaved work, so only the user's own "yes" chooses it.
enum class RunningCopies { refuse, quit };

// The platform services hidden apps use; owned by whoever builds the service.
struct HiddenAppsPlatform {
    AdministratorRunner& administrator;
    Workspace& workspace;
    LaunchServices& launchServices;
    FileFlags& flags;
    Trash& trash;
};

// A stored item in "HiddenApps" that no entry names, as the screen lists it for recovery.
struct RecoverableApp {
    QString path; // the stored item
    QString displayName; // from its Info.plist, else its file name
    qint64 sizeBytes = 0;

    friend bool operator==(const RecoverableApp&, const RecoverableApp&) = default;
};

// Hiding, restoring, deleting and launching hidden apps: the file work, synchronous and
// without any observable state, so the application runs it on a worker and the
// command-line tool runs it directly. Every change of the catalogue happens under the
// catalogue lock, starting from the list as it is on disk; an unreadable list stops the
// operation before anything moves.
class HiddenAppsService final {
public:
    static inline const QString ownBundleIdentifier = QStringLiteral("com.quillbox.app");
    static constexpr int kQuitPollIntervalMs = 100;
    static constexpr int kQuitPollLimit = 50;

    // The fixed command the administrator runs: remove the original ($1), put the gate
    // link ($2) in its place. Its own failures exit 10 to 13, never 126 or 127.
    static const QString administratorReplaceScript;

    // How the service waits and decides where it would otherwise ask the system; an
    // empty one is the real thing.
    struct Options {
        // The pause between two checks whether quitting copies are gone; default: a real
        // sleep of that long.
        std::function<void(int milliseconds)> quitWaiter;
        // Whether moving the item at a path needs administrator approval; default: unless
        // the item is the user's own and its folder writable.
        std::function<bool(const QString& path)> administratorCheck;
        // Where a recovered app is taken to have come from; default: usualAppsFolder().
        QString recoveredAppsFolder;
    };

    // `ownBundlePath`: the running application's own bundle, which may not be hidden.
    HiddenAppsService(VaultManager& vault, HiddenAppsPlatform platform, QString ownBundlePath = {}, Options options = {});
    // Waits until stored copies handed to the background removal are gone.
    ~HiddenAppsService();
    HiddenAppsService(const HiddenAppsService&) = delete;
    HiddenAppsService& operator=(const HiddenAppsService&) = delete;

    // --- catalogue ---
    [[nodiscard]] Result<std::vector<HiddenAppEntry>> loadEntries() const;
    [[nodiscard]] std::optional<QString> url(const HiddenAppEntry& entry) const;
    [[nodiscard]] bool isMissing(const HiddenAppEntry& entry) const;
    [[nodiscard]] std::optional<QString> linkTarget(const HiddenAppEntry& entry) const;
    // Bundles in "HiddenApps" without an entry (recoverable by hand).
    [[nodiscard]] QStringList recoverableBundles() const;
    // Hands whatever an interrupted run left in "HiddenApps/.Removing" to the background
    // removal; never fails.
    void sweepRemovals();
    // Returns once every stored copy handed to the background removal is gone.
    void waitForRemovals() { m_remover.waitUntilIdle(); }
    // Repairs gates for the given entries; never fails.
    void ensureGateways(const std::vector<HiddenAppEntry>& entries);
    // The launcher clean-up of one stored bundle: hidden flag, forgotten by launchers.
    void hideStoredBundleFromLaunchers(const HiddenAppEntry& entry);

    // --- hiding ---
    // The whole operation: checks, running copies, moving into the vault. With running
    // copies and `refuse`: appRunning, before anything has changed.
    [[nodiscard]] Result<HiddenAppEntry> hideApp(const QString& path, RunningCopies running = RunningCopies::refuse);
    [[nodiscard]] Status validate(const QString& appPath, const QString& vault) const;
    [[nodiscard]] Status quitRunningCopies(const QString& appPath);
    [[nodiscard]] std::vector<RunningApplication> runningApplications(const QString& appPath) const;
    [[nodiscard]] Result<HiddenAppEntry> moveIntoVault(const QString& appPath, const QString& vault, const SymmetricKey& key);
    [[nodiscard]] QString appName(const QString& appPath) const;
    [[nodiscard]] bool requiresAdministrator(const QString& appPath) const;
    [[nodiscard]] bool isProtected(const QString& appPath) const;

    // --- restoring, deleting, launching ---
    // Running copies as for hideApp.
    [[nodiscard]] Result<QString> restore(const HiddenAppEntry& entry, const QString& destinationFolder,
                                          RunningCopies running = RunningCopies::refuse);
    [[nodiscard]] Status deleteApp(const HiddenAppEntry& entry, RunningCopies running = RunningCopies::refuse);
    [[nodiscard]] Status launch(const HiddenAppEntry& entry);

    // What became of one hidden app when every app was put back.
    struct ReturnedApp {
        QString name;
        QString originalPath; // empty when the list could not be read
        std::optional<QString> restoredPath; // where the app is now, once it is back
        std::optional<Error> failure; // why it is not back
        QString storedPath; // its copy in the vault folder while it is not back; empty when gone
    };
    // Puts every hidden app back at its original path (the program that kept them is going
    // away). One that cannot go back stays in the vault folder, named with its path there;
    // so does every stored app when the list cannot be read (a locked vault among others),
    // and every one an interrupted operation left without an entry.
    [[nodiscard]] std::vector<ReturnedApp> restoreAllToOriginalPlaces(RunningCopies running);
    // --- recovering, icons ---
    // The folder apps usually live in: ~/Applications when there is one, else home.
    [[nodiscard]] static QString usualAppsFolder();
    // What recoverableBundles() finds, each with the name and size the screen shows.
    [[nodiscard]] std::vector<RecoverableApp> recoverableApps() const;
    // Takes a stored item that no entry names back into the catalogue as a hidden app, so
    // it can be opened, restored or deleted like any other. Where it came from was never
    // recorded: its original place is taken to be in the usual apps folder, under the name
    // it would be restored with, and its gate goes there when that place is free.
    [[nodiscard]] Result<HiddenAppEntry> recover(const QString& storedItem);
    // The icon of a hidden app: its bundle's own (for a link entry, the bundle the link
    // leads to), else the one the desktop's launchers show for its original place.
    [[nodiscard]] AppIconSource iconSource(const HiddenAppEntry& entry) const;
    [[nodiscard]] AppIconSource iconSource(const RecoverableApp& app) const;

private:
    struct Unlocked {
        QString vault;
        std::shared_ptr<const SymmetricKey> key;
    };
    [[nodiscard]] std::optional<Unlocked> unlocked() const;
    // The list as it is on disk, read under the catalogue lock; the lock is held for as
    // long as the result lives, so a change written back is made from this very list.
    struct LockedCatalogue {
        HiddenAppsCatalogue::Lock lock;
        std::vector<HiddenAppEntry> entries;
    };
    [[nodiscard]] Result<LockedCatalogue> lockCatalogue(const QString& vault, const SymmetricKey& key) const;
    [[nodiscard]] QString storedPath(const HiddenAppEntry& entry, const QString& vault) const;
    // Quits the running copies of the item at `path`, or refuses with appRunning for `name`.
    [[nodiscard]] Status handleRunningCopies(const QString& path, const QString& name, RunningCopies running);
    // The item a stored app was hidden as: an AppImage is the file inside its wrapper.
    [[nodiscard]] QString storedItem(const HiddenAppEntry& entry, const QString& vault) const;
    // Drops a stored item the catalogue no longer names: one rename out of sight into
    // "HiddenApps/.Removing", removed in the background; removed in place when that fails.
    void discardStored(const QString& stored, const QString& vault);

    VaultManager& m_vault;
    HiddenAppsPlatform m_platform;
    QString m_ownBundlePath;
    std::function<void(int)> m_wait;
    std::function<bool(const QString&)> m_needsAdministrator;
    QString m_recoveredAppsFolder;
    // Last member: destroyed (and so waited for) before anything else goes.
    BackgroundRemover m_remover;
};

} // namespace Quillbox
