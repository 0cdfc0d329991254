#pragma once

#include <QIcon>
#include <QString>

namespace Quillbox {

// The icon for one of the screen's symbol names ("lock.shield.fill", "folder.fill", …):
// for the sidebar sections and the list and grid views one drawn here; for the others the
// freedesktop theme icon of the same meaning, else a drawn or built-in style icon.
[[nodiscard]] QIcon symbolIcon(const QString& symbol);

// A file's type icon from the desktop's icon theme, found by its name in the MIME
// database (the type's own icon, else its generic one, else the plain document symbol).
[[nodiscard]] QIcon fileTypeIcon(const QString& fileName);

} // namespace Quillbox
