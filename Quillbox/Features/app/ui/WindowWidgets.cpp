/*
 * Provides small widget builders shared by the windows: bold fonts, plain bold labels, auto-raised
 * tool buttons with a symbol icon, and a routine that empties a layout.
 */
#include "WindowWidgets.h"

#include "Icons.h"
#include "TextLabels.h"

#include <QLabel>
#include <QLayout>
#include <QToolButton>

namespace Quillbox {

void bold(QWidget* widget, qreal scale)
{
    QFont font = widget->font();
    font.setBold(true);
    // scale multiplies the current point size, so 1.2 turns 10 pt into 12 pt.
    font.setPointSizeF(font.pointSizeF() * scale);
    widget->setFont(font);
}

QLabel* boldLabel(const QString& text, QWidget* parent, qreal scale)
{
    QLabel* label = plainLabel(text, parent);
    bold(label, scale);
    return label;
}

QToolButton* toolButton(const QString& name, const QString& icon, const QString& text, const QString& tip,
                        QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(symbolIcon(icon));
    button->setText(text);
    button->setToolTip(tip);
    // An empty text gives an icon-only button; otherwise the text sits beside the icon.
    button->setToolButtonStyle(text.isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    return button;
}

void clearLayout(QLayout* layout)
{
    while (layout->count() > 0) {
        QLayoutItem* item = layout->takeAt(0);
        if (item == nullptr)
            break;
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        if (QLayout* child = item->layout()) {
            // Nested layouts are emptied first, so their widgets are released too.
            clearLayout(child);
            child->deleteLater();
        }
        delete item;
    }
}

} // namespace Quillbox
