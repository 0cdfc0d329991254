#pragma once

#include "../common/Result.h"
#include "PixelBuffer.h"

#include <QPointF>
#include <QRectF>

#include <optional>
#include <vector>

namespace Quillbox {

// The eye contours of one face, each point normalised to the face's bounding box
// (0…1 in both axes, origin at the box's bottom-left corner, y upwards). A region the
// detector could not place is absent.
struct FaceLandmarks {
    std::optional<std::vector<QPointF>> leftEye;
    std::optional<std::vector<QPointF>> rightEye;
};

// One detected face. `boundingBox` is normalised to the image (0…1 in both axes) with
// the origin at the image's bottom-left corner and y upwards: x() is minX, y() is minY,
// and bottom() (y + height) is maxY. It may reach outside 0…1 for faces cut by an edge.
struct FaceObservation {
    QRectF boundingBox;
    std::optional<FaceLandmarks> landmarks;
};

// Finds faces and their eye contours in one upright BGRA frame. An implementation may be
// slow to load; it loads on first use, on whatever thread calls first.
class FaceLandmarkDetector {
public:
    virtual ~FaceLandmarkDetector() = default;

    // The faces in the detector's own order. An error when the detector cannot run at
    // all (its data is missing or unreadable, the frame is unusable).
    [[nodiscard]] virtual Result<std::vector<FaceObservation>> detectLandmarks(const PixelBuffer& frame) = 0;
};

} // namespace Quillbox
