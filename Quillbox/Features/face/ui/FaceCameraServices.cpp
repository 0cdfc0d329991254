/*
 * Wires the face screens to the system camera, the Linux camera permission check and the shared
 * face and vault managers.
 */
#include "FaceCameraServices.h"

#include "Quillbox/Core/platform/camera/QtCameraFrameSource.h"
#include "Quillbox/Core/vault/VaultManager.h"
#include "Quillbox/Features/face/FaceAuthManager.h"

namespace Quillbox {

std::unique_ptr<FaceCameraController> makeSystemFaceCamera()
{
    return std::make_unique<FaceCameraController>(std::make_unique<QtCameraFrameSource>(),
                                                  std::make_shared<LinuxCameraAuthorization>());
}

FaceFlowServices systemFaceFlowServices(std::function<bool()> isVaultLocked)
{
    // The factory function itself is passed, not a camera, so creating one is left to whoever
    // calls it.
    return FaceFlowServices::fromShared(&makeSystemFaceCamera, FaceAuthManager::shared(), VaultManager::shared(),
                                        std::move(isVaultLocked));
}

} // namespace Quillbox
