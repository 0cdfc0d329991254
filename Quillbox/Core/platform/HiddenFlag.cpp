#include "HiddenFlag.h"

#include "../common/FileUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Quillbox::HiddenFlag {

namespace {

QString listPath(const QFileInfo& info)
{
    return QDir(info.absolutePath()).filePath(QStringLiteral(".hidden"));
}

QStringList readList(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList names;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            names.append(QString::fromUtf8(line));
    }
    return names;
}

} // namespace

Status set(const QString& path, bool hidden)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    if (name.isEmpty() || name.contains(QLatin1Char('\n')))
        return Error::platform(QStringLiteral("Could not hide “%1”.").arg(name));
    const QString list = listPath(info);
    QStringList names = readList(list);
    if (names.contains(name) == hidden)
        return {};
    if (hidden)
        names.append(name);
    else
        names.removeAll(name);
    QByteArray contents;
    for (const QString& entry : names)
        contents += entry.toUtf8() + '\n';
    return FileUtil::writeAtomically(list, contents, 0644);
}

bool isSet(const QString& path)
{
    const QFileInfo info(path);
    return readList(listPath(info)).contains(info.fileName());
}

} // namespace Quillbox::HiddenFlag
