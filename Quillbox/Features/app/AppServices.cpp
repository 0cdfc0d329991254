/*
 * Wires the application state to this program's singleton services. Each collaborator is a lambda
 * that looks up its shared instance only when AppState calls it, not when the struct is built.
 * Collaborators left unset here, such as isHiddenApp, activateApplication and
 * sessionIdleMilliseconds, are skipped or treated as absent by AppState.
 */
#include "AppState.h"

#include "Quillbox/Core/store/FileManagerService.h"
#include "Quillbox/Core/vault/AuthManager.h"
#include "Quillbox/Core/vault/VaultManager.h"

#if defined(QUILLBOX_HAVE_FACE)
#include "Quillbox/Features/face/FaceAuthManager.h"
#endif

namespace Quillbox {

AppStateCollaborators AppStateCollaborators::fromSharedServices()
{
    AppStateCollaborators c;
    c.vaultExists = [] { return VaultManager::shared().vaultExists(); };
    c.isVaultUnlocked = [] { return VaultManager::shared().isUnlocked(); };
    c.lockVault = [] { VaultManager::shared().lock(); };
    c.markAuthUnlocked = [] { AuthManager::shared().markUnlocked(); };
    c.lockAuth = [] { AuthManager::shared().lock(); };
    c.clearSensitiveCaches = [] { FileManagerService::shared().clearSensitiveCaches(); };
    // The save's result is discarded, so a lock goes ahead whatever the save reports.
    c.saveOpenedCopies = [] { (void)FileManagerService::shared().saveChangedCopies(); };
    c.cleanupTemporaryExports = [] { FileManagerService::shared().cleanupTemporaryExports(); };
    // Hidden apps join with their store: reloadHiddenApps and clearHiddenApps stay empty.
#if defined(QUILLBOX_HAVE_FACE)
    c.refreshFaceStatus = [] { FaceAuthManager::shared().refreshStatus(); };
#endif
    return c;
}

} // namespace Quillbox
