// End-to-end analysis of a real portrait with the real detector and a same-shape network.
#include "FaceTestSupport.h"

#include "Quillbox/Core/platform/face/DlibFaceLandmarkDetector.h"
#include "Quillbox/Core/platform/face/FaceImageFile.h"
#include "Quillbox/Core/platform/face/OpenCvFaceModelRunner.h"
#include "Quillbox/Features/face/FaceAnalyzer.h"

#include <QFile>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <cstring>

using namespace Quillbox;
using Quillbox::Testing::TestFrame;
using Quillbox::Testing::faceTestData;

namespace {

// Each test gets the portrait and a recognition model built on the generated same-shape network.
// SetUp skips the test, rather than failing it, when the photo or the dlib shape predictor is
// absent. The portrait must be 512 wide because place() copies 512 columns by default and steps
// through its rows at width × 4 bytes.
class FacePhotoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString photo = faceTestData(QStringLiteral("astronaut.png"));
        if (!QFile::exists(photo))
            GTEST_SKIP() << "astronaut.png could not be fetched from Debian's python3-skimage package";
        if (!QFile::exists(DlibFaceLandmarkDetector::defaultPredictorPath))
            GTEST_SKIP() << "libdlib-data's shape predictor is not installed";
        auto image = loadBgraImage(photo);
        ASSERT_TRUE(image) << image.error().message().toStdString();
        portrait = std::move(*image);
        ASSERT_EQ(portrait.width, 512);
        model = std::make_unique<FaceRecognitionModel>(std::make_unique<OpenCvFaceModelRunner>(),
                                                       faceTestData(QStringLiteral("networks/sface_like.onnx")));
    }

    // Copies the portrait's top-left `columns` × `rows` into the frame at (x, 0).
    void place(TestFrame& frame, int x, int columns = 512, int rows = 480) const
    {
        // Clamp the copy to the frame's right edge and to the shortest of the three heights. For
        // example, x 64 with 512 columns in a 640-wide frame copies min(512, 576) = 512 columns,
        // and x 320 with 320 columns copies all 320.
        columns = std::min(columns, frame.width - x);
        for (int row = 0; row < std::min({ rows, portrait.height, frame.height }); ++row)
            std::memcpy(frame.pixel(x, row), portrait.bytes.constData() + qsizetype(row) * portrait.width * 4, std::size_t(columns) * 4);
    }

    FaceFrameResult analyse(const TestFrame& frame) const
    {
        // A fresh analyser is built on every call with the same fixed arguments, so two frames
        // analysed in turn can be compared directly.
        return FaceAnalyzer(DlibFaceLandmarkDetector::shared(), *model, false).process(frame.buffer(), false, 3.0);
    }

    // Tightly packed BGRA rows, as place() assumes when it indexes row × width × 4.
    BgraImage portrait;
    std::unique_ptr<FaceRecognitionModel> model;
};

// The whole 512 × 480 portrait is drawn at x 64 on a grey 640 × 480 canvas.
TEST_F(FacePhotoTest, PortraitOnACanvas)
{
    TestFrame frame(640, 480);
    frame.fill(90, 90, 90);
    place(frame, 64);
    const FaceFrameResult result = analyse(frame);
    EXPECT_EQ(result.faceCount, 1);
    ASSERT_TRUE(result.faceBox);
    // The face sits roughly between x 170 and 290, y 70 and 190 of the photo.
    const QPointF centre = result.faceBox->center();
    // The face centre is about (170 + 290) / 2 in the photo, shifted by the 64-pixel placement,
    // with 30 pixels of slack. The y value 130 is the midpoint of 70 and 190.
    EXPECT_NEAR(centre.x(), 64 + 228, 30);
    EXPECT_NEAR(centre.y(), 130, 35);
    EXPECT_GT(result.faceWidthFraction, 0.1f);
    EXPECT_LT(result.faceWidthFraction, 0.3f);
    // Nine of the eleven quality flags. Only tooSmall and tooClose are left out, so size advice is
    // tolerated but any other fault fails the test.
    const qint64 structural = FaceQuality::noFace | FaceQuality::multipleFaces | FaceQuality::nearEdge | FaceQuality::missingLandmarks
        | FaceQuality::lowLight | FaceQuality::overexposed | FaceQuality::lowContrast | FaceQuality::blurry | FaceQuality::extractionFailed;
    // On failure, the guidance text names the flag that was raised.
    EXPECT_EQ(result.quality.rawValue & structural, 0) << result.quality.guidance().toStdString();
    ASSERT_TRUE(result.eyeAspectRatio);
    EXPECT_GT(*result.eyeAspectRatio, 0.1f);
    EXPECT_LT(*result.eyeAspectRatio, 0.6f);
    ASSERT_TRUE(result.descriptor);
    // 128 values, matching the network's [1, 128] output.
    EXPECT_EQ(result.descriptor->size(), 128u);
    EXPECT_GT(result.brightness, 0.22f);
    EXPECT_GT(result.sharpness, 18.0f);

    // The same picture in a buffer with padded rows gives the same result.
    TestFrame padded(640, 480, 128);
    // Copy row by row because the two buffers have different row strides. A single memcpy would
    // shear the picture.
    for (int y = 0; y < 480; ++y)
        std::memcpy(padded.pixel(0, y), frame.pixel(0, y), 640 * 4);
    const FaceFrameResult again = analyse(padded);
    // Equal boxes and descriptors show that the analysis follows the buffer's stride and not its
    // width.
    EXPECT_EQ(again.faceBox, result.faceBox);
    EXPECT_EQ(again.descriptor, result.descriptor);
}

TEST_F(FacePhotoTest, EmptyAndCrowdedFrames)
{
    TestFrame frame(640, 480);
    frame.fill(90, 90, 90);
    const FaceFrameResult empty = analyse(frame);
    // A featureless frame carries exactly noFace and no other flag.
    EXPECT_EQ(empty.quality, FaceQuality(FaceQuality::noFace));
    EXPECT_EQ(empty.faceCount, 0);

    // Two copies of the portrait's head and shoulders side by side. (Lower down, the
    // round mission patch on the suit fools the detector into another "face".)
    place(frame, 0, 320, 300);
    // The 320 × 300 crops keep the suit patch out of view, so exactly two faces are found.
    place(frame, 320, 320, 300);
    const FaceFrameResult crowded = analyse(frame);
    EXPECT_EQ(crowded.faceCount, 2);
    EXPECT_TRUE(crowded.quality.contains(FaceQuality::multipleFaces));
    // The multipleFaces text is chosen even if lower-priority flags are also set.
    EXPECT_EQ(crowded.quality.guidance(), QStringLiteral("Only one face should be visible."));

    // A tiny frame is no error either.
    TestFrame tiny(1, 1);
    // A 1 × 1 frame is too small to hold a face, yet it still gives the plain noFace result.
    EXPECT_EQ(analyse(tiny).quality, FaceQuality(FaceQuality::noFace));
}

TEST(FaceImageFile, RejectsNonImages)
{
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    file.write("not an image");
    file.close();
    // Both text content and a nonexistent path make the loader fail.
    EXPECT_FALSE(loadBgraImage(file.fileName()));
    EXPECT_FALSE(loadBgraImage(file.fileName() + QStringLiteral(".missing")));
}

} // namespace
