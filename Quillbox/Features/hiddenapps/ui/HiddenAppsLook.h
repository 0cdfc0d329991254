#pragma once

#include <QColor>
#include <QIcon>
#include <QStyle>

class QLabel;
class QProgressBar;
class QString;
class QWidget;

// The pieces the hidden-apps page and its cards are built of.
namespace Quillbox::HiddenAppsLook {

constexpr int kCardWidth = 200;
constexpr int kIconSize = 64;

// Selectable text that wraps.
[[nodiscard]] QLabel* label(const QString& text, QWidget* parent, const char* name = nullptr);
// A label on a card: plain text that leaves clicks to the card.
[[nodiscard]] QLabel* cardLabel(const QString& text, QWidget* parent, const char* name);
// The desktop theme's icon of that name, else the style's `fallback`, else none.
[[nodiscard]] QIcon themeIcon(const char* name, QStyle::StandardPixmap fallback = QStyle::SP_CustomBase);
[[nodiscard]] QProgressBar* spinner(QWidget* parent, const char* name);
// The colour of what went missing.
[[nodiscard]] QColor missingColor();

} // namespace Quillbox::HiddenAppsLook
