/*
 * Runs the default camera through Qt Multimedia and passes each frame on as a VideoSourceFrame
 * that converts itself when first used. start() stops any earlier camera and builds the capture
 * session and sink once. It then makes a new QCamera with a chosen format; the sink's frames go to
 * deliver() and camera errors go to fail(). fail() stops the camera first, then classifies the
 * error by trying to open the device node and by whether a frame had arrived. stop() clears the
 * handlers, so nothing is reported once it has run.
 */
#include "QtCameraFrameSource.h"

#include "VideoFrameConverter.h"

#include "Quillbox/Core/platform/CameraAuthorization.h"

#include <QCamera>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <algorithm>

#include <cerrno>

namespace Quillbox {

namespace {

bool isCompressed(const QCameraFormat& f)
{
    return f.pixelFormat() == QVideoFrameFormat::Format_Jpeg;
}

} // namespace

QtCameraFrameSource::QtCameraFrameSource(QObject* parent)
    : QObject(parent)
{
}

QtCameraFrameSource::~QtCameraFrameSource()
{
    stop();
}

QCameraFormat QtCameraFrameSource::chooseFormat(const QList<QCameraFormat>& formats)
{
    if (formats.isEmpty())
        return {};
    // better(a, b) means a is preferable, so min_element returns the preferred format.
    auto better = [](const QCameraFormat& a, const QCameraFormat& b) {
        // Uncompressed first (no JPEG decoding per frame), then the higher frame rate.
        if (isCompressed(a) != isCompressed(b))
            return !isCompressed(a);
        return a.maxFrameRate() > b.maxFrameRate();
    };
    QList<QCameraFormat> exact;
    for (const auto& f : formats) {
        if (f.resolution() == QSize(640, 480))
            exact << f;
    }
    if (!exact.isEmpty())
        return *std::min_element(exact.begin(), exact.end(), better);
    auto area = [](const QCameraFormat& f) { return qint64(f.resolution().width()) * f.resolution().height(); };
    QList<QCameraFormat> larger;
    for (const auto& f : formats) {
        if (f.resolution().width() >= 640 && f.resolution().height() >= 480)
            larger << f;
    }
    if (!larger.isEmpty()) {
        // The smallest area comes first and ties go to the preferable format; 800 × 600 beats 1280
        // × 720.
        return *std::min_element(larger.begin(), larger.end(), [&](const QCameraFormat& a, const QCameraFormat& b) {
            return area(a) != area(b) ? area(a) < area(b) : better(a, b);
        });
    }
    // Every format is smaller than 640 × 480 here. With better(b, a) as the comparison, the
    // preferable one of two equal areas counts as larger, so max_element picks it.
    return *std::max_element(formats.begin(), formats.end(), [&](const QCameraFormat& a, const QCameraFormat& b) {
        return area(a) != area(b) ? area(a) < area(b) : better(b, a);
    });
}

bool QtCameraFrameSource::start(Handlers handlers)
{
    stop();
    // Looked up on each start, so a changed default device is used.
    m_device = QMediaDevices::defaultVideoInput();
    if (m_device.isNull())
        return false;
    m_handlers = std::move(handlers);
    // The session and sink outlive each camera, so deliver() is connected only once.
    if (!m_session) {
        m_session = std::make_unique<QMediaCaptureSession>();
        m_sink = std::make_unique<QVideoSink>();
        m_session->setVideoSink(m_sink.get());
        connect(m_sink.get(), &QVideoSink::videoFrameChanged, this, &QtCameraFrameSource::deliver);
    }
    // Reset so fail() can tell a failure before the first frame from one during streaming.
    m_streaming = false;
    m_camera = new QCamera(m_device, this);
    const QCameraFormat format = chooseFormat(m_device.videoFormats());
    // A null format leaves the choice to the camera; formatDescription() then reports it that way.
    if (!format.isNull())
        m_camera->setCameraFormat(format);
    // The receiver is this object, so the disconnect in stop() removes this handler too.
    connect(m_camera, &QCamera::errorOccurred, this, [this](QCamera::Error error, const QString& text) {
        if (error != QCamera::NoError)
            fail(text);
    });
    m_session->setCamera(m_camera);
    m_camera->start();
    return true;
}

void QtCameraFrameSource::stop()
{
    // The handlers are cleared even when no camera is running.
    m_handlers = {};
    if (!m_camera)
        return;
    QCamera* camera = m_camera;
    // Cleared before teardown, so deliver() drops any frame that arrives from here on.
    m_camera = nullptr;
    camera->disconnect(this);
    camera->stop();
    // Detached and deleted: only then does the pipeline let go of the device.
    if (m_session)
        m_session->setCamera(nullptr);
    delete camera;
}

void QtCameraFrameSource::deliver(const QVideoFrame& frame)
{
    // Drops frames that come after stop(), when no frame handler is set, or that are invalid.
    if (!m_camera || !m_handlers.frame || !frame.isValid())
        return;
    m_streaming = true;
    m_handlers.frame(std::make_shared<VideoSourceFrame>(frame));
}

void QtCameraFrameSource::fail(const QString& text)
{
    // Copied because stop() clears m_handlers.
    auto failure = m_handlers.failure;
    const bool wasStreaming = m_streaming;
    stop();
    if (!failure)
        return;
    QString message = text.trimmed();
    if (message.isEmpty())
        message = QStringLiteral("The camera stopped working.");
    // The media pipeline's words differ between back ends and languages: what the device
    // node answers decides. The device's id is its node ("/dev/video0") on Linux.
    const QString node = QString::fromUtf8(m_device.id());
    // An id that is not a device node is classified as ENOENT.
    const int openError = node.startsWith(QLatin1String("/dev/")) ? openVideoDevice(node) : ENOENT;
    failure(classifyCameraFailure(openError, wasStreaming), message);
}

QString QtCameraFrameSource::deviceDescription() const
{
    if (m_device.isNull())
        return {};
    // Gives a string such as "Integrated Camera (/dev/video0)".
    return QStringLiteral("%1 (%2)").arg(m_device.description(), QString::fromUtf8(m_device.id()));
}

QString QtCameraFrameSource::formatDescription() const
{
    if (!m_camera)
        return {};
    const QCameraFormat f = m_camera->cameraFormat();
    // Null when start() set no format of its own.
    if (f.isNull())
        return QStringLiteral("chosen by the camera");
    return QStringLiteral("%1 %2 × %3, up to %4 frames per second")
        .arg(QVideoFrameFormat::pixelFormatToString(f.pixelFormat()))
        .arg(f.resolution().width())
        .arg(f.resolution().height())
        .arg(double(f.maxFrameRate()), 0, 'g', 3);
}

} // namespace Quillbox
