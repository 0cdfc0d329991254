#pragma once

#include "CameraPermissionPanel.h"
#include "CameraPreviewView.h"

#include <QLabel>
#include <QStackedWidget>

namespace Quillbox {

// The camera area every face screen shows: the preview, a "starting" line, or the
// permission panel, following the camera's state.
class FaceCameraArea final : public QStackedWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FaceCameraArea)

public:
    explicit FaceCameraArea(FaceCameraController& camera, QWidget* parent = nullptr);
    void refresh();

private:
    FaceCameraController& m_camera;
    CameraPreviewView* m_preview;
    QLabel* m_starting;
    CameraPermissionPanel* m_panel;
};

} // namespace Quillbox
