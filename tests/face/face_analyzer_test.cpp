/*
 * Checks FaceAnalyzer, which takes a frame of four-byte pixels together with the faces a landmark
 * detector finds in it and returns a FaceFrameResult: quality flags, the main face's box in
 * pixels, its width fraction, an eye aspect ratio, a 128-value descriptor from the recognition
 * model, brightness, sharpness and the caller's timestamp. The fixture keeps a 640×480 noise
 * frame, a fake detector preloaded with one centred face and a FaceRecognitionModel around a fake
 * runner, and builds a fresh analyzer for every analyse() call, so each test only edits the
 * detector's faces, the runner or the buffer. The static helpers align(), which maps the eyes onto
 * a 112×112 crop and counts samples falling outside the frame, and imageMetrics() are tested
 * directly.
 */
#include "FaceTestSupport.h"
#include "fakes/FakeFaceLandmarkDetector.h"
#include "fakes/FakeFaceModelRunner.h"

#include "Quillbox/Features/face/FaceAnalyzer.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace Quillbox;
using Quillbox::Testing::FakeFaceLandmarkDetector;
using Quillbox::Testing::FakeFaceModelRunner;
using Quillbox::Testing::TestFrame;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// A normal, centred face: box 0.3 wide, eyes 60 px apart around the frame centre.
const QRectF kCentredBox(0.35, 0.3, 0.3, 0.4);
// 60 px apart on one row, symmetric about the frame's centre column 320.
const QPointF kLeftEye(290, 220);
const QPointF kRightEye(350, 220);

class FaceAnalyzerTest : public ::testing::Test {
protected:
    FaceAnalyzerTest()
        : frame(kWidth, kHeight)
    {
        // Noise gives the crop enough contrast and detail to clear the lighting and blur checks,
        // as GoodFrameProducesEverything expects.
        frame.fillNoise();
        // The model is given the path of a freshly written file in the temporary directory, which
        // lives as long as the fixture.
        QFile file(dir.filePath(QStringLiteral("SFace.onnx")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("network");
        file.close();
        auto fakeRunner = std::make_unique<FakeFaceModelRunner>();
        // The raw pointer is taken before ownership moves into the model, so tests can replace the
        // runner's output and read its prediction count.
        runner = fakeRunner.get();
        model = std::make_unique<FaceRecognitionModel>(std::move(fakeRunner), file.fileName());
        // Default detector output: the single centred face described above.
        detector.faces = { face(kCentredBox) };
    }

    // Builds a detector observation from a normalised box and two eye centres in pixels, for the
    // fixed 640×480 frame.
    static FaceObservation face(QRectF box, QPointF left = kLeftEye, QPointF right = kRightEye)
    {
        return FakeFaceLandmarkDetector::face(box, FakeFaceLandmarkDetector::eye(left), FakeFaceLandmarkDetector::eye(right), kWidth,
                                              kHeight);
    }

    [[nodiscard]] FaceFrameResult analyse(const PixelBuffer& buffer) const
    {
        // Timing output is off here, and 12.5 is the timestamp every result must echo back, empty
        // ones included.
        return FaceAnalyzer(detector, *model, false).process(buffer, false, 12.5);
    }
    [[nodiscard]] FaceFrameResult analyse() const { return analyse(frame.buffer()); }

    QTemporaryDir dir;
    TestFrame frame;
    // Mutable because analyse() is const while the fake detector counts its calls.
    mutable FakeFaceLandmarkDetector detector;
    FakeFaceModelRunner* runner = nullptr;
    std::unique_ptr<FaceRecognitionModel> model;
};

// An empty result still carries its quality and the timestamp; every measure and optional is zero
// or unset.
void expectEmpty(const FaceFrameResult& result, FaceQuality quality)
{
    EXPECT_EQ(result.quality, quality);
    EXPECT_EQ(result.faceCount, 0);
    EXPECT_FALSE(result.faceBox);
    EXPECT_FALSE(result.descriptor);
    EXPECT_FALSE(result.eyeAspectRatio);
    EXPECT_EQ(result.faceWidthFraction, 0.0f);
    EXPECT_EQ(result.brightness, 0.0f);
    EXPECT_EQ(result.sharpness, 0.0f);
    EXPECT_FALSE(result.rollDegrees || result.yawDegrees || result.pitchDegrees);
    EXPECT_EQ(result.timestamp, 12.5);
}

TEST_F(FaceAnalyzerTest, GoodFrameProducesEverything)
{
    const FaceFrameResult result = analyse();
    EXPECT_EQ(result.quality, FaceQuality());
    EXPECT_EQ(result.faceCount, 1);
    ASSERT_TRUE(result.faceBox);
    // Top-left pixels: x = 0.35 × 640, y = (1 − 0.7) × 480.
    EXPECT_NEAR(result.faceBox->x(), 224.0, 1e-9);
    EXPECT_NEAR(result.faceBox->y(), 144.0, 1e-9);
    // Width 0.3 × 640 and height 0.4 × 480 both come to 192 pixels.
    EXPECT_NEAR(result.faceBox->width(), 192.0, 1e-9);
    EXPECT_NEAR(result.faceBox->height(), 192.0, 1e-9);
    EXPECT_FLOAT_EQ(result.faceWidthFraction, 0.3f);
    ASSERT_TRUE(result.eyeAspectRatio);
    EXPECT_NEAR(*result.eyeAspectRatio, 4.8f / 16.0f, 1e-5);
    ASSERT_TRUE(result.descriptor);
    EXPECT_EQ(result.descriptor->size(), 128u);
    EXPECT_GT(result.brightness, 0.22f);
    EXPECT_GT(result.sharpness, 18.0f);
    EXPECT_FALSE(result.rollDegrees || result.yawDegrees || result.pitchDegrees);
    EXPECT_EQ(result.timestamp, 12.5);
    EXPECT_TRUE(result.allowsEnrollment());
}

TEST_F(FaceAnalyzerTest, UnreadableFramesGiveExtractionFailed)
{
    struct Case {
        const char* name;
        PixelBuffer buffer;
    };
    // Every case is the good buffer with one field changed, so the rejection can only come from
    // that field.
    const PixelBuffer good = frame.buffer();
    auto with = [&](auto change) {
        PixelBuffer b = good;
        change(b);
        return b;
    };
    // The three other formats are refused; a stride under width × 4 cannot hold a row; one byte
    // short leaves the last row incomplete; a stride 64 bytes larger with the same byte count
    // makes the last row end past byteCount.
    const Case cases[] = {
        { "rgba", with([](PixelBuffer& b) { b.format = PixelFormat::rgba32; }) },
        { "rgb24", with([](PixelBuffer& b) { b.format = PixelFormat::rgb24; }) },
        { "nv12", with([](PixelBuffer& b) { b.format = PixelFormat::nv12; }) },
        { "unmapped", with([](PixelBuffer& b) { b.base = nullptr; }) },
        { "zero width", with([](PixelBuffer& b) { b.width = 0; }) },
        { "zero height", with([](PixelBuffer& b) { b.height = 0; }) },
        { "stride shorter than a row", with([](PixelBuffer& b) { b.bytesPerRow = b.width * 4 - 4; }) },
        { "bytes end before the last row", with([](PixelBuffer& b) { b.byteCount -= 1; }) },
        { "padded stride without the bytes", with([](PixelBuffer& b) { b.bytesPerRow += 64; }) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectEmpty(analyse(c.buffer), FaceQuality::extractionFailed);
    }
    // Every bad buffer is turned away before the detector is called.
    EXPECT_EQ(detector.calls, 0);
}

TEST_F(FaceAnalyzerTest, PaddedRowsAreHonoured)
{
    // Each row gets 36 bytes of padding after its 640 pixels.
    TestFrame padded(kWidth, kHeight, 36);
    for (int y = 0; y < kHeight; ++y)
        std::memcpy(padded.pixel(0, y), frame.pixel(0, y), kWidth * 4);
    // Garbage in the padding must not reach the crop.
    for (int y = 0; y < kHeight; ++y)
        std::memset(padded.pixel(kWidth, y), 0xff, 36);
    // Both frames hold the same pixels, so equal descriptor, brightness and sharpness show that
    // rows are stepped by bytesPerRow and the 0xff padding is never read.
    const FaceFrameResult tight = analyse();
    const FaceFrameResult loose = analyse(padded.buffer());
    ASSERT_TRUE(tight.descriptor && loose.descriptor);
    EXPECT_EQ(*tight.descriptor, *loose.descriptor);
    EXPECT_EQ(tight.brightness, loose.brightness);
    EXPECT_EQ(tight.sharpness, loose.sharpness);
}

TEST_F(FaceAnalyzerTest, DetectorFailureAndNoFace)
{
    // A detector error counts as an extraction failure, while a successful run with no faces gives
    // noFace.
    detector.fail = true;
    expectEmpty(analyse(), FaceQuality::extractionFailed);
    detector.fail = false;
    detector.faces.clear();
    expectEmpty(analyse(), FaceQuality::noFace);
}

TEST_F(FaceAnalyzerTest, LargestFaceIsMainAndEqualAreasKeepDetectorOrder)
{
    // Areas: 0.2 × 0.2 = 0.04, and 0.3 × 0.4 = 0.12 for both the centred box and this one, so two
    // faces tie for largest.
    const QRectF small(0.05, 0.3, 0.2, 0.2);
    const QRectF otherSameArea(0.6, 0.3, 0.3, 0.4);
    detector.faces = { face(small), face(kCentredBox), face(otherSameArea) };
    FaceFrameResult result = analyse();
    // Every detected face is counted and more than one sets multipleFaces, but the box comes from
    // the main face.
    EXPECT_EQ(result.faceCount, 3);
    EXPECT_TRUE(result.quality.contains(FaceQuality::multipleFaces));
    ASSERT_TRUE(result.faceBox);
    EXPECT_NEAR(result.faceBox->x(), 0.35 * kWidth, 1e-9); // the first of the two largest

    // The same tie in the opposite order: the box at x = 0.6 now comes first and wins.
    detector.faces = { face(otherSameArea), face(kCentredBox) };
    result = analyse();
    EXPECT_NEAR(result.faceBox->x(), 0.6 * kWidth, 1e-9);
}

TEST_F(FaceAnalyzerTest, BoxSizeAndEdgeRules)
{
    struct Case {
        QRectF box;
        qint64 flags;
    };
    // Limits shown by the pairs: width 0.15 passes and 0.1499 is tooSmall; width 0.85 passes and
    // 0.8501 is tooClose; a left or bottom edge at 0.02 passes and 0.019 is nearEdge; a right or
    // top edge at 0.98 passes and 0.981 is nearEdge. The last box, starting at −0.1 and 0.1 wide,
    // is both too small and off the edge.
    const Case cases[] = {
        { { 0.3, 0.3, 0.15, 0.3 }, 0 },
        { { 0.3, 0.3, 0.1499, 0.3 }, FaceQuality::tooSmall },
        { { 0.07, 0.05, 0.85, 0.9 }, 0 },
        { { 0.07, 0.05, 0.8501, 0.9 }, FaceQuality::tooClose },
        { { 0.02, 0.02, 0.3, 0.3 }, 0 },
        { { 0.019, 0.3, 0.3, 0.3 }, FaceQuality::nearEdge },
        { { 0.3, 0.019, 0.3, 0.3 }, FaceQuality::nearEdge },
        { { 0.73, 0.73, 0.25, 0.25 }, 0 }, // maxX = maxY = 0.98 exactly
        { { 0.731, 0.3, 0.25, 0.25 }, FaceQuality::nearEdge },
        { { 0.3, 0.731, 0.25, 0.25 }, FaceQuality::nearEdge },
        { { -0.1, 0.3, 0.1, 0.3 }, FaceQuality::nearEdge | FaceQuality::tooSmall },
    };
    for (const Case& c : cases) {
        detector.faces = { face(c.box) }; // eyes stay centred in the frame
        const FaceFrameResult result = analyse();
        // Only the box flags are compared, since other flags may also be set for these frames.
        const qint64 boxFlags = FaceQuality::tooSmall | FaceQuality::tooClose | FaceQuality::nearEdge;
        EXPECT_EQ(result.quality.rawValue & boxFlags, c.flags) << c.box.x() << "," << c.box.y() << " " << c.box.width();
        // The width fraction is the box width as given, even when the box is flagged.
        EXPECT_EQ(result.faceWidthFraction, float(c.box.width()));
    }
}

TEST_F(FaceAnalyzerTest, UnusableEyesGiveTheMissingLandmarksResult)
{
    auto expectMissing = [&](const char* name) {
        SCOPED_TRACE(name);
        const FaceFrameResult result = analyse();
        EXPECT_TRUE(result.quality.contains(FaceQuality::missingLandmarks));
        EXPECT_EQ(result.faceCount, 1);
        EXPECT_TRUE(result.faceBox);
        EXPECT_FLOAT_EQ(result.faceWidthFraction, 0.3f);
        EXPECT_FALSE(result.descriptor);
        EXPECT_FALSE(result.eyeAspectRatio);
        EXPECT_EQ(result.brightness, 0.0f);
        EXPECT_EQ(result.sharpness, 0.0f);
        EXPECT_EQ(result.timestamp, 12.5);
    };
    // Eyes 11.9 px apart are refused while 12 px, checked at the end, is accepted.
    detector.faces = { face(kCentredBox, QPointF(300, 220), QPointF(311.9, 220)) };
    expectMissing("eyes 11.9 px apart");
    detector.faces = { face(kCentredBox) };
    // The following cases each remove one piece of landmark data: all landmarks, the right eye
    // region, or the left eye's points.
    detector.faces[0].landmarks.reset();
    expectMissing("no landmarks");
    detector.faces = { face(kCentredBox) };
    detector.faces[0].landmarks->rightEye.reset();
    expectMissing("no right eye region");
    detector.faces = { face(kCentredBox) };
    detector.faces[0].landmarks->leftEye->clear();
    expectMissing("left eye without points");
    // A single prediction in total means none of the four frames reached the model.
    EXPECT_EQ(runner->predictions, 1); // only the warm-up

    detector.faces = { face(kCentredBox, QPointF(300, 220), QPointF(312, 220)) };
    EXPECT_FALSE(analyse().quality.contains(FaceQuality::missingLandmarks)) << "12 px is enough";
}

TEST_F(FaceAnalyzerTest, EyeRatioUsesWhateverEyesCanBeMeasured)
{
    // A flat contour (all x equal) cannot be measured; the other eye alone counts.
    detector.faces = { face(kCentredBox) };
    // Setting every point's x to the first one gives the left contour zero width.
    auto& left = *detector.faces[0].landmarks->leftEye;
    for (QPointF& p : left)
        p.setX(left.front().x());
    FaceFrameResult result = analyse();
    ASSERT_TRUE(result.eyeAspectRatio);
    // 0.3 is the right eye's own ratio, so the unmeasurable left eye is left out of the result.
    EXPECT_NEAR(*result.eyeAspectRatio, 0.3f, 1e-5);
    EXPECT_TRUE(result.descriptor);
}

TEST_F(FaceAnalyzerTest, DetectorEyeNamesDoNotMatterForAlignment)
{
    const FaceFrameResult normal = analyse();
    // The detector's left and right labels are swapped; an identical descriptor shows alignment
    // does not depend on them.
    detector.faces = { face(kCentredBox, kRightEye, kLeftEye) };
    const FaceFrameResult swapped = analyse();
    ASSERT_TRUE(normal.descriptor && swapped.descriptor);
    EXPECT_EQ(*normal.descriptor, *swapped.descriptor);
}

TEST_F(FaceAnalyzerTest, ModelFailureKeepsTheMeasures)
{
    // An all-zero descriptor from the runner is refused: the quality becomes exactly
    // extractionFailed and the descriptor is dropped, yet brightness and the eye ratio are kept.
    runner->compute = [](std::span<const float>) { return Result<std::vector<float>>(std::vector<float>(128, 0.0f)); };
    const FaceFrameResult result = analyse();
    EXPECT_EQ(result.quality, FaceQuality(FaceQuality::extractionFailed));
    EXPECT_FALSE(result.descriptor);
    EXPECT_GT(result.brightness, 0.0f);
    EXPECT_TRUE(result.eyeAspectRatio);

    // A model with no file path also yields extractionFailed.
    FaceRecognitionModel missing(std::make_unique<FakeFaceModelRunner>(), std::nullopt);
    const FaceFrameResult noModel = FaceAnalyzer(detector, missing, false).process(frame.buffer(), false, 1.0);
    EXPECT_EQ(noModel.quality, FaceQuality(FaceQuality::extractionFailed));
}

TEST_F(FaceAnalyzerTest, LightingFlags)
{
    struct Case {
        std::uint8_t grey;
        qint64 flags;
    };
    // Flat frames have no contrast and no detail.
    const Case cases[] = {
        { 20, FaceQuality::lowLight | FaceQuality::lowContrast | FaceQuality::blurry },
        { 128, FaceQuality::lowContrast | FaceQuality::blurry },
        { 250, FaceQuality::overexposed | FaceQuality::lowContrast | FaceQuality::blurry },
    };
    for (const Case& c : cases) {
        // A uniform grey frame: the level decides lowLight at 20 or overexposed at 250, with 128
        // raising neither, while flatness adds lowContrast and blurry in every case.
        frame.fill(c.grey, c.grey, c.grey);
        const FaceFrameResult result = analyse();
        EXPECT_EQ(result.quality.rawValue, c.flags) << int(c.grey);
        // Brightness is the grey level scaled to 0…1, e.g. 128 / 255 ≈ 0.502.
        EXPECT_NEAR(result.brightness, c.grey / 255.0f, 1e-4);
        EXPECT_TRUE(result.descriptor) << "the descriptor is computed despite the flags";
    }
}

// Eye positions whose aligned crop reaches outside the frame for exactly `count`
// samples. The count falls as the face slides right; a slightly tilted eye line makes it
// fall one sample at a time, so bisection on the position lands on every count.
std::optional<std::pair<QPointF, QPointF>> eyesWithOutOfBoundsCount(int count)
{
    // Output buffer for align(); its contents are never checked.
    std::vector<float> crop(FaceAnalyzer::size * FaceAnalyzer::size * 3);
    // Black pixels suffice because only the returned out-of-bounds count is used.
    const std::vector<std::uint8_t> pixels(std::size_t(kWidth) * kHeight * 4, 0);
    // Tilts are tried in turn; one is dropped when its counts do not bracket the target or the
    // search steps over it.
    for (double tilt : { 1.5, 1.3, 1.7, 0.9, 2.3 }) {
        auto eyes = [tilt](double x) { return std::make_pair(QPointF(x, 240.0), QPointF(x + 60.0, 240.0 + tilt)); };
        auto outside = [&](double x) {
            const auto [left, right] = eyes(x);
            return FaceAnalyzer::align(pixels.data(), kWidth, kHeight, kWidth * 4, left, right, crop.data());
        };
        // At x = −60 much of the crop lies left of the frame; at x = 100 less of it does.
        double low = -60.0, high = 100.0; // outside(low) > count >= outside(high)
        if (!(outside(low) > count && outside(high) <= count))
            continue;
        // Sixty halvings shrink the 160 px interval below double precision, so low and high end as
        // neighbouring doubles with the count changing between them.
        for (int i = 0; i < 60; ++i) {
            const double middle = (low + high) / 2;
            (outside(middle) > count ? low : high) = middle;
        }
        // If the count jumps past `count` between two neighbouring positions, no position gives it
        // exactly and the next tilt is tried.
        if (outside(high) == count)
            return eyes(high);
    }
    return std::nullopt;
}

TEST_F(FaceAnalyzerTest, NearEdgeFromTheCropAboveAQuarterOutside)
{
    // A 112 × 112 crop has 12544 samples and a quarter is 3136: that many outside still passes,
    // one more sets nearEdge.
    for (const auto& [count, nearEdge] : { std::pair { 3136, false }, std::pair { 3137, true } }) {
        const auto eyes = eyesWithOutOfBoundsCount(count);
        ASSERT_TRUE(eyes) << count;
        detector.faces = { face(kCentredBox, eyes->first, eyes->second) };
        EXPECT_EQ(analyse().quality.contains(FaceQuality::nearEdge), nearEdge) << count;
    }
}

TEST(FaceAlignment, TemplateEyesGiveTheSourcePixels)
{
    TestFrame frame(320, 240);
    frame.fillNoise(5);
    std::vector<float> crop(112 * 112 * 3, -1.0f);
    const QPointF shift(100, 80); // the crop is the frame's 112 × 112 block at (100, 80)
    // The template eye positions map the crop one-to-one onto the frame, so a pure shift gives an
    // unscaled copy.
    const int outside = FaceAnalyzer::align(reinterpret_cast<const std::uint8_t*>(frame.bytes.constData()), 320, 240, frame.stride,
                                            FaceAnalyzer::templateLeftEye + shift, FaceAnalyzer::templateRightEye + shift, crop.data());
    EXPECT_EQ(outside, 0);
    for (int y : { 0, 37, 111 })
        for (int x : { 0, 64, 111 }) {
            const std::uint8_t* p = frame.pixel(x + 100, y + 80);
            // Source bytes are blue, green, red, and the crop stores them as red, green, blue
            // floats on the 0…255 scale.
            const float* out = &crop[std::size_t((y * 112 + x) * 3)];
            EXPECT_NEAR(out[0], p[2], 1e-3) << x << "," << y; // red
            EXPECT_NEAR(out[1], p[1], 1e-3);
            EXPECT_NEAR(out[2], p[0], 1e-3);
        }
}

TEST(FaceAlignment, OutOfBoundsCounting)
{
    TestFrame frame(640, 480);
    frame.fill(10, 20, 30);
    std::vector<float> crop(112 * 112 * 3, 0.0f);
    const auto* base = reinterpret_cast<const std::uint8_t*>(frame.bytes.constData());
    const QPointF shift(-27.5, 100.0); // columns 0…27 land at x < 0, the rest inside
    const QPointF left = FaceAnalyzer::templateLeftEye + shift, right = FaceAnalyzer::templateRightEye + shift;
    // 28 columns × 112 rows = 3136 samples fall outside.
    EXPECT_EQ(FaceAnalyzer::align(base, 640, 480, frame.stride, left, right, crop.data()), 28 * 112);
    EXPECT_FLOAT_EQ(crop[0], 10.0f) << "clamped samples take the edge pixel";

    std::vector<float> untouched(112 * 112 * 3, 0.0f);
    // Both eyes at one point give no eye line: all 112 × 112 samples count as outside and the crop
    // is left unwritten.
    EXPECT_EQ(FaceAnalyzer::align(base, 640, 480, frame.stride, left, left, untouched.data()), 112 * 112);
    EXPECT_TRUE(std::all_of(untouched.begin(), untouched.end(), [](float v) { return v == 0.0f; }));
}

TEST(FaceImageMetrics, Measures)
{
    std::vector<float> crop(112 * 112 * 3, 0.0f);
    FaceAnalyzer::ImageMetrics m = FaceAnalyzer::imageMetrics(crop.data());
    EXPECT_EQ(m.brightness, 0.0f);
    EXPECT_EQ(m.contrast, 0.0f);
    EXPECT_EQ(m.sharpness, 0.0f);

    std::fill(crop.begin(), crop.end(), 102.0f);
    m = FaceAnalyzer::imageMetrics(crop.data());
    // Brightness is the mean level over 255: 102 / 255 = 0.4; a flat crop has no contrast and no
    // Laplacian response.
    EXPECT_NEAR(m.brightness, 0.4f, 1e-5);
    EXPECT_LT(m.contrast, 1.0f); // float rounding only
    EXPECT_NEAR(m.sharpness, 0.0f, 1e-3);

    // A one-pixel checkerboard of 0 and 200: contrast 100, Laplacian ±800.
    for (int r = 0; r < 112; ++r)
        for (int c = 0; c < 112; ++c)
            for (int k = 0; k < 3; ++k)
                crop[std::size_t((r * 112 + c) * 3 + k)] = ((r + c) % 2) ? 200.0f : 0.0f;
    m = FaceAnalyzer::imageMetrics(crop.data());
    // The mean of 0 and 200 is 100, so brightness is 100 / 255.
    EXPECT_NEAR(m.brightness, 100.0f / 255.0f, 2e-3);
    EXPECT_NEAR(m.contrast, 100.0f, 0.5);
    // Each pixel's four neighbours differ from it by 200, giving the ±800 Laplacian, and 800² =
    // 640000 is the expected sharpness within 0.1%.
    EXPECT_NEAR(m.sharpness, 640000.0f, 640000.0f * 1e-3);
}

TEST_F(FaceAnalyzerTest, TimingLine)
{
    // Lines go to a temporary file so the text can be read back and checked.
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    const FaceFrameResult result = FaceAnalyzer(detector, *model, true, out).process(frame.buffer(), false, 1.0);
    // Eyes 5 px apart are below the 12 px minimum, so this second frame stops early and writes no
    // line.
    detector.faces = { face(kCentredBox, QPointF(300, 220), QPointF(305, 220)) };
    (void)FaceAnalyzer(detector, *model, true, out).process(frame.buffer(), false, 1.0); // missing landmarks: no line
    std::rewind(out);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    const QString text = QString::fromUtf8(line);
    // The line gives detect and total times in milliseconds with one decimal, followed by the
    // first frame's raw quality value in decimal.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^FACE detect=\\d+\\.\\dms total=\\d+\\.\\dms quality=%1\\n$").arg(result.quality.rawValue))
                    .match(text)
                    .hasMatch())
        << text.toStdString();
    // Only the good frame wrote a line.
    EXPECT_EQ(std::fgets(line, sizeof line, out), nullptr);
    std::fclose(out);
}

} // namespace
