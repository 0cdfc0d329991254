#pragma once

#include "Quillbox/Features/face/FaceQuality.h"

#include <QRectF>
#include <QSizeF>

#include <optional>

namespace Quillbox {

// Where the scan overlay draws, for a preview that shows the camera frame aspect-filled
// and mirrored. Pure arithmetic so it is tested without a window.
struct FaceScanGeometry {
    static constexpr QSizeF defaultSourceSize { 640, 480 };

    // The guide ellipse's bounding box: centred, 0.52 × width by 0.7 × height.
    [[nodiscard]] static QRectF guideEllipse(QSizeF view);
    // A face box in source pixels (top-left origin) mapped into the view; at least 1 × 1.
    [[nodiscard]] static QRectF mapFaceBox(const QRectF& box, QSizeF view, QSizeF source = defaultSourceSize);
    // Solid green guide when the frame can be matched, else dashed white.
    [[nodiscard]] static bool guideIsSolid(const std::optional<FaceFrameResult>& result)
    {
        return result && result->allowsMatching();
    }
    // Where the whole source frame lands in the view (aspect fill; may overhang).
    [[nodiscard]] static QRectF frameRect(QSizeF view, QSizeF source = defaultSourceSize);
};

} // namespace Quillbox
