#include "FaceImageFile.h"

#include "Quillbox/Core/common/FileUtil.h"

#include <QFileInfo>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <exception>

namespace Quillbox {

Result<BgraImage> loadBgraImage(const QString& path)
{
    // Read through our own file code so errors are worded like everywhere else, and
    // decode from memory so no path reaches the codec library.
    auto bytes = FileUtil::readAll(path);
    if (!bytes)
        return bytes.error();
    try {
        const cv::Mat encoded(1, int(bytes->size()), CV_8U, bytes->data());
        const cv::Mat decoded = cv::imdecode(encoded, cv::IMREAD_UNCHANGED);
        if (decoded.empty() || decoded.depth() != CV_8U)
            return Error::platform(QStringLiteral("“%1” is not an image that can be read.").arg(QFileInfo(path).fileName()));
        cv::Mat bgra;
        switch (decoded.channels()) {
        case 1:
            cv::cvtColor(decoded, bgra, cv::COLOR_GRAY2BGRA);
            break;
        case 3:
            cv::cvtColor(decoded, bgra, cv::COLOR_BGR2BGRA);
            break;
        case 4:
            bgra = decoded;
            break;
        default:
            return Error::platform(QStringLiteral("“%1” is not an image that can be read.").arg(QFileInfo(path).fileName()));
        }
        if (!bgra.isContinuous())
            bgra = bgra.clone();
        BgraImage image;
        image.width = bgra.cols;
        image.height = bgra.rows;
        image.bytes = QByteArray(reinterpret_cast<const char*>(bgra.data), qsizetype(bgra.total()) * 4);
        return image;
    } catch (const cv::Exception& e) {
        return Error::platform(QStringLiteral("“%1” could not be decoded: %2").arg(QFileInfo(path).fileName(), QString::fromStdString(e.err)));
    } catch (const std::exception& e) {
        return Error::platform(QStringLiteral("“%1” could not be decoded: %2").arg(QFileInfo(path).fileName(), QString::fromLocal8Bit(e.what())));
    }
}

} // namespace Quillbox
