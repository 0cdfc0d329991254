#pragma once

#include "../screens/ShellServices.h"

#include "Quillbox/Features/face/flows/FaceFlowServices.h"

namespace Quillbox {

class AppState;

// The face unlock and enrollment sheets over `faces` (the system camera in the
// application, a fake one in tests). A face unlock announces itself for a moment, then
// unlocks the application state; that wait belongs to the state, so closing the sheet
// in between cannot lose the unlock.
void useFaceSheets(ShellServices& services, AppState& state, FaceFlowServices faces);

} // namespace Quillbox
