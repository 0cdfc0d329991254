#pragma once

#include "Quillbox/Core/common/Error.h"

namespace Quillbox {

enum class HiddenAppsError {
    sealedApp,
    moveFailed,
    copyFailed,
    vaultLocked,
    notAnApp,
    invalidBundle,
    cannotHideSelf,
    alreadyHidden,
    noPermission,
    appStillRunning,
    missingBundle,
    destinationExists,
    manifestUnreadable,
    // Copies of the app are running and quitting them was not allowed; nothing changed.
    appRunning,
};

template <>
struct ErrorTraits<HiddenAppsError> {
    static constexpr std::string_view domain = "HiddenAppsError";
    // The text of the cases without a payload; the others have their makers below.
    static QString describe(HiddenAppsError e);
};

namespace HiddenAppsErrors {
[[nodiscard]] Error sealedApp(const QString& appName);
[[nodiscard]] Error moveFailed(const QString& detail);
[[nodiscard]] Error copyFailed(const QString& detail);
// "NAME is running."
[[nodiscard]] Error appRunning(const QString& appName);
} // namespace HiddenAppsErrors

} // namespace Quillbox
