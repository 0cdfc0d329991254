#pragma once

#include <QtGlobal>

#include <cstdint>

namespace Quillbox {

// Layouts a camera or image frame may arrive in. Face analysis reads only bgra32.
enum class PixelFormat {
    bgra32, // four bytes per pixel: blue, green, red, alpha
    rgba32,
    argb32,
    rgb24,
    gray8,
    nv12,
    unknown,
};

// A view of one frame that the producer has mapped for reading and keeps mapped while the
// view is in use. Rows may be padded: `bytesPerRow` is the distance between row starts.
// `base` is null when the frame could not be mapped.
struct PixelBuffer {
    PixelFormat format = PixelFormat::unknown;
    const std::uint8_t* base = nullptr;
    qsizetype byteCount = 0;
    int width = 0;
    int height = 0;
    qsizetype bytesPerRow = 0;

    // A BGRA frame whose every row lies inside the mapped bytes.
    [[nodiscard]] bool isReadableBgra() const
    {
        if (format != PixelFormat::bgra32 || base == nullptr || width <= 0 || height <= 0)
            return false;
        const qsizetype rowBytes = qsizetype(width) * 4;
        if (bytesPerRow < rowBytes || byteCount < rowBytes)
            return false;
        // The last row needs only its pixels, not its padding.
        return (byteCount - rowBytes) / bytesPerRow >= qsizetype(height - 1);
    }
};

} // namespace Quillbox
