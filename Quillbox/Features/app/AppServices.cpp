#include "AppState.h"

#include "Quillbox/Core/vault/VaultManager.h"

namespace Quillbox {

AppStateCollaborators AppStateCollaborators::fromSharedServices()
{
    AppStateCollaborators c;
    c.vaultExists = [] { return VaultManager::shared().vaultExists(); };
    c.isVaultUnlocked = [] { return VaultManager::shared().isUnlocked(); };
    c.lockVault = [] { VaultManager::shared().lock(); };
    return c;
}

} // namespace Quillbox
