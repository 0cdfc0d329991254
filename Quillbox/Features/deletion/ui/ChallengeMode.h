#pragma once

#include "Quillbox/Features/deletion/DeletionChallengeController.h"

#include <functional>
#include <vector>

namespace Quillbox {

// "--deletion-challenge": only the deletion challenge, in its own 640 × 720 window.
// `restoreHiddenApps` puts the hidden apps back before the program goes (the program
// passes it when it is built with hidden apps).
int runChallengeMode(int argc, char* argv[],
                     std::function<std::vector<DeletionChallengeController::HiddenAppReturn>()> restoreHiddenApps = {});

} // namespace Quillbox
