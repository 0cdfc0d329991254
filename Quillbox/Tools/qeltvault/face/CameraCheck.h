#pragma once

#include "Quillbox/Features/face/flows/FaceCameraController.h"

#include <QObject>

#include <functional>
#include <memory>

namespace Quillbox::Cli {

// `camera-check`: runs the camera through the same pipeline as the face screens and
// reports what it sees. The command ends it after the asked time (finish()), or it ends
// itself when the camera cannot be used or stops (onEnded).
class CameraCheck final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CameraCheck)

public:
    using Print = std::function<void(const QString&)>;

    CameraCheck(std::unique_ptr<FaceCameraController> camera, Print out, Print err, QObject* parent = nullptr);
    ~CameraCheck() override;

    // Called once when the check has ended on its own, with the exit status.
    std::function<void(int)> onEnded;

    void start();
    // Stops the camera, prints the totals and returns the exit status: 0 when frames
    // arrived, 1 when the camera could not be used or sent nothing.
    int finish();
    [[nodiscard]] bool ended() const { return m_ended; }
    [[nodiscard]] FaceCameraController& camera() { return *m_camera; }

private:
    void stateChanged();
    void frameArrived(const std::shared_ptr<const SourceFrame>& frame);
    void analysed(const FaceFrameResult& result);

    std::unique_ptr<FaceCameraController> m_camera;
    Print m_out;
    Print m_err;
    bool m_described = false;
    bool m_ended = false;
    bool m_failed = false;
    QSize m_frameSize;
    double m_startedAt = 0;
    double m_runningSince = -1;
    qint64 m_received = 0;
    qint64 m_analysed = 0;
};

} // namespace Quillbox::Cli
