/*
 * Tests how FaceScanGeometry maps a face box from a 640 × 480 frame into the preview. The frame is
 * scaled to fill the view, s = max(w / 640, h / 480), centred with the overflow cropped, and
 * mirrored left to right. The tests also cover the guide ellipse and when it is drawn solid.
 */
#include "Quillbox/Features/face/flows/FaceScanGeometry.h"

#include <gtest/gtest.h>

using namespace Quillbox;

namespace {

TEST(FaceScanGeometry, FaceBoxesMapTheWayThePreviewShowsTheFrame)
{
    struct Case {
        const char* name;
        QSizeF view;
        QRectF box;
        QRectF expected;
    };
    // Tall view: s = max(300 / 640, 600 / 480) = 1.25, so the frame is 800 wide and offX = (300 −
    // 800) / 2 = −250. An empty box comes out as 1 × 1.
    const Case cases[] = {
        // s = 0.65625, no offsets; mirrored: 420 − 262.5 … 420 − 131.25.
        { "420 × 315", { 420, 315 }, QRectF(200, 100, 200, 160), QRectF(157.5, 65.625, 131.25, 105) },
        // s = 0.875, offX = −70, offY = 0: the sides are cropped.
        { "420 × 420", { 420, 420 }, QRectF(200, 100, 200, 160), QRectF(420 - (400 * 0.875 - 70), 87.5, 175, 140) },
        { "zero width", { 420, 315 }, QRectF(300, 100, 0, 0), QRectF(420 - 300 * 0.65625, 65.625, 1, 1) },
        { "tall view", { 300, 600 }, QRectF(0, 0, 640, 480), QRectF(300 - (640 * 1.25 - 250), 0, 800, 600) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRectF r = FaceScanGeometry::mapFaceBox(c.box, c.view);
        EXPECT_DOUBLE_EQ(r.left(), c.expected.left());
        EXPECT_DOUBLE_EQ(r.top(), c.expected.top());
        EXPECT_DOUBLE_EQ(r.width(), c.expected.width());
        EXPECT_DOUBLE_EQ(r.height(), c.expected.height());
    }
    // For a 420 × 420 view, s = 0.875 scales the frame to 560 × 420, centred at −70.
    EXPECT_EQ(FaceScanGeometry::frameRect({ 420, 420 }), QRectF(-70, 0, 560, 420));
}

TEST(FaceScanGeometry, GuideEllipseAndItsStyle)
{
    EXPECT_EQ(FaceScanGeometry::guideEllipse({ 400, 300 }), QRectF(96, 45, 208, 210));
    // Solid needs a result that has a descriptor and no blocking flag.
    EXPECT_FALSE(FaceScanGeometry::guideIsSolid(std::nullopt));
    FaceFrameResult result;
    result.descriptor = std::vector<float>(128, 0.1f);
    EXPECT_TRUE(FaceScanGeometry::guideIsSolid(result));
    result.quality = FaceQuality(FaceQuality::multipleFaces);
    EXPECT_FALSE(FaceScanGeometry::guideIsSolid(result));
}

} // namespace
