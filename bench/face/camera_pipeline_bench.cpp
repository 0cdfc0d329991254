// From a camera-format frame to an analysis result, on one core: the frame as the camera
// delivers it (640 × 480 YUYV, 1280 × 720 MJPEG), converted to BGRA and scaled, then
// detection, landmarks, alignment, measures and the embedding network. The network's own
// share is reported on its own (the generated network stands in for SFace). Then the
// pipeline under a 30 frames-per-second camera with the real analysis on its thread
// (frames waiting never above one), and the time from closing a face sheet to the camera
// being released (fake camera).
#include "FakeFrameSource.h"

#include "Quillbox/Core/platform/camera/VideoFrameConverter.h"
#include "Quillbox/Core/platform/face/DlibFaceLandmarkDetector.h"
#include "Quillbox/Core/platform/face/FaceImageFile.h"
#include "Quillbox/Core/platform/face/OpenCvFaceModelRunner.h"
#include "Quillbox/Features/face/FaceAnalyzer.h"
#include "Quillbox/Features/face/flows/FaceUnlockController.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QThread>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

using namespace Quillbox;

namespace {

QString dataPath(const char* name)
{
    const QString base = qEnvironmentVariableIsSet("QUILLBOX_FACE_TEST_DATA") ? qEnvironmentVariable("QUILLBOX_FACE_TEST_DATA")
                                                                               : QStringLiteral(QUILLBOX_FACE_BENCH_DATA);
    return QDir(base).filePath(QString::fromUtf8(name));
}

std::uint8_t clamp8(double v)
{
    return std::uint8_t(std::clamp(v, 0.0, 255.0));
}

// The portrait's face region as an RGB picture of `size`.
QImage portraitPicture(QSize size)
{
    auto portrait = loadBgraImage(dataPath("astronaut.png"));
    if (!portrait)
        return {};
    const QImage image(reinterpret_cast<const uchar*>(portrait->bytes.constData()), portrait->width, portrait->height,
                       qsizetype(portrait->width) * 4, QImage::Format_ARGB32);
    // 240 rows around the face, as wide as the frame's shape asks, centred on the face.
    const int width = 240 * size.width() / size.height();
    return image.copy(260 - width / 2, 20, width, 240)
        .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_RGB32);
}

QVideoFrame yuyvFrame(const QImage& picture)
{
    QVideoFrame frame(QVideoFrameFormat(picture.size(), QVideoFrameFormat::Format_YUYV));
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    for (int y = 0; y < picture.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        std::uint8_t* out = frame.bits(0) + qsizetype(y) * frame.bytesPerLine(0);
        for (int x = 0; x + 1 < picture.width(); x += 2) {
            double u = 0, v = 0;
            for (int i = 0; i < 2; ++i) {
                const double r = qRed(in[x + i]), g = qGreen(in[x + i]), b = qBlue(in[x + i]);
                out[2 * (x + i)] = clamp8(0.257 * r + 0.504 * g + 0.098 * b + 16);
                u += -0.148 * r - 0.291 * g + 0.439 * b + 128;
                v += 0.439 * r - 0.368 * g - 0.071 * b + 128;
            }
            out[2 * x + 1] = clamp8(u / 2);
            out[2 * x + 3] = clamp8(v / 2);
        }
    }
    frame.unmap();
    return frame;
}

QVideoFrame mjpegFrame(const QImage& picture)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 85);
    QVideoFrame frame(QVideoFrameFormat(picture.size(), QVideoFrameFormat::Format_Jpeg));
    if (!frame.map(QVideoFrame::WriteOnly) || frame.mappedBytes(0) < data.size())
        return {};
    std::memset(frame.bits(0), 0, std::size_t(frame.mappedBytes(0)));
    std::memcpy(frame.bits(0), data.constData(), std::size_t(data.size()));
    frame.unmap();
    return frame;
}

struct Setup {
    std::unique_ptr<FaceRecognitionModel> model;
    QVideoFrame yuyv;
    QVideoFrame mjpeg;
    std::optional<QString> problem;
};

const Setup& setup()
{
    static const Setup instance = [] {
        Setup s;
        OpenCvFaceModelRunner::setThreadCount(1);
        s.model = std::make_unique<FaceRecognitionModel>(std::make_unique<OpenCvFaceModelRunner>(), dataPath("networks/sface_like.onnx"));
        const QImage small = portraitPicture({ 640, 480 });
        const QImage large = portraitPicture({ 1280, 720 });
        if (small.isNull() || !s.model->isReady()) {
            s.problem = QStringLiteral("the portrait or the test network is missing: run the face tests once (ctest -L face)");
            return s;
        }
        s.yuyv = yuyvFrame(small);
        s.mjpeg = mjpegFrame(large);
        for (const QVideoFrame& frame : { s.yuyv, s.mjpeg }) {
            auto image = VideoFrameConverter::toBgra(frame);
            const FaceFrameResult first = image ? FaceAnalyzer(DlibFaceLandmarkDetector::shared(), *s.model, false).process(image->buffer())
                                                : FaceFrameResult {};
            if (first.faceCount != 1 || !first.descriptor) {
                s.problem = QStringLiteral("a %1 frame of the portrait gave %2 faces (%3)")
                                .arg(QVideoFrameFormat::pixelFormatToString(frame.pixelFormat()))
                                .arg(first.faceCount)
                                .arg(image ? first.quality.guidance() : QStringLiteral("not converted"));
            }
        }
        return s;
    }();
    return instance;
}

bool ready(benchmark::State& state)
{
    if (setup().problem) {
        state.SkipWithError(setup().problem->toUtf8().constData());
        return false;
    }
    return true;
}

// arg 0: 640 × 480 YUYV; arg 1: 1280 × 720 MJPEG.
void BM_CameraFrameToResult(benchmark::State& state)
{
    if (!ready(state))
        return;
    const QVideoFrame& frame = state.range(0) == 0 ? setup().yuyv : setup().mjpeg;
    const FaceAnalyzer analyzer(DlibFaceLandmarkDetector::shared(), *setup().model, false);
    double convertSeconds = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const VideoSourceFrame source(frame);
        const auto image = source.bgra();
        convertSeconds += double(clock.nsecsElapsed()) * 1e-9;
        const FaceFrameResult result = analyzer.process(image->buffer());
        benchmark::DoNotOptimize(result.descriptor);
    }
    state.counters["convert_ms"] = benchmark::Counter(convertSeconds * 1000, benchmark::Counter::kAvgIterations);
    state.SetLabel(state.range(0) == 0 ? "640x480 YUYV" : "1280x720 MJPEG");
}

// The network's share of the above (one aligned 112 × 112 crop through the network).
void BM_NetworkShare(benchmark::State& state)
{
    if (!ready(state))
        return;
    std::vector<float> crop(std::size_t(FaceRecognitionModel::inputLength), 100.0f);
    for (auto _ : state)
        benchmark::DoNotOptimize(setup().model->embedding(crop));
}

// A 30 frames-per-second camera (real time) in front of the real analysis on its thread.
void BM_PipelineUnderLoad(benchmark::State& state)
{
    if (!ready(state))
        return;
    const FaceAnalyzer analyzer(DlibFaceLandmarkDetector::shared(), *setup().model, false);
    FaceVideoProcessor::Counters counters;
    for (auto _ : state) {
        auto source = std::make_shared<FakeFrameSource::State>();
        FaceCameraController camera(std::make_unique<FakeFrameSource>(source), std::make_shared<FakeCameraAuthorization>(),
                                    [&](const PixelBuffer& b, bool p, double t) { return analyzer.process(b, p, t); });
        camera.start(false);
        for (int i = 0; i < 150; ++i) {
            source->deliver(std::make_shared<VideoSourceFrame>(setup().yuyv));
            QCoreApplication::processEvents();
            QThread::msleep(33);
        }
        counters = camera.pipeline().processor().counters();
        camera.stop();
    }
    state.counters["received"] = double(counters.received);
    state.counters["analysed"] = double(counters.analysed);
    state.counters["replaced"] = double(counters.replaced);
    state.counters["max_waiting"] = double(counters.maxWaiting);
}

// Closing the unlock sheet (its Cancel) with an analysis running, until the camera is off.
void BM_CloseToRelease(benchmark::State& state)
{
    if (!ready(state))
        return;
    const FaceAnalyzer analyzer(DlibFaceLandmarkDetector::shared(), *setup().model, false);
    double worst = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto source = std::make_shared<FakeFrameSource::State>();
        FaceFlowServices services;
        services.makeCamera = [&] {
            return std::make_unique<FaceCameraController>(std::make_unique<FakeFrameSource>(source), std::make_shared<FakeCameraAuthorization>(),
                                                          [&](const PixelBuffer& b, bool p, double t) { return analyzer.process(b, p, t); });
        };
        services.isModelAvailable = [] { return true; };
        services.isEnrolled = [] { return true; };
        services.canLoadEnrollment = [] { return true; };
        services.matches = [](std::span<const float>) { return true; };
        services.now = [] { return QDateTime::currentDateTimeUtc(); };
        auto unlock = std::make_unique<FaceUnlockController>(services);
        unlock->begin();
        source->deliver(std::make_shared<VideoSourceFrame>(setup().yuyv)); // an analysis starts on its thread
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        unlock->cancel();
        unlock.reset();
        const double seconds = double(clock.nsecsElapsed()) * 1e-9;
        if (source->active)
            state.SkipWithError("the camera was still on");
        worst = std::max(worst, seconds);
        state.PauseTiming();
        QThread::msleep(60); // let the abandoned analysis finish before the next round
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["worst_ms"] = worst * 1000;
}

} // namespace

BENCHMARK(BM_CameraFrameToResult)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(41)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_NetworkShare)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PipelineUnderLoad)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CloseToRelease)->Unit(benchmark::kMicrosecond)->Iterations(50);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
