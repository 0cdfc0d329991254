/*
 * Turns symbol names into QIcons. `symbolIcon` first tries the ten shapes drawn by `drawnSymbol`,
 * then looks the name up in a table that pairs a theme icon name with a QStyle standard pixmap. A
 * theme icon that exists wins; if it does not, `paintedSymbol` draws shield and lock symbols
 * itself; failing that, the style's pixmap is used. Names in neither table give a null icon.
 * `fileTypeIcon` maps a file name to a theme icon through the MIME database and falls back to the
 * `doc.fill` symbol.
 */
#include "Icons.h"

#include <QApplication>
#include <QHash>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>

#include <cmath>

namespace Quillbox {

namespace {

// `themeName` is looked up in the current icon theme. `fallback` is the style pixmap used when the
// theme lacks that name and `paintedSymbol` draws nothing for the symbol.
struct IconChoice {
    const char* themeName;
    QStyle::StandardPixmap fallback;
};

const QHash<QString, IconChoice>& iconTable()
{
    // This table is built once, on the first call, as a function-local static. A symbol missing
    // from it, and not drawn by `drawnSymbol`, gets a null icon.
    static const QHash<QString, IconChoice> table {
        { QStringLiteral("lock.shield.fill"), { "changes-prevent", QStyle::SP_VistaShield } },
        { QStringLiteral("checkmark.shield.fill"), { "security-high", QStyle::SP_DialogApplyButton } },
        { QStringLiteral("shield.lefthalf.filled"), { "security-medium", QStyle::SP_VistaShield } },
        { QStringLiteral("key.fill"), { "dialog-password", QStyle::SP_DialogApplyButton } },
        { QStringLiteral("eye.slash.fill"), { "view-hidden", QStyle::SP_FileDialogInfoView } },
        { QStringLiteral("externaldrive.fill.badge.checkmark"), { "drive-harddisk", QStyle::SP_DriveHDIcon } },
        { QStringLiteral("touchid"), { "fingerprint", QStyle::SP_DialogYesButton } },
        { QStringLiteral("faceid"), { "camera-web", QStyle::SP_ComputerIcon } },
        { QStringLiteral("exclamationmark.triangle"), { "dialog-warning", QStyle::SP_MessageBoxWarning } },
        { QStringLiteral("doc.fill"), { "text-x-generic", QStyle::SP_FileIcon } },
        { QStringLiteral("briefcase"), { "folder-documents", QStyle::SP_DirHomeIcon } },
        { QStringLiteral("tag"), { "tag", QStyle::SP_FileDialogListView } },
        { QStringLiteral("trash"), { "user-trash", QStyle::SP_TrashIcon } },
        { QStringLiteral("tray"), { "folder-open", QStyle::SP_DirOpenIcon } },
        { QStringLiteral("lock.fill"), { "system-lock-screen", QStyle::SP_VistaShield } },
        { QStringLiteral("lock.doc"), { "document-encrypted", QStyle::SP_FileIcon } },
        { QStringLiteral("gearshape"), { "preferences-system", QStyle::SP_FileDialogDetailedView } },
        { QStringLiteral("folder.badge.plus"), { "folder-new", QStyle::SP_FileDialogNewFolder } },
        { QStringLiteral("square.and.arrow.down"), { "document-import", QStyle::SP_ArrowDown } },
        { QStringLiteral("arrow.up.left"), { "go-up", QStyle::SP_FileDialogToParent } },
        { QStringLiteral("chevron.right"), { "go-next", QStyle::SP_ArrowRight } },
        { QStringLiteral("checkmark.circle.fill"), { "emblem-default", QStyle::SP_DialogApplyButton } },
    };
    return table;
}

// The few symbols with no usable counterpart in a bare icon theme: a shield and a lock,
// drawn in the accent colour.
QIcon paintedSymbol(const QString& symbol)
{
    // Worked cases: `checkmark.shield.fill` sets shield and check, giving an accent shield with a
    // white tick. `lock.fill` sets only lock, giving an accent padlock without a shield.
    // `key.fill` sets neither and returns null, so `symbolIcon` uses the style pixmap.
    const bool shield = symbol.contains(QLatin1String("shield"));
    const bool lock = symbol.startsWith(QLatin1String("lock"));
    const bool check = symbol.startsWith(QLatin1String("checkmark"));
    if (!shield && !lock)
        return {};
    // Everything is drawn on a 128-pixel transparent pixmap, and all coordinates below are in that
    // grid.
    constexpr int size = 128;
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent(10, 110, 230);
    if (shield) {
        QPainterPath outline;
        outline.moveTo(64, 6);
        outline.cubicTo(84, 18, 104, 22, 118, 22);
        outline.cubicTo(118, 76, 100, 106, 64, 124);
        outline.cubicTo(28, 106, 10, 76, 10, 22);
        outline.cubicTo(24, 22, 44, 18, 64, 6);
        p.fillPath(outline, accent);
    }
    // The mark is white when it sits on the filled shield and accent-coloured when drawn on its
    // own.
    const QColor mark = shield ? QColor(Qt::white) : accent;
    if (check) {
        QPen pen(mark, 12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        p.drawPolyline(QPolygonF({ QPointF(40, 64), QPointF(58, 82), QPointF(90, 46) }));
    } else if (lock || symbol == QLatin1String("lock.shield.fill")) {
        // The padlock is scaled about the point (64, 62). With scale 0.55 the translation is
        // (28.8, 26.8), so the grid point (64, 64) lands on 28.8+35.2 = 64 and 26.8+35.2 = 62,
        // which is inside the shield. Scale 0.9 fills most of a bare icon.
        const qreal scale = shield ? 0.55 : 0.9;
        p.translate(64 - 64 * scale, 62 - 64 * scale);
        p.scale(scale, scale);
        p.setPen(QPen(mark, 14, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Qt arc angles are in sixteenths of a degree, so 0 to 180*16 draws the upper half of the
        // ellipse as the shackle. The two lines below carry its ends down to the body.
        p.drawArc(QRectF(34, 12, 60, 70), 0, 180 * 16);
        p.drawLine(QPointF(34, 47), QPointF(34, 60));
        p.drawLine(QPointF(94, 47), QPointF(94, 60));
        p.setPen(Qt::NoPen);
        p.setBrush(mark);
        p.drawRoundedRect(QRectF(20, 58, 88, 62), 12, 12);
    } else {
        // The half-filled shield of the overview: a white right half.
        QPainterPath half;
        half.moveTo(64, 20);
        half.cubicTo(80, 28, 94, 32, 104, 32);
        half.cubicTo(104, 74, 90, 96, 64, 110);
        half.closeSubpath();
        p.fillPath(half, Qt::white);
    }
    p.end();
    return QIcon(pixmap);
}

// The sidebar's section icons and the view picker's two icons, drawn here so that they
// mean what they say and share one size and weight on every desktop: icon themes name
// them differently, and the style's stand-ins (a document with a magnifier for the grid,
// pixmaps of three sizes in the sidebar) do neither.
QIcon drawnSymbol(const QString& symbol)
{
    // Names not in this hash return a null icon, so `symbolIcon` goes on to the theme table.
    enum class Shape { folder, clock, star, app, briefcase, tag, trash, drive, list, grid };
    static const QHash<QString, Shape> shapes {
        { QStringLiteral("folder.fill"), Shape::folder },       { QStringLiteral("clock.fill"), Shape::clock },
        { QStringLiteral("star.fill"), Shape::star },           { QStringLiteral("app.fill"), Shape::app },
        { QStringLiteral("briefcase.fill"), Shape::briefcase }, { QStringLiteral("tag.fill"), Shape::tag },
        { QStringLiteral("trash.fill"), Shape::trash },         { QStringLiteral("externaldrive.fill"), Shape::drive },
        { QStringLiteral("list.bullet"), Shape::list },         { QStringLiteral("square.grid.2x2"), Shape::grid },
    };
    const auto found = shapes.constFind(symbol);
    if (found == shapes.cend())
        return {};
    // These shapes use a 64-pixel grid, half the size of the painted symbols.
    constexpr int size = 64;
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent(10, 110, 230);
    // Mid grey reads on light and dark backgrounds alike.
    const QColor ink(118, 118, 128);
    const QColor cut(Qt::white);
    p.setPen(Qt::NoPen);
    switch (*found) {
    case Shape::folder: {
        QPainterPath tab;
        tab.addRoundedRect(QRectF(4, 10, 24, 14), 4, 4);
        p.fillPath(tab, accent.darker(115));
        QPainterPath body;
        body.addRoundedRect(QRectF(4, 16, 56, 40), 6, 6);
        p.fillPath(body, accent);
        break;
    }
    case Shape::clock:
        p.setBrush(accent);
        p.drawEllipse(QRectF(4, 4, 56, 56));
        p.setPen(QPen(cut, 6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(32, 32), QPointF(32, 15));
        p.drawLine(QPointF(32, 32), QPointF(44, 38));
        break;
    case Shape::star: {
        QPolygonF points;
        // The star uses ten vertices alternating radius 30 (tips) and 12 (notches), 36 degrees
        // apart. The start angle is -90 degrees, so vertex 0 sits at (32, 34-30) = (32, 4) and the
        // first tip points up.
        for (int i = 0; i < 10; ++i) {
            const qreal radius = i % 2 == 0 ? 30 : 12;
            const qreal angle = -M_PI / 2 + i * M_PI / 5;
            points << QPointF(32 + radius * std::cos(angle), 34 + radius * std::sin(angle));
        }
        p.setBrush(QColor(255, 184, 0));
        p.drawPolygon(points);
        break;
    }
    case Shape::app:
        p.setBrush(accent);
        p.drawRoundedRect(QRectF(6, 6, 52, 52), 13, 13);
        p.setBrush(cut);
        p.drawEllipse(QRectF(22, 22, 20, 20));
        break;
    case Shape::briefcase:
        p.setPen(QPen(accent.darker(115), 5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(22, 8, 20, 14), 4, 4);
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        p.drawRoundedRect(QRectF(4, 18, 56, 38), 6, 6);
        // A white band three pixels high across the body marks the briefcase's seam.
        p.fillRect(QRectF(4, 34, 56, 3), cut);
        break;
    case Shape::tag: {
        QPainterPath shape;
        shape.moveTo(6, 10);
        shape.lineTo(30, 8);
        shape.lineTo(58, 36);
        shape.lineTo(36, 58);
        shape.lineTo(8, 30);
        shape.closeSubpath();
        p.fillPath(shape, accent);
        p.setBrush(cut);
        p.drawEllipse(QRectF(15, 15, 9, 9));
        break;
    }
    case Shape::trash:
        p.setBrush(accent);
        p.drawRoundedRect(QRectF(8, 12, 48, 7), 3, 3);
        p.drawRoundedRect(QRectF(24, 5, 16, 8), 3, 3);
        p.drawRoundedRect(QRectF(12, 22, 40, 38), 5, 5);
        p.setPen(QPen(cut, 4, Qt::SolidLine, Qt::RoundCap));
        // Three white vertical strokes at x 24, 32 and 40 cut slats into the can.
        for (int x : { 24, 32, 40 })
            p.drawLine(QPointF(x, 30), QPointF(x, 52));
        break;
    case Shape::drive:
        p.setBrush(accent);
        p.drawRoundedRect(QRectF(4, 16, 56, 34), 8, 8);
        p.setBrush(cut);
        p.drawEllipse(QRectF(44, 29, 8, 8));
        p.fillRect(QRectF(12, 31, 22, 4), cut);
        break;
    case Shape::list:
        p.setBrush(ink);
        for (int row = 0; row < 3; ++row) {
            // The rows sit at y 12, 30 and 48, each a dot followed by a bar two pixels lower.
            const qreal y = 12 + row * 18;
            p.drawEllipse(QRectF(6, y, 10, 10));
            p.drawRoundedRect(QRectF(22, y + 2, 36, 6), 3, 3);
        }
        break;
    case Shape::grid:
        p.setBrush(ink);
        for (int row = 0; row < 2; ++row) {
            for (int column = 0; column < 2; ++column)
                p.drawRoundedRect(QRectF(8 + column * 26, 8 + row * 26, 22, 22), 4, 4);
        }
        break;
    }
    p.end();
    return QIcon(pixmap);
}

} // namespace

QIcon symbolIcon(const QString& symbol)
{
    // Drawn shapes take precedence over both the icon theme and the style, so they look the same
    // on every desktop.
    if (QIcon drawn = drawnSymbol(symbol); !drawn.isNull())
        return drawn;
    const auto it = iconTable().constFind(symbol);
    if (it == iconTable().cend())
        return {};
    const QString themeName = QString::fromLatin1(it->themeName);
    // A theme icon of the table's name is preferred to painting.
    if (QIcon::hasThemeIcon(themeName))
        return QIcon::fromTheme(themeName);
    if (QIcon painted = paintedSymbol(symbol); !painted.isNull())
        return painted;
    // The fallback pixmap comes from the application's style, so a QApplication must exist when
    // this is called.
    return QApplication::style()->standardIcon(it->fallback);
}

QIcon fileTypeIcon(const QString& fileName)
{
    // The database is created once. MatchExtension judges by the name alone, so the file need not
    // exist or be readable.
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    if (type.isValid()) {
        // The specific icon name is tried first, then the generic one. The first name the theme
        // has wins.
        for (const QString& name : { type.iconName(), type.genericIconName() }) {
            if (QIcon::hasThemeIcon(name))
                return QIcon::fromTheme(name);
        }
    }
    // An unknown extension, or a type with no theme icon, gets the `doc.fill` symbol. That
    // resolves through the table to `text-x-generic` or the style's file icon.
    return symbolIcon(QStringLiteral("doc.fill"));
}

} // namespace Quillbox
