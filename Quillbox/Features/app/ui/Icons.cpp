#include "Icons.h"

#include <QApplication>
#include <QHash>
#include <QStyle>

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

} // namespace

QIcon symbolIcon(const QString& symbol)
{
    const auto it = iconTable().constFind(symbol);
    if (it == iconTable().cend())
        return {};
    const QString themeName = QString::fromLatin1(it->themeName);
    if (QIcon::hasThemeIcon(themeName))
        return QIcon::fromTheme(themeName);
    return QApplication::style()->standardIcon(it->fallback);
}

} // namespace Quillbox
