#pragma once

#include "FaceCameraController.h"

#include "Quillbox/Core/common/Result.h"
#include "Quillbox/Core/common/SymmetricKey.h"

#include <QDateTime>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace Quillbox {

class AppState;
class FaceAuthManager;
class VaultManager;

// What the face screens ask of the rest of the program, as plain calls so tests pass
// fakes. fromShared() fills every call from the application's services.
struct FaceFlowServices {
    std::function<std::unique_ptr<FaceCameraController>()> makeCamera;
    std::function<bool()> isModelAvailable;
    std::function<bool()> isEnrolled;
    std::function<bool()> canLoadEnrollment;
    std::function<bool(std::span<const float>)> matches;
    std::function<Result<SymmetricKey>()> loadFaceMasterKey;
    // Slow (reads and checks the key file): the unlock flow calls it off the main thread.
    std::function<Status(const SymmetricKey&)> unlockWithKey;
    std::function<void()> invalidateStaleKey;
    std::function<Status(const std::vector<std::vector<float>>&)> saveEnrollment;
    std::function<bool()> isVaultLocked;
    // The wall clock (slow-scan hint).
    std::function<QDateTime()> now;
    // Runs slow work off the main thread (the vault unlock); the job posts its own answer back.
    std::function<void(std::function<void()>)> background;

    // `camera` makes each screen's camera controller (the Qt camera in the application).
    static FaceFlowServices fromShared(std::function<std::unique_ptr<FaceCameraController>()> camera,
                                       FaceAuthManager& faces, VaultManager& vault, std::function<bool()> isVaultLocked);
};

} // namespace Quillbox
