#pragma once

#include "../LaunchMode.h"

#include <QString>

namespace Quillbox {

class AppState;

// The one screen that fills the main window.
enum class RootScreen {
    challenge,
    backupAccess,
    onboarding,
    locked,
    main,
};

// Evaluated top-down on every change of the application state.
[[nodiscard]] RootScreen routeFor(LaunchMode mode, bool runningFromBackup, const AppState& state);

enum class ColorScheme {
    system,
    light,
    dark,
};

// "light" and "dark" force a scheme; anything else follows the system.
[[nodiscard]] ColorScheme colorSchemeFor(const QString& appearance);

} // namespace Quillbox
