#pragma once

#include "Quillbox/Core/platform/FrameSource.h"

#include <QCameraDevice>
#include <QObject>

#include <memory>

class QCamera;
class QMediaCaptureSession;
class QVideoFrame;
class QVideoSink;

namespace Quillbox {

// The system's default camera through Qt Multimedia. The camera object exists only
// between start() and stop(): stop() detaches it from the capture session and deletes
// it, because a stopped QCamera that stays attached keeps the device streaming.
class QtCameraFrameSource final : public QObject, public FrameSource {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QtCameraFrameSource)

public:
    explicit QtCameraFrameSource(QObject* parent = nullptr);
    ~QtCameraFrameSource() override;

    bool start(Handlers handlers) override;
    void stop() override;
    [[nodiscard]] bool isActive() const override { return m_camera != nullptr; }
    [[nodiscard]] QString deviceDescription() const override;
    [[nodiscard]] QString formatDescription() const override;

    // Of the device's formats, a 640 × 480 one (uncompressed before MJPEG, higher frame
    // rate first); else the smallest one at least that large; else the largest.
    [[nodiscard]] static QCameraFormat chooseFormat(const QList<QCameraFormat>& formats);

private:
    void deliver(const QVideoFrame& frame);
    void fail(const QString& text);

    std::unique_ptr<QMediaCaptureSession> m_session;
    std::unique_ptr<QVideoSink> m_sink;
    QCamera* m_camera = nullptr;
    QCameraDevice m_device;
    bool m_streaming = false; // a frame arrived since start()
    Handlers m_handlers;
};

} // namespace Quillbox
