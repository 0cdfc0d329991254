#pragma once

#include "Quillbox/Core/common/Result.h"
#include "Quillbox/Core/platform/PixelBuffer.h"

#include <QByteArray>
#include <QString>

namespace Quillbox {

// An image file decoded into a BGRA frame of its own size, owning its bytes.
struct BgraImage {
    QByteArray bytes;
    int width = 0;
    int height = 0;

    [[nodiscard]] PixelBuffer pixelBuffer() const
    {
        return PixelBuffer { PixelFormat::bgra32, reinterpret_cast<const std::uint8_t*>(bytes.constData()), bytes.size(),
                             width, height, qsizetype(width) * 4 };
    }
};

// Decodes PNG, JPEG and the other formats Qt reads. Errors name the file.
[[nodiscard]] Result<BgraImage> loadBgraImage(const QString& path);

} // namespace Quillbox
