/*
 * Fills the application state's and the screens' callback tables with calls on one
 * HiddenAppsStore. Every lambda holds the store by reference, so the store has to outlive both
 * tables. The stamp callback reads a change stamp of the catalogue manifest in the current vault
 * directory.
 */
#include "HiddenAppsServices.h"

#include "VaultChangeWatcher.h"

#include "Quillbox/Features/hiddenapps/HiddenAppsCatalogue.h"
#include "Quillbox/Features/hiddenapps/HiddenAppsScreenController.h"
#include "Quillbox/Features/hiddenapps/HiddenAppsStore.h"

namespace Quillbox {

void useHiddenApps(AppStateCollaborators& collaborators, HiddenAppsStore& store)
{
    collaborators.reloadHiddenApps = [&store] { store.reload(); };
    collaborators.clearHiddenApps = [&store] { store.clear(); };
    collaborators.isHiddenApp = [&store](const QUuid& id) { return store.contains(id); };
}

void useHiddenApps(ShellServices& services, HiddenAppsStore& store, HiddenAppsScreenController& screen)
{
    services.reloadHiddenApps = [&store] { store.reload(); };
    services.hasHiddenApp = [&store](const QUuid& id) { return store.contains(id); };
    services.launchHiddenApp = [&store](const QUuid& id, QObject* receiver, std::function<void(Status)> done) {
        store.launch(id, receiver, std::move(done));
    };
    services.hiddenAppsScreen = &screen;
    // The vaultDirectory callback is copied now, so a later replacement in services is not seen.
    // Without a directory, or when it answers none, the stamp is an empty byte array.
    services.hiddenAppsStamp = [directory = services.vaultDirectory]() -> QByteArray {
        const std::optional<QString> vault = directory ? directory() : std::nullopt;
        return vault ? VaultChangeWatcher::fileStamp(HiddenAppsCatalogue::manifestPath(*vault)) : QByteArray();
    };
}

} // namespace Quillbox
