#pragma once

#include "ShellServices.h"

#include "../AppState.h"

namespace Quillbox {

class HiddenAppsScreenController;
class HiddenAppsStore;

// The hidden-app calls of the application state: the list is read at each unlock and
// emptied at each lock.
void useHiddenApps(AppStateCollaborators& collaborators, HiddenAppsStore& store);
// The hidden-app calls of the screens: the list, the launch hand-over (by identifier,
// after the list was read again) and the Hidden Apps section's screen.
void useHiddenApps(ShellServices& services, HiddenAppsStore& store, HiddenAppsScreenController& screen);

} // namespace Quillbox
