/*
 * Tests the FaceQuality flag set and how it gates FaceFrameResult. Guidance shows the text of the
 * highest-priority flag present, and that priority differs from bit position. The eleven flags are
 * consecutive powers of two whose union is blocking, and any one of them forbids matching. A frame
 * result allows matching only with a descriptor and no blocking flag. Enrollment also needs a face
 * width inside inclusive bounds of 0.22 to 0.8.
 */
#include "Quillbox/Features/face/FaceQuality.h"

#include <gtest/gtest.h>

using namespace Quillbox;

namespace {

TEST(FaceQuality, GuidanceFollowsPriorityNotBitOrder)
{
    using Q = FaceQuality;
    struct Case {
        FaceQuality quality;
        const char* guidance;
    };
    // Each case pairs one flag with lower-priority ones that must be ignored. Read top to bottom,
    // the priority is noFace, multipleFaces, tooSmall, tooClose, nearEdge, lowLight, overexposed,
    // lowContrast, blurry, missingLandmarks, then extractionFailed. For example, lowContrast (bit
    // 9) beats blurry (bit 8) and missingLandmarks (bit 5).
    const Case cases[] = {
        { Q(), "Center your face and hold still." },
        { Q(Q::extractionFailed), "Face recognition is unavailable." },
        { Q(Q::missingLandmarks) | Q::extractionFailed, "Keep your eyes visible and face the camera." },
        { Q(Q::blurry) | Q::missingLandmarks, "Hold still so the image is sharp." },
        { Q(Q::lowContrast) | Q::blurry | Q::missingLandmarks, "Lighting is too flat. Face a light source." },
        { Q(Q::overexposed) | Q::lowContrast, "Too much light. Avoid facing a bright window." },
        { Q(Q::lowLight) | Q::overexposed | Q::blurry, "It's too dark. Find better lighting." },
        { Q(Q::nearEdge) | Q::lowLight, "Center your face in the frame." },
        { Q(Q::tooClose) | Q::nearEdge | Q::missingLandmarks, "Move back slightly." },
        { Q(Q::tooSmall) | Q::tooClose, "Move a little closer to the camera." },
        { Q(Q::multipleFaces) | Q::tooSmall | Q::extractionFailed, "Only one face should be visible." },
        { Q(Q::noFace) | Q::multipleFaces | Q::extractionFailed, "No face detected. Look at the camera." },
        { Q(FaceQuality::blocking), "No face detected. Look at the camera." },
        { Q(4096), "Center your face and hold still." }, // an unknown bit gives no advice
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.quality.guidance(), QString::fromUtf8(c.guidance)) << c.quality.rawValue;
}

TEST(FaceQuality, BitValuesAndBlockingSet)
{
    // 2047 is 2^11 − 1, the low eleven bits.
    EXPECT_EQ(FaceQuality::blocking, 2047);
    const qint64 bits[] = { FaceQuality::noFace, FaceQuality::multipleFaces, FaceQuality::tooSmall, FaceQuality::tooClose,
                            FaceQuality::nearEdge, FaceQuality::missingLandmarks, FaceQuality::lowLight, FaceQuality::overexposed,
                            FaceQuality::blurry, FaceQuality::lowContrast, FaceQuality::extractionFailed };
    qint64 all = 0;
    for (int i = 0; i < 11; ++i) {
        // The array order is the bit order: entry i must be exactly bit i.
        EXPECT_EQ(bits[i], qint64(1) << i);
        EXPECT_FALSE(FaceQuality(bits[i]).allowsMatching());
        all |= bits[i];
    }
    EXPECT_EQ(all, FaceQuality::blocking);
    EXPECT_TRUE(FaceQuality().allowsMatching());
    // Bit 12 lies outside blocking, so it allows matching just as the empty set does.
    EXPECT_TRUE(FaceQuality(4096).allowsMatching());
}

TEST(FaceFrameResult, EnrollmentWidthBoundsAreInclusive)
{
    struct Case {
        float width;
        bool hasDescriptor;
        FaceQuality quality;
        bool matching;
        bool enrollment;
    };
    // nextafter gives the nearest float just outside each bound. Those values lose enrollment but
    // keep matching, which shows width gates enrollment only. A missing descriptor or a blocking
    // flag loses both.
    const Case cases[] = {
        { 0.22f, true, {}, true, true },
        { 0.8f, true, {}, true, true },
        { 0.5f, true, {}, true, true },
        { std::nextafter(0.22f, 0.0f), true, {}, true, false },
        { std::nextafter(0.8f, 1.0f), true, {}, true, false },
        { 0.5f, false, {}, false, false },
        { 0.5f, true, FaceQuality::blurry, false, false },
    };
    for (const Case& c : cases) {
        FaceFrameResult result;
        result.faceWidthFraction = c.width;
        result.quality = c.quality;
        if (c.hasDescriptor)
            result.descriptor = std::vector<float>(128, 0.0f);
        EXPECT_EQ(result.allowsMatching(), c.matching) << c.width;
        EXPECT_EQ(result.allowsEnrollment(), c.enrollment) << c.width;
    }
}

} // namespace
