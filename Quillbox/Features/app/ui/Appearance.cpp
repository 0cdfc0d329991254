#include "Appearance.h"

#include "../screens/RootRouting.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

namespace Quillbox {

namespace {

// What the desktop gave the program, taken before the first change so "system" can go
// back to it.
struct DesktopLook {
    QString styleName;
    QPalette palette;
};

const DesktopLook& desktopLook()
{
    static const DesktopLook look { QApplication::style()->name(), QApplication::palette() };
    return look;
}

// The same colours with every role marked as set: a palette whose roles count as unset
// would be filled from the one applied before (dark stays dark).
QPalette explicitly(const QPalette& palette)
{
    QPalette p;
    for (int group = 0; group < QPalette::NColorGroups; ++group) {
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            const auto g = static_cast<QPalette::ColorGroup>(group);
            const auto r = static_cast<QPalette::ColorRole>(role);
            p.setBrush(g, r, palette.brush(g, r));
        }
    }
    return p;
}

} // namespace

QPalette darkPalette()
{
    QPalette p;
    const QColor window(40, 40, 43);
    const QColor base(30, 30, 32);
    const QColor text(235, 235, 240);
    const QColor disabled(110, 110, 116);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(150, 150, 158));
    p.setColor(QPalette::Link, QColor(64, 156, 255));
    p.setColor(QPalette::Highlight, QColor(10, 132, 255));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Light, QColor(70, 70, 74));
    p.setColor(QPalette::Midlight, QColor(55, 55, 58));
    p.setColor(QPalette::Mid, QColor(35, 35, 37));
    p.setColor(QPalette::Dark, QColor(20, 20, 22));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Disabled, QPalette::Text, disabled);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    return p;
}

void applyAppearance(const QString& appearance)
{
    const DesktopLook& desktop = desktopLook();
    const ColorScheme scheme = colorSchemeFor(appearance);
    const QString wantedStyle = scheme == ColorScheme::system ? desktop.styleName : QStringLiteral("fusion");
    if (QApplication::style()->name().compare(wantedStyle, Qt::CaseInsensitive) != 0) {
        if (QStyle* style = QStyleFactory::create(wantedStyle))
            QApplication::setStyle(style);
    }
    switch (scheme) {
    case ColorScheme::dark:
        QApplication::setPalette(darkPalette());
        break;
    case ColorScheme::light:
        QApplication::setPalette(explicitly(QApplication::style()->standardPalette()));
        break;
    case ColorScheme::system:
        QApplication::setPalette(desktop.palette);
        break;
    }
    // Qt tells the widgets through posted events: deliver them now, so every window shows
    // the new colours before anything else draws or reads them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::ApplicationPaletteChange);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::PaletteChange);
}

} // namespace Quillbox
