#pragma once

#include "PixelBuffer.h"

#include <QByteArray>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace Quillbox {

// A camera frame in 32-bit BGRA (blue, green, red, alpha bytes) that owns its pixels.
struct BgraFrame {
    QByteArray bytes;
    int width = 0;
    int height = 0;
    qsizetype bytesPerRow = 0;

    [[nodiscard]] static BgraFrame allocate(int w, int h)
    {
        BgraFrame image;
        if (w <= 0 || h <= 0)
            return image;
        image.width = w;
        image.height = h;
        image.bytesPerRow = qsizetype(w) * 4;
        image.bytes = QByteArray(image.bytesPerRow * h, Qt::Uninitialized);
        return image;
    }
    [[nodiscard]] bool isNull() const { return width <= 0 || height <= 0 || bytes.isEmpty(); }
    [[nodiscard]] std::uint8_t* row(int y) { return reinterpret_cast<std::uint8_t*>(bytes.data()) + qsizetype(y) * bytesPerRow; }
    [[nodiscard]] PixelBuffer buffer() const
    {
        return PixelBuffer { PixelFormat::bgra32, reinterpret_cast<const std::uint8_t*>(bytes.constData()), bytes.size(), width,
                             height, bytesPerRow };
    }
};

// One frame as the camera delivered it. Converting it is deferred until someone needs
// the pixels (the preview or the analysis), so frames that are dropped cost nothing.
// Implementations convert at most once and may be read from any thread.
class SourceFrame {
public:
    virtual ~SourceFrame() = default;
    // The size the frame has once converted (larger camera frames are scaled down).
    [[nodiscard]] virtual QSize size() const = 0;
    // Null when the frame's layout is unknown or its pixels cannot be read.
    [[nodiscard]] virtual std::shared_ptr<const BgraFrame> bgra() const = 0;
};

// A frame that is already BGRA (image files, generated frames).
class BgraSourceFrame final : public SourceFrame {
public:
    explicit BgraSourceFrame(BgraFrame image) : m_image(std::make_shared<const BgraFrame>(std::move(image))) {}
    [[nodiscard]] QSize size() const override { return { m_image->width, m_image->height }; }
    [[nodiscard]] std::shared_ptr<const BgraFrame> bgra() const override { return m_image->isNull() ? nullptr : m_image; }

private:
    std::shared_ptr<const BgraFrame> m_image;
};

enum class FrameSourceFailure {
    unavailable, // no camera, or it cannot be opened or attached
    denied, // the camera exists but this user may not open it
    failed, // anything else; the text says what
};

// The default video camera. Everything is called on the main thread and every handler
// is called there. Nothing is opened before start(); stop() releases the device at once.
class FrameSource {
public:
    struct Handlers {
        // Every delivered frame, in order. The receiver drops what it cannot use.
        std::function<void(std::shared_ptr<const SourceFrame>)> frame;
        // Starting failed, or a running camera went away. The source is stopped.
        std::function<void(FrameSourceFailure, QString)> failure;
    };

    virtual ~FrameSource() = default;

    // Opens the default camera and starts streaming to `handlers`. Returns false (and
    // calls nothing) when there is no camera at all; otherwise frames or a failure follow.
    virtual bool start(Handlers handlers) = 0;
    // Stops streaming and releases the device. No handler is called after it returns.
    virtual void stop() = 0;
    [[nodiscard]] virtual bool isActive() const = 0;

    // For troubleshooting output: the device's name and the negotiated format, once known.
    [[nodiscard]] virtual QString deviceDescription() const { return {}; }
    [[nodiscard]] virtual QString formatDescription() const { return {}; }
};

} // namespace Quillbox
