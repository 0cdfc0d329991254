#include "Trash.h"

#include "../common/FileUtil.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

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

Result<QString> LinuxTrash::moveToTrash(const QString& path, const QString& origin)
{
    auto landed = moveToTrash(path);
    if (!landed || origin.isEmpty() || !origin.startsWith(QLatin1Char('/')))
        return landed;
    // The record beside the item: <trash>/info/<name>.trashinfo. Only a record with an
    // absolute Path (the home trash) is rewritten; a top-folder trash keeps its own.
    const QFileInfo item(*landed);
    const QString info = QFileInfo(item.absolutePath()).absolutePath() + QStringLiteral("/info/") + item.fileName() + QStringLiteral(".trashinfo");
    auto record = FileUtil::readAll(info);
    if (!record)
        return landed;
    QList<QByteArray> lines = record->split('\n');
    bool changed = false;
    for (QByteArray& line : lines) {
        if (line.startsWith("Path=/")) {
            line = "Path=" + QUrl::toPercentEncoding(origin, "/");
            changed = true;
        }
    }
    if (changed)
        (void)FileUtil::writeAtomically(info, lines.join('\n'), 0600);
    return landed;
}

} // namespace Quillbox
