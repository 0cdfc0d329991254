/*
 * Switches a stacked area between the camera preview, a starting line and the permission panel,
 * choosing again whenever the camera's state changes.
 */
#include "FaceSheetParts.h"

namespace Quillbox {

FaceCameraArea::FaceCameraArea(FaceCameraController& camera, QWidget* parent)
    : QStackedWidget(parent)
    , m_camera(camera)
    , m_preview(new CameraPreviewView(this))
    , m_starting(new QLabel(QStringLiteral("Starting camera…"), this))
    , m_panel(new CameraPermissionPanel(this))
{
    setObjectName(QStringLiteral("faceCameraArea"));
    m_starting->setObjectName(QStringLiteral("cameraStarting"));
    m_starting->setAlignment(Qt::AlignCenter);
    m_preview->attach(&camera, true);
    addWidget(m_preview);
    addWidget(m_starting);
    addWidget(m_panel);
    connect(&camera, &FaceCameraController::stateChanged, this, &FaceCameraArea::refresh);
    refresh();
}

void FaceCameraArea::refresh()
{
    // A failure message wins over every state, so a camera that failed while starting shows the
    // panel, not the starting line; otherwise the preview shows.
    if (const auto message = m_camera.failureMessage()) {
        m_panel->setMessage(*message);
        setCurrentWidget(m_panel);
    } else if (m_camera.state() == FaceCameraController::State::starting) {
        setCurrentWidget(m_starting);
    } else {
        setCurrentWidget(m_preview);
    }
}

} // namespace Quillbox
