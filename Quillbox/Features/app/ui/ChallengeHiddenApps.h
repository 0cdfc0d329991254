#pragma once

#include "Quillbox/Features/deletion/DeletionChallengeController.h"

#include <vector>

namespace Quillbox {

class HiddenAppsService;

// The deletion challenge's step before the program goes to the Trash: every hidden app back
// at the path it was hidden from, so no launch gate is left leading to a program that is
// gone. Running copies are asked to quit without a further question: the user has just
// authorised deleting the program that keeps these apps, and one that does not quit stays
// whole in the vault folder, which the deletion keeps, with its path in the report.
[[nodiscard]] std::vector<DeletionChallengeController::HiddenAppReturn> returnHiddenApps(HiddenAppsService& service);

// The same over the desktop's own services and the program's shared vault; any thread.
[[nodiscard]] std::vector<DeletionChallengeController::HiddenAppReturn> returnHiddenAppsWithSystemServices();

} // namespace Quillbox
