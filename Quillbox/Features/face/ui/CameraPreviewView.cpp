/*
 * Shows the camera controller's preview frames with the scan guide drawn over them. attach()
 * connects two signals: each preview frame is wrapped in a QImage over its BGRA bytes and
 * repainted, and each new analysis result only repaints, so the overlay follows the newest result
 * even between frames.
 */
#include "CameraPreviewView.h"

#include "Quillbox/Features/face/flows/FaceScanGeometry.h"

#include <QPainter>
#include <QPainterPath>

namespace Quillbox {

CameraPreviewView::CameraPreviewView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("cameraPreview"));
    // paintEvent fills the whole widget with black first, so Qt need not clear the background
    // before it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(280, 210);
}

void CameraPreviewView::attach(FaceCameraController* camera, bool mirrored)
{
    // Set before the early return, so attaching the same camera again can still change mirroring
    // without dropping the picture.
    m_mirrored = mirrored;
    if (camera == m_camera)
        return;
    disconnect(m_frames);
    disconnect(m_results);
    m_camera = camera;
    m_picture = {};
    m_pixels.reset();
    if (camera) {
        m_frames = connect(camera, &FaceCameraController::previewFrame, this, &CameraPreviewView::showFrame);
        m_results = connect(camera, &FaceCameraController::latestChanged, this, qOverload<>(&QWidget::update));
    }
    update();
}

void CameraPreviewView::showFrame(const std::shared_ptr<const SourceFrame>& frame)
{
    // Converted here once; the analysis reuses the same pixels.
    const auto pixels = frame ? frame->bgra() : nullptr;
    if (!pixels)
        return;
    m_pixels = pixels;
    // The QImage reads the bytes in place, so m_pixels must be replaced in the same step to keep
    // the buffer it reads alive.
    m_picture = QImage(reinterpret_cast<const uchar*>(pixels->bytes.constData()), pixels->width, pixels->height, pixels->bytesPerRow,
                       QImage::Format_ARGB32);
    m_sourceSize = QSizeF(pixels->width, pixels->height);
    update();
}

void CameraPreviewView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), Qt::black);
    const QSizeF view = size();
    if (!m_picture.isNull()) {
        const QRectF target = FaceScanGeometry::frameRect(view, m_sourceSize);
        p.save();
        if (m_mirrored) {
            // Flips about the widget's vertical centre line, so the target rectangle from
            // frameRect lands at its mirror position; the overlay is drawn after restore(),
            // unflipped.
            p.translate(view.width(), 0);
            p.scale(-1, 1);
        }
        p.drawImage(target, m_picture);
        p.restore();
    }
    // The overlay.
    const std::optional<FaceFrameResult> result = m_camera ? m_camera->latest() : std::nullopt;
    const bool solid = FaceScanGeometry::guideIsSolid(result);
    QColor colour = solid ? QColor(52, 199, 89) : QColor(255, 255, 255, int(0.55 * 255));
    QPen pen(colour, 2.5);
    // Qt measures dash patterns in pen widths: 8/2.5 by 6/2.5 at this 2.5 pen gives 8-pixel dashes
    // with 6-pixel gaps.
    if (!solid)
        pen.setDashPattern({ 8 / 2.5, 6 / 2.5 });
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(FaceScanGeometry::guideEllipse(view));
    if (result && result->faceBox) {
        colour.setAlphaF(0.9f * (solid ? 1.0f : 0.55f));
        p.setPen(QPen(colour, 1.5));
        p.drawRoundedRect(FaceScanGeometry::mapFaceBox(*result->faceBox, view, m_sourceSize), 10, 10);
    }
}

} // namespace Quillbox
