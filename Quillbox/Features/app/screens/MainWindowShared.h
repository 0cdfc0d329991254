#pragma once

#include <QString>

namespace Quillbox {

// Texts the parts of the main window share in their alerts and dialogs.
namespace MainWindowTexts {
inline const QString defaultErrorTitle = QStringLiteral("Error");
} // namespace MainWindowTexts

} // namespace Quillbox
