#pragma once

#include "Quillbox/Core/platform/FrameSource.h"

#include <QVideoFrame>

#include <memory>
#include <mutex>
#include <optional>

namespace Quillbox {

// Camera frames to 32-bit BGRA for face analysis and the preview. The common camera
// layouts (packed 4:2:2 and planar 4:2:0 YUV, MJPEG, 32-bit RGB orders, grey) are read
// directly; other layouts give no picture. Frames larger than `maxSize` are scaled down,
// keeping their aspect ratio.
class VideoFrameConverter final {
public:
    static constexpr QSize defaultMaxSize { 640, 480 };

    // Null when the frame is invalid, cannot be mapped, or its layout is unknown.
    [[nodiscard]] static std::optional<BgraFrame> toBgra(const QVideoFrame& frame, QSize maxSize = defaultMaxSize);
    // The size toBgra() gives for a frame of `source`.
    [[nodiscard]] static QSize targetSize(QSize source, QSize maxSize = defaultMaxSize);
};

// A camera frame that converts itself on first use, once, from whichever thread asks.
class VideoSourceFrame final : public SourceFrame {
public:
    explicit VideoSourceFrame(QVideoFrame frame, QSize maxSize = VideoFrameConverter::defaultMaxSize);
    [[nodiscard]] QSize size() const override;
    [[nodiscard]] std::shared_ptr<const BgraFrame> bgra() const override;

private:
    mutable QVideoFrame m_frame; // released once converted
    QSize m_maxSize;
    QSize m_size;
    mutable std::once_flag m_once;
    mutable std::shared_ptr<const BgraFrame> m_image;
};

} // namespace Quillbox
