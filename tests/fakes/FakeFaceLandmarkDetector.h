#pragma once

#include "Quillbox/Core/platform/FaceLandmarkDetector.h"

#include <utility>

namespace Quillbox::Testing {

// Reports whatever faces the test sets, or fails when told to.
class FakeFaceLandmarkDetector final : public FaceLandmarkDetector {
public:
    std::vector<FaceObservation> faces;
    bool fail = false;
    int calls = 0;

    Result<std::vector<FaceObservation>> detectLandmarks(const PixelBuffer&) override
    {
        ++calls;
        if (fail)
            return Error::platform(QStringLiteral("detector failed"));
        return faces;
    }

    // A face whose box is (minX, minY, w, h) in normalised bottom-left units, with eye
    // points given in image pixels (top-left origin) for a frame of width × height.
    static FaceObservation face(QRectF box, const std::vector<QPointF>& leftEyePixels, const std::vector<QPointF>& rightEyePixels,
                                int width, int height)
    {
        auto normalise = [&](const std::vector<QPointF>& pixels) {
            std::vector<QPointF> points;
            for (const QPointF& p : pixels) {
                const double nx = p.x() / width;
                const double ny = 1.0 - p.y() / height;
                points.emplace_back((nx - box.x()) / box.width(), (ny - box.y()) / box.height());
            }
            return points;
        };
        return FaceObservation { box, FaceLandmarks { normalise(leftEyePixels), normalise(rightEyePixels) } };
    }

    // Six contour points around an eye centre, like the 68-point model gives: a width of
    // 2 × halfWidth and a height of 2 × halfHeight, centred exactly on `centre`.
    static std::vector<QPointF> eye(QPointF centre, double halfWidth = 8, double halfHeight = 2.4)
    {
        const double x = centre.x(), y = centre.y();
        return { { x - halfWidth, y }, { x - halfWidth / 2, y - halfHeight }, { x + halfWidth / 2, y - halfHeight },
                 { x + halfWidth, y }, { x + halfWidth / 2, y + halfHeight }, { x - halfWidth / 2, y + halfHeight } };
    }
};

} // namespace Quillbox::Testing
