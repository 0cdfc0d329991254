#pragma once

#include <QString>

class QLabel;
class QLayout;
class QToolButton;
class QWidget;

namespace Quillbox {

// Small pieces the parts of the main window build from.

// The widget's font in bold, scaled by `scale`.
void bold(QWidget* widget, qreal scale);
// A plain label in bold.
[[nodiscard]] QLabel* boldLabel(const QString& text, QWidget* parent, qreal scale = 1.0);
// A flat tool button with a symbol icon; the text beside the icon when there is one.
[[nodiscard]] QToolButton* toolButton(const QString& name, const QString& icon, const QString& text, const QString& tip,
                                      QWidget* parent);
// Takes everything out of the layout; widgets and nested layouts go on the next turn.
void clearLayout(QLayout* layout);

} // namespace Quillbox
