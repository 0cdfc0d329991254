#pragma once

#include <QPalette>
#include <QString>

namespace Quillbox {

// Applies the "appearance" preference to the whole application at once, every window and
// alert included: "light" and "dark" use the Fusion style with a light or dark palette,
// "system" (or anything else) puts back the style and palette the desktop gave the
// program. Call it after the application object exists.
void applyAppearance(const QString& appearance);

[[nodiscard]] QPalette darkPalette();

} // namespace Quillbox
