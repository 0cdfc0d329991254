#pragma once

#include "Quillbox/Features/face/flows/FaceCameraController.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

namespace Quillbox {

// The live camera picture, aspect-filled and mirrored, with the scan overlay (guide
// ellipse and face box) drawn over it. Holds the controller weakly, so it never keeps a
// stopped camera alive.
class CameraPreviewView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CameraPreviewView)

public:
    explicit CameraPreviewView(QWidget* parent = nullptr);
    // Attaching the same controller again keeps the picture.
    void attach(FaceCameraController* camera, bool mirrored = true);
    [[nodiscard]] bool mirrored() const { return m_mirrored; }
    [[nodiscard]] QSize sizeHint() const override { return { 420, 315 }; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showFrame(const std::shared_ptr<const SourceFrame>& frame);

    QPointer<FaceCameraController> m_camera;
    QMetaObject::Connection m_frames;
    QMetaObject::Connection m_results;
    bool m_mirrored = true;
    QImage m_picture;
    std::shared_ptr<const BgraFrame> m_pixels; // keeps m_picture's bytes alive
    QSizeF m_sourceSize { 640, 480 };
};

} // namespace Quillbox
