/*
 * Drives a FaceCameraController and reports what it delivers. It prints the device and format when
 * the camera first runs, the frame size whenever it changes, one line for each analysed frame, and
 * totals at the end. Camera signals and the onFrame callback feed the counters. finish(), or a
 * camera failure, ends the check once; after that the callbacks are ignored.
 */
#include "CameraCheck.h"

namespace Quillbox::Cli {

namespace {

QString decimal(double value, int decimals = 1)
{
    return QString::number(value, 'f', decimals);
}

} // namespace

CameraCheck::CameraCheck(std::unique_ptr<FaceCameraController> camera, Print out, Print err, QObject* parent)
    : QObject(parent)
    , m_camera(std::move(camera))
    , m_out(std::move(out))
    , m_err(std::move(err))
{
    connect(m_camera.get(), &FaceCameraController::stateChanged, this, &CameraCheck::stateChanged);
    connect(m_camera.get(), &FaceCameraController::previewFrame, this, &CameraCheck::frameArrived);
    m_camera->onFrame = [this](const FaceFrameResult& result) { analysed(result); };
}

CameraCheck::~CameraCheck()
{
    // The callback is cleared before stop(), so a frame analysed during the stop cannot call into
    // an object that is being destroyed.
    m_camera->onFrame = nullptr;
    m_camera->stop();
}

void CameraCheck::start()
{
    m_startedAt = m_camera->mediaTime();
    m_camera->start(false);
}

void CameraCheck::stateChanged()
{
    if (m_ended)
        return;
    // Only the first change to running describes the camera. Setting m_runningSince also records
    // that the camera ran: finish() treats a value below 0 as "never ran".
    if (m_camera->state() == FaceCameraController::State::running && !m_described) {
        m_described = true;
        m_runningSince = m_camera->mediaTime();
        FrameSource& source = m_camera->pipeline().source();
        const QString device = source.deviceDescription();
        const QString format = source.formatDescription();
        m_out(QStringLiteral("Camera: %1").arg(device.isEmpty() ? QStringLiteral("the default camera") : device));
        m_out(QStringLiteral("Format: %1").arg(format.isEmpty() ? QStringLiteral("not reported") : format));
        m_out(QStringLiteral("First picture after %1 s").arg(decimal(m_runningSince - m_startedAt, 2)));
        return;
    }
    // Any other state change that carries a failure message ends the check through finish(). The
    // status passed to onEnded is then 1, because m_failed is set.
    if (const auto message = m_camera->failureMessage()) {
        m_err(*message);
        m_failed = true;
        const int status = finish();
        if (onEnded)
            onEnded(status);
    }
}

void CameraCheck::frameArrived(const std::shared_ptr<const SourceFrame>& frame)
{
    ++m_received;
    if (frame && frame->size() != m_frameSize) {
        m_frameSize = frame->size();
        m_out(QStringLiteral("Frame size for analysis: %1 × %2").arg(m_frameSize.width()).arg(m_frameSize.height()));
    }
}

void CameraCheck::analysed(const FaceFrameResult& result)
{
    if (m_ended)
        return;
    ++m_analysed;
    // Times are counted from when the camera started running, or from start() if no running state
    // has been seen yet.
    m_out(QStringLiteral("%1 s: faces %2, %3")
              .arg(decimal(result.timestamp - (m_runningSince >= 0 ? m_runningSince : m_startedAt), 2))
              .arg(result.faceCount)
              .arg(result.quality.guidance()));
}

int CameraCheck::finish()
{
    // A second call prints nothing more and only recomputes the status.
    if (m_ended)
        return m_failed || m_received == 0 ? 1 : 0;
    m_ended = true;
    m_camera->onFrame = nullptr;
    const double end = m_camera->mediaTime();
    m_camera->stop();
    if (m_runningSince < 0) {
        if (!m_failed)
            m_err(QStringLiteral("The camera sent no picture."));
        return 1;
    }
    const double seconds = end - m_runningSince;
    // For example, 300 frames over 10 s gives "30.0". A zero duration prints a dash instead of
    // dividing.
    auto rate = [seconds](qint64 n) { return seconds > 0 ? decimal(double(n) / seconds) : QStringLiteral("–"); };
    m_out(QStringLiteral("Frames received: %1 in %2 s (%3 per second)").arg(m_received).arg(decimal(seconds, 2), rate(m_received)));
    m_out(QStringLiteral("Frames analysed: %1 (%2 per second)").arg(m_analysed).arg(rate(m_analysed)));
    return m_failed || m_received == 0 ? 1 : 0;
}

} // namespace Quillbox::Cli
