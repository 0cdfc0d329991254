/*
 * Computes overlay rectangles for an aspect-filled preview: the source is scaled by the larger of
 * the width and height ratios and centred, so it covers the view and may spill past one pair of
 * edges.
 */
#include "FaceScanGeometry.h"

#include <algorithm>

namespace Quillbox {

QRectF FaceScanGeometry::guideEllipse(QSizeF view)
{
    // Example: a 400 × 800 view gives a 208 × 560 box at (96, 120).
    const double w = view.width() * 0.52;
    const double h = view.height() * 0.7;
    return { (view.width() - w) / 2, (view.height() - h) / 2, w, h };
}

QRectF FaceScanGeometry::frameRect(QSizeF view, QSizeF source)
{
    // A source with no area fills the view unchanged instead of dividing by zero.
    if (source.width() <= 0 || source.height() <= 0)
        return { QPointF(0, 0), view };
    // Example: 640 × 480 into 390 × 844 uses s = 844/480 ≈ 1.76, giving a 1125 × 844 frame at x ≈
    // −368.
    const double s = std::max(view.width() / source.width(), view.height() / source.height());
    const double offX = (view.width() - source.width() * s) / 2;
    const double offY = (view.height() - source.height() * s) / 2;
    return { offX, offY, source.width() * s, source.height() * s };
}

QRectF FaceScanGeometry::mapFaceBox(const QRectF& box, QSizeF view, QSizeF source)
{
    // Without a source size there is nothing to map, so the box is empty.
    if (source.width() <= 0 || source.height() <= 0)
        return {};
    const double s = std::max(view.width() / source.width(), view.height() / source.height());
    const double offX = (view.width() - source.width() * s) / 2;
    const double offY = (view.height() - source.height() * s) / 2;
    // The preview is mirrored, so the box's right edge becomes its left: with a 640 × 480 view and
    // source, a box spanning x 100–200 maps to left 440.
    const double left = view.width() - (box.right() * s + offX); // mirrored
    const double top = box.top() * s + offY;
    return { left, top, std::max(box.width() * s, 1.0), std::max(box.height() * s, 1.0) };
}

} // namespace Quillbox
