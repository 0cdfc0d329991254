#include "FaceImageFile.h"

#include "Quillbox/Core/common/FileUtil.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <cstring>

namespace Quillbox {

Result<BgraImage> loadBgraImage(const QString& path)
{
    // Read through our own file code so errors are worded like everywhere else, and
    // decode from memory so no path reaches the image readers.
    auto bytes = FileUtil::readAll(path);
    if (!bytes)
        return bytes.error();
    QBuffer buffer(&*bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return Error::platform(QStringLiteral("“%1” could not be read.").arg(QFileInfo(path).fileName()));
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    QImage decoded = reader.read();
    if (decoded.isNull())
        return Error::platform(QStringLiteral("“%1” is not an image that can be read.").arg(QFileInfo(path).fileName()));
    // ARGB32 is stored as B, G, R, A bytes on this little-endian platform.
    const QImage bgra = decoded.convertToFormat(QImage::Format_ARGB32);
    BgraImage image;
    image.width = bgra.width();
    image.height = bgra.height();
    image.bytes.resize(qsizetype(image.width) * image.height * 4);
    for (int y = 0; y < image.height; ++y)
        std::memcpy(image.bytes.data() + qsizetype(y) * image.width * 4, bgra.constScanLine(y), std::size_t(image.width) * 4);
    return image;
}

} // namespace Quillbox
