#pragma once

#include "DeletionChallengeController.h"
#include "GuardianConfig.h"

#include "Quillbox/Core/common/Result.h"

#include <QString>

#include <optional>

namespace Quillbox {

class Trash;

// Moves the protected bundle away after an authorised deletion: nothing to do when it is
// gone already; removed for good when it is the running bundle itself; otherwise to the
// Trash, and it must be gone afterwards.
[[nodiscard]] Status trashOriginalApp(const std::optional<GuardianConfig>& config, const std::optional<QString>& runningBundle,
                                      Trash& trash);

// The challenge's services from the shared instances: vault manager, authentication
// manager, backup key store, deletion backups, the recovery phrase and the platform. The
// face stage is left to the caller.
[[nodiscard]] DeletionChallengeController::Services sharedChallengeServices();

} // namespace Quillbox
