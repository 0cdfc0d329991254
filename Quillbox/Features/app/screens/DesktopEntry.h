#pragma once

#include "Quillbox/Core/common/Result.h"

#include <QString>

namespace Quillbox {

// The desktop entry that makes "qeltvault:" links open this program. Written at start-up
// when missing or different from what this copy of the program would write.
namespace DesktopEntry {

inline const QString fileName = QStringLiteral("com.quillbox.app.desktop");

// The folder for per-user desktop entries (normally ~/.local/share/applications).
[[nodiscard]] QString userApplicationsFolder();

// Where the program keeps the link its desktop entry starts it through (normally
// ~/.local/share/com.quillbox.app), and the link's name there.
[[nodiscard]] QString launcherFolder();
inline const QString launcherName = QStringLiteral("Quillbox");

// True for a path every desktop starts as written when it stands unquoted at the start
// of Exec: letters, digits, "/._+,:@=-" and non-ASCII text only. xdg-open's own fallback
// (on desktops it does not know) cuts Exec at the first space and lets the shell split
// and expand the rest, so a bundle path like ".../QELT Vault.app/..." never works there.
[[nodiscard]] bool isPlainExecPath(const QString& path);

// The Exec value for `program`: the path as it is when plain, else quoted and escaped as
// the desktop entry rules require (so a path with spaces, quotes or dollar signs
// survives), then " %u". Absent for a path that cannot be written into an entry (a line
// break in it).
[[nodiscard]] std::optional<QString> execLine(const QString& program);

// The whole entry starting `program` (the launcher link, or the executable itself).
[[nodiscard]] std::optional<QByteArray> contents(const QString& program);

enum class Outcome {
    unchanged,
    written,
};

// Points `folder`/Quillbox at `executable` (a symbolic link, replaced in one step when it
// leads elsewhere) and returns the link's path.
[[nodiscard]] Result<QString> ensureLauncher(const QString& folder, const QString& executable);

// Writes `applicationsFolder`/com.quillbox.app.desktop when it is missing or stale. The
// entry starts the program through the launcher link in `launcherFolder` when that path
// is plain and the link could be made, else through the executable itself.
[[nodiscard]] Result<Outcome> ensure(const QString& applicationsFolder, const QString& executable, const QString& launcherFolder);
// The same with the program's own launcher folder.
[[nodiscard]] Result<Outcome> ensure(const QString& applicationsFolder, const QString& executable);

} // namespace DesktopEntry

} // namespace Quillbox
