/*
 * Binds every FaceFlowServices call to the application's face manager and vault manager, plus the
 * wall clock and Qt's global thread pool.
 */
#include "FaceFlowServices.h"

#include "Quillbox/Core/vault/VaultManager.h"
#include "Quillbox/Features/face/FaceAuthManager.h"

#include <QThreadPool>

namespace Quillbox {

FaceFlowServices FaceFlowServices::fromShared(std::function<std::unique_ptr<FaceCameraController>()> camera,
                                              FaceAuthManager& faces, VaultManager& vault, std::function<bool()> isVaultLocked)
{
    FaceFlowServices s;
    s.makeCamera = std::move(camera);
    // These lambdas hold references, so faces and vault must outlive every copy of the returned
    // services.
    s.isModelAvailable = [&faces] { return faces.isModelAvailable(); };
    s.isEnrolled = [&faces] { return faces.isEnrolled(); };
    // Success means only that an enrollment loads; the loaded data itself is discarded.
    s.canLoadEnrollment = [&faces] { return faces.loadEnrollment().has_value(); };
    s.matches = [&faces](std::span<const float> embedding) { return faces.match(embedding).has_value(); };
    s.loadFaceMasterKey = [&faces] { return faces.loadFaceMasterKey(); };
    s.unlockWithKey = [&vault](const SymmetricKey& key) { return vault.unlockWithKey(key); };
    s.invalidateStaleKey = [&faces] { faces.invalidateStaleKey(); };
    s.saveEnrollment = [&faces](const std::vector<std::vector<float>>& samples) { return faces.saveEnrollment(samples); };
    // An empty isVaultLocked falls back to asking the vault whether it is unlocked.
    s.isVaultLocked = isVaultLocked ? std::move(isVaultLocked) : std::function<bool()>([&vault] { return !vault.isUnlocked(); });
    s.now = [] { return QDateTime::currentDateTimeUtc(); };
    // Jobs run on a pool thread and must post any result back to the main thread themselves.
    s.background = [](std::function<void()> job) { QThreadPool::globalInstance()->start(std::move(job)); };
    return s;
}

} // namespace Quillbox
