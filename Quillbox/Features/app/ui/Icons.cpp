#include "Icons.h"

#include <QApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>

#include <cmath>

namespace Quillbox {

namespace {

struct IconChoice {
    const char* themeName;
    QStyle::StandardPixmap fallback;
};

const QHash<QString, IconChoice>& iconTable()
{
    static const QHash<QString, IconChoice> table {
        { QStringLiteral("lock.shield.fill"), { "changes-prevent", QStyle::SP_VistaShield } },
        { QStringLiteral("checkmark.shield.fill"), { "security-high", QStyle::SP_DialogApplyButton } },
        { QStringLiteral("shield.lefthalf.filled"), { "security-medium", QStyle::SP_VistaShield } },
        { QStringLiteral("key.fill"), { "dialog-password", QStyle::SP_DialogApplyButton } },
        { QStringLiteral("eye.slash.fill"), { "view-hidden", QStyle::SP_FileDialogInfoView } },
        { QStringLiteral("externaldrive.fill.badge.checkmark"), { "drive-harddisk", QStyle::SP_DriveHDIcon } },
        { QStringLiteral("externaldrive.fill"), { "drive-harddisk", QStyle::SP_DriveHDIcon } },
        { QStringLiteral("touchid"), { "fingerprint", QStyle::SP_DialogYesButton } },
        { QStringLiteral("faceid"), { "camera-web", QStyle::SP_ComputerIcon } },
        { QStringLiteral("exclamationmark.triangle"), { "dialog-warning", QStyle::SP_MessageBoxWarning } },
        { QStringLiteral("folder.fill"), { "folder", QStyle::SP_DirIcon } },
        { QStringLiteral("doc.fill"), { "text-x-generic", QStyle::SP_FileIcon } },
        { QStringLiteral("clock.fill"), { "document-open-recent", QStyle::SP_FileDialogDetailedView } },
        { QStringLiteral("star.fill"), { "starred", QStyle::SP_DialogYesButton } },
        { QStringLiteral("app.fill"), { "application-x-executable", QStyle::SP_DesktopIcon } },
        { QStringLiteral("briefcase.fill"), { "folder-documents", QStyle::SP_DirHomeIcon } },
        { QStringLiteral("briefcase"), { "folder-documents", QStyle::SP_DirHomeIcon } },
        { QStringLiteral("tag.fill"), { "tag", QStyle::SP_FileDialogListView } },
        { QStringLiteral("tag"), { "tag", QStyle::SP_FileDialogListView } },
        { QStringLiteral("trash.fill"), { "user-trash", QStyle::SP_TrashIcon } },
        { QStringLiteral("trash"), { "user-trash", QStyle::SP_TrashIcon } },
        { QStringLiteral("tray"), { "folder-open", QStyle::SP_DirOpenIcon } },
        { QStringLiteral("lock.fill"), { "system-lock-screen", QStyle::SP_VistaShield } },
        { QStringLiteral("lock.doc"), { "document-encrypted", QStyle::SP_FileIcon } },
        { QStringLiteral("gearshape"), { "preferences-system", QStyle::SP_FileDialogDetailedView } },
        { QStringLiteral("folder.badge.plus"), { "folder-new", QStyle::SP_FileDialogNewFolder } },
        { QStringLiteral("square.and.arrow.down"), { "document-import", QStyle::SP_ArrowDown } },
        { QStringLiteral("arrow.up.left"), { "go-up", QStyle::SP_FileDialogToParent } },
        { QStringLiteral("chevron.right"), { "go-next", QStyle::SP_ArrowRight } },
        { QStringLiteral("list.bullet"), { "view-list-details", QStyle::SP_FileDialogDetailedView } },
        { QStringLiteral("square.grid.2x2"), { "view-list-icons", QStyle::SP_FileDialogContentsView } },
        { QStringLiteral("checkmark.circle.fill"), { "emblem-default", QStyle::SP_DialogApplyButton } },
    };
    return table;
}

// The few symbols with no usable counterpart in a bare icon theme: a shield and a lock,
// drawn in the accent colour.
QIcon paintedSymbol(const QString& symbol)
{
    const bool shield = symbol.contains(QLatin1String("shield"));
    const bool lock = symbol.startsWith(QLatin1String("lock"));
    const bool check = symbol.startsWith(QLatin1String("checkmark"));
    if (symbol == QLatin1String("star.fill")) {
        QPixmap star(64, 64);
        star.fill(Qt::transparent);
        QPainter p(&star);
        p.setRenderHint(QPainter::Antialiasing);
        QPolygonF points;
        for (int i = 0; i < 10; ++i) {
            const qreal radius = i % 2 == 0 ? 30 : 12;
            const qreal angle = -M_PI / 2 + i * M_PI / 5;
            points << QPointF(32 + radius * std::cos(angle), 33 + radius * std::sin(angle));
        }
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 184, 0));
        p.drawPolygon(points);
        return QIcon(star);
    }
    if (!shield && !lock)
        return {};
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
    const QColor mark = shield ? QColor(Qt::white) : accent;
    if (check) {
        QPen pen(mark, 12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        p.drawPolyline(QPolygonF({ QPointF(40, 64), QPointF(58, 82), QPointF(90, 46) }));
    } else if (lock || symbol == QLatin1String("lock.shield.fill")) {
        const qreal scale = shield ? 0.55 : 0.9;
        p.translate(64 - 64 * scale, 62 - 64 * scale);
        p.scale(scale, scale);
        p.setPen(QPen(mark, 14, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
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

} // namespace

QIcon symbolIcon(const QString& symbol)
{
    const auto it = iconTable().constFind(symbol);
    if (it == iconTable().cend())
        return {};
    const QString themeName = QString::fromLatin1(it->themeName);
    if (QIcon::hasThemeIcon(themeName))
        return QIcon::fromTheme(themeName);
    if (QIcon painted = paintedSymbol(symbol); !painted.isNull())
        return painted;
    return QApplication::style()->standardIcon(it->fallback);
}

} // namespace Quillbox
