/*
 * Small factories that give the hidden-apps page's labels, icons and busy bar one shared look;
 * every widget they return is owned by the parent passed in, through Qt's object tree.
 */
#include "HiddenAppsLook.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>

namespace Quillbox::HiddenAppsLook {

QLabel* label(const QString& text, QWidget* parent, const char* name)
{
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A null name leaves the object name unset, whereas cardLabel always sets one.
    if (name)
        l->setObjectName(QString::fromLatin1(name));
    return l;
}

QLabel* cardLabel(const QString& text, QWidget* parent, const char* name)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    // Plain text, so characters in an app's name that look like markup are shown as typed.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return l;
}

QIcon themeIcon(const char* name, QStyle::StandardPixmap fallback)
{
    const QString theme = QString::fromLatin1(name);
    if (QIcon::hasThemeIcon(theme))
        return QIcon::fromTheme(theme);
    // SP_CustomBase, the default argument, means no fallback and gives a null icon.
    return fallback == QStyle::SP_CustomBase ? QIcon() : QApplication::style()->standardIcon(fallback);
}

QProgressBar* spinner(QWidget* parent, const char* name)
{
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QString::fromLatin1(name));
    // A 0..0 range turns the bar into Qt's busy indicator, which shows no percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(48, 8);
    return bar;
}

QColor missingColor()
{
    return QColor(0xd0, 0x6a, 0x00);
}

} // namespace Quillbox::HiddenAppsLook
