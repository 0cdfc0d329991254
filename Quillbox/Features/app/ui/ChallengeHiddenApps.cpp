#include "ChallengeHiddenApps.h"

#include "Quillbox/Core/platform/AdministratorRunner.h"
#include "Quillbox/Core/platform/FileFlags.h"
#include "Quillbox/Core/platform/LaunchServices.h"
#include "Quillbox/Core/platform/Trash.h"
#include "Quillbox/Core/platform/Workspace.h"
#include "Quillbox/Core/vault/VaultManager.h"
#include "Quillbox/Features/hiddenapps/HiddenAppsError.h"
#include "Quillbox/Features/hiddenapps/HiddenAppsService.h"

namespace Quillbox {

std::vector<DeletionChallengeController::HiddenAppReturn> returnHiddenApps(HiddenAppsService& service)
{
    std::vector<DeletionChallengeController::HiddenAppReturn> report;
    for (HiddenAppsService::ReturnedApp& app : service.restoreAllToOriginalPlaces(RunningCopies::quit)) {
        DeletionChallengeController::HiddenAppReturn line;
        line.name = std::move(app.name);
        line.restoredPath = std::move(app.restoredPath);
        if (app.failure) {
            // Only the vault password opens the list in the challenge; the recovery phrase
            // does not, and "unlock first" would point at a program that is going away.
            line.problem = app.failure->is(HiddenAppsError::vaultLocked)
                ? QStringLiteral("The hidden-app list can only be opened with the vault password.")
                : app.failure->message();
        }
        line.vaultCopyPath = std::move(app.storedPath);
        report.push_back(std::move(line));
    }
    return report;
}

std::vector<DeletionChallengeController::HiddenAppReturn> returnHiddenAppsWithSystemServices()
{
    PkexecAdministratorRunner administrator;
    LinuxWorkspace workspace;
    DesktopEntryLaunchServices launchServices;
    LinuxFileFlags flags;
    LinuxTrash trash;
    // Waits, as it goes, for the stored copies it handed to its background removal.
    HiddenAppsService service(VaultManager::shared(), HiddenAppsPlatform { administrator, workspace, launchServices, flags, trash });
    return returnHiddenApps(service);
}

} // namespace Quillbox
