// End to end: the portrait through the fake camera, the real pipeline (75 ms rule, one
// analysis at a time), real dlib and a generated network, to a match in the unlock flow.
#include "FaceFlowRig.h"
#include "FaceTestSupport.h"

#include "Quillbox/Core/platform/face/DlibFaceLandmarkDetector.h"
#include "Quillbox/Core/platform/face/FaceImageFile.h"
#include "Quillbox/Core/platform/face/OpenCvFaceModelRunner.h"
#include "Quillbox/Features/face/FaceAnalyzer.h"
#include "Quillbox/Features/face/FaceAuthManager.h"
#include "Quillbox/Features/face/flows/FaceUnlockController.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

using namespace Quillbox;
using namespace Quillbox::Testing;
using Phase = FaceUnlockController::Phase;

namespace {

// The portrait's face region enlarged to a 640 × 480 camera frame, so the face is as
// large as one in front of a laptop camera.
std::optional<BgraFrame> cameraFrameOfPortrait()
{
    auto portrait = loadBgraImage(faceTestData(QStringLiteral("astronaut.png")));
    if (!portrait)
        return std::nullopt;
    const QImage image(reinterpret_cast<const uchar*>(portrait->bytes.constData()), portrait->width, portrait->height,
                       qsizetype(portrait->width) * 4, QImage::Format_ARGB32);
    const QImage scaled = image.copy(100, 20, 320, 240).scaled(640, 480, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    BgraFrame frame = BgraFrame::allocate(640, 480);
    for (int y = 0; y < 480; ++y)
        std::memcpy(frame.row(y), scaled.constScanLine(y), 640 * 4);
    return frame;
}

TEST(FaceUnlockPhotoTest, ThePortraitThroughTheCameraReachesAMatch)
{
    if (!QFile::exists(faceTestData(QStringLiteral("astronaut.png"))))
        GTEST_SKIP() << "astronaut.png could not be fetched from Debian's python3-skimage package";
    if (!QFile::exists(DlibFaceLandmarkDetector::defaultPredictorPath))
        GTEST_SKIP() << "libdlib-data's shape predictor is not installed";
    const QString network = faceTestData(QStringLiteral("networks/sface_like.onnx"));
    if (!QFile::exists(network))
        GTEST_SKIP() << "the generated networks are missing";

    const auto photo = cameraFrameOfPortrait();
    ASSERT_TRUE(photo);
    const FaceRecognitionModel model(std::make_unique<OpenCvFaceModelRunner>(), network);
    ASSERT_TRUE(model.isReady()) << model.loadError().value_or(QString()).toStdString();
    const FaceAnalyzer analyzer(DlibFaceLandmarkDetector::shared(), model, false);

    // Enrolled from the same face; a blank frame stands for somebody else's.
    const FaceFrameResult enrolledFrom = analyzer.process(photo->buffer(), false, 0.0);
    ASSERT_TRUE(enrolledFrom.allowsMatching()) << enrolledFrom.quality.guidance().toStdString();
    ASSERT_TRUE(enrolledFrom.descriptor);
    const std::vector<float> enrolled = *enrolledFrom.descriptor;

    FaceFlowRig rig;
    rig.analysis = [&](const PixelBuffer& buffer, bool includePose, double t) { return analyzer.process(buffer, includePose, t); };
    FaceFlowServices services = rig.services();
    int comparisons = 0;
    services.matches = [&](std::span<const float> live) {
        ++comparisons;
        return FaceAuthManager::similarity(live, enrolled) >= 0.9f;
    };
    FaceUnlockController unlock(services);
    unlock.begin();

    // 30 frames a second for one second; the analyses run in between, as on their thread.
    const auto frame = std::make_shared<BgraSourceFrame>(*photo);
    for (int i = 0; i < 30 && unlock.phase() == Phase::scanning; ++i) {
        rig.advance(1.0 / 30);
        ASSERT_TRUE(rig.source->deliver(frame));
        EXPECT_LE(unlock.camera().pipeline().processor().waitingFrames(), 1);
        if (i % 2 == 1)
            rig.runAnalyses();
    }
    EXPECT_EQ(unlock.camera().state(), FaceCameraController::State::running);
    EXPECT_EQ(comparisons, FaceUnlockController::requiredStreak);
    EXPECT_EQ(unlock.phase(), Phase::awaitingBlink);
    EXPECT_EQ(unlock.status(), FaceUnlockController::blinkText);
    ASSERT_TRUE(unlock.camera().latest());
    EXPECT_EQ(unlock.camera().latest()->faceCount, 1);
    EXPECT_EQ(rig.unlockCalls, 0); // a still picture never blinks
}

} // namespace
