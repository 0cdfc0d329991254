#pragma once

#include "SettingsWindow.h"

namespace Quillbox {

class AppState;
struct ShellServices;

// The settings' collaborators in the running program: the shared vault, authentication,
// file service, and the backup and deletion features when they are built.
[[nodiscard]] SettingsServices systemSettingsServices(AppState& state, ShellServices& shell);

// Runs `work` on the thread pool and `then` on the main thread, unless `context` went.
void runOffMainThread(QObject* context, std::function<void()> work, std::function<void()> then);

} // namespace Quillbox
