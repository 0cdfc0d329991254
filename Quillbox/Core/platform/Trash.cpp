#include "Trash.h"

#include "../common/FileUtil.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace Quillbox {

Result<QString> LinuxTrash::moveToTrash(const QString& path)
{
    // Without the data folder, Qt puts a "trash" into the current folder instead.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!data.isEmpty())
        (void)FileUtil::makePath(data);
    QString landed;
    if (!QFile::moveToTrash(path, &landed))
        return Error::platform(QStringLiteral("“%1” could not be moved to the Trash.").arg(QFileInfo(path).fileName()));
    const bool realTrash = landed.contains(QStringLiteral("/Trash/files/")) || landed.contains(QStringLiteral("/.Trash-"))
        || landed.contains(QStringLiteral("/.Trash/"));
    if (!realTrash) {
        // Put it back: something that is not a trash folder is no place for the user's app.
        (void)QFile::rename(landed, path);
        return Error::platform(QStringLiteral("“%1” could not be moved to the Trash.").arg(QFileInfo(path).fileName()));
    }
    return landed;
}

} // namespace Quillbox
