/*
 * Picks the screen that fills the main window, and maps the appearance setting to a color scheme.
 */
#include "RootRouting.h"

#include "../AppState.h"

namespace Quillbox {

RootScreen routeFor(LaunchMode mode, bool runningFromBackup, const AppState& state)
{
    // The order sets priority: a challenge launch beats every state, and an unopened backup copy
    // comes before onboarding, which comes before the lock.
    if (mode == LaunchMode::challenge)
        return RootScreen::challenge;
    if (runningFromBackup && !state.backupOpened())
        return RootScreen::backupAccess;
    if (state.isOnboardingRequired())
        return RootScreen::onboarding;
    if (state.isLocked())
        return RootScreen::locked;
    return RootScreen::main;
}

ColorScheme colorSchemeFor(const QString& appearance)
{
    // Comparison is exact and case-sensitive, so "Dark" follows the system.
    if (appearance == QLatin1String("light"))
        return ColorScheme::light;
    if (appearance == QLatin1String("dark"))
        return ColorScheme::dark;
    return ColorScheme::system;
}

} // namespace Quillbox
