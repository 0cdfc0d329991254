#pragma once

#include "Quillbox/Core/common/Result.h"

#include <QString>

namespace Quillbox::LaunchLinkSetup {

inline const QString schemeMimeType = QStringLiteral("x-scheme-handler/qeltvault");
inline const QString desktopFileId = QStringLiteral("com.quillbox.app.desktop");

// How this process was started. Only a normal start of the installed program may name
// itself the handler of launch links: the guardian, the deletion challenge and a copy
// started from a backup folder leave the user's settings alone.
enum class StartKind {
    normal,
    guardian,
    challenge,
    backupCopy,
};

// Names the program's desktop entry as the default handler of "qeltvault:" links in the
// user's mimeapps.list (merged, replaced atomically), so that `xdg-open` of a gate reaches
// this program. Returns whether the file changed; false without touching it for any
// start other than a normal one.
[[nodiscard]] Result<bool> registerLaunchLinkHandler(StartKind kind, const QString& mimeAppsFile);
// The same for the user's own mimeapps.list.
[[nodiscard]] Result<bool> registerLaunchLinkHandler(StartKind kind);

} // namespace Quillbox::LaunchLinkSetup
