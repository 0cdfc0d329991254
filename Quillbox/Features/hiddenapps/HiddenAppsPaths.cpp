/*
 * Small path tests and conversions shared by the hidden-apps code; no state is kept between calls.
 */
#include "HiddenAppsPaths.h"

#include "FileMoves.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace Quillbox::HiddenAppsPaths {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

bool isInside(const QString& path, const QString& folder)
{
    // The added "/" stops a sibling such as /a/bc from counting as inside /a/b, and an empty
    // folder contains nothing.
    return !folder.isEmpty() && (path == folder || path.startsWith(folder + QLatin1Char('/')));
}

QString canonicalOrStandard(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? FileMoves::standardize(path) : canonical;
}

bool looksLikeAppImage(const QString& path)
{
    // The length test rejects a file named only ".AppImage".
    return QFileInfo(path).fileName().endsWith(appImageSuffix) && QFileInfo(path).fileName().size() > appImageSuffix.size();
}

bool isRegularExecutable(const QString& path)
{
    struct stat info {};
    // lstat does not follow links, so a link to an executable fails the S_ISREG test.
    return ::lstat(native(path).constData(), &info) == 0 && S_ISREG(info.st_mode) && ::access(native(path).constData(), X_OK) == 0;
}

QString baseName(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Requiring dot > 0 keeps a leading-dot name such as ".hidden" whole.
    return dot > 0 ? name.left(dot) : name;
}

} // namespace Quillbox::HiddenAppsPaths
