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

// The Exec value for `executable`: quoted and escaped as the desktop entry rules require
// (so a bundle path with spaces, quotes or dollar signs survives), then " %u".
// Absent for a path that cannot be written into an entry (a line break in it).
[[nodiscard]] std::optional<QString> execLine(const QString& executable);

// The whole entry for `executable`.
[[nodiscard]] std::optional<QByteArray> contents(const QString& executable);

enum class Outcome {
    unchanged,
    written,
};

// Writes `folder`/com.quillbox.app.desktop when it is missing or stale.
[[nodiscard]] Result<Outcome> ensure(const QString& folder, const QString& executable);

} // namespace DesktopEntry

} // namespace Quillbox
