#pragma once

#include "Quillbox/Features/face/flows/FaceFlowServices.h"

namespace Quillbox {

// A camera controller over the system's default camera (Qt Multimedia) with the Linux
// permission check. Nothing is opened until the controller starts.
std::unique_ptr<FaceCameraController> makeSystemFaceCamera();

// The face screens' services over the shared face manager and vault, with the system
// camera. `isVaultLocked` is the application state's view (absent: the vault manager's).
FaceFlowServices systemFaceFlowServices(std::function<bool()> isVaultLocked = {});

} // namespace Quillbox
