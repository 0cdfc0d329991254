#pragma once

#include <QIcon>
#include <QString>

namespace Quillbox {

// The icon for one of the screen's symbol names ("lock.shield.fill", "folder.fill", …):
// the freedesktop theme icon of the same meaning, else a built-in style icon.
[[nodiscard]] QIcon symbolIcon(const QString& symbol);

} // namespace Quillbox
