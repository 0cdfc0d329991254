// Analysis of one 640 × 480 BGRA frame holding one face: detection, landmarks, alignment,
// image measures and the embedding network. Reported per frame; the dlib stages are
// reported separately as counters. Everything runs on one core.
#include "Quillbox/Core/platform/face/DlibFaceLandmarkDetector.h"
#include "Quillbox/Core/platform/face/FaceImageFile.h"
#include "Quillbox/Core/platform/face/OpenCvFaceModelRunner.h"
#include "Quillbox/Features/face/FaceAnalyzer.h"

#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <optional>

using namespace Quillbox;

namespace {

// The environment variable QUILLBOX_FACE_TEST_DATA, when set, replaces the compiled-in
// QUILLBOX_FACE_BENCH_DATA folder. The name is joined onto whichever base wins, so
// "networks/sface_like.onnx" resolves into a subfolder of it.
QString dataPath(const char* name)
{
    const QString base = qEnvironmentVariableIsSet("QUILLBOX_FACE_TEST_DATA") ? qEnvironmentVariable("QUILLBOX_FACE_TEST_DATA")
                                                                               : QStringLiteral(QUILLBOX_FACE_BENCH_DATA);
    return QDir(base).filePath(QString::fromUtf8(name));
}

// A shared fixture holding the composed frame and the recognition model. When problem is set, it
// holds the reason every benchmark skips instead of running.
struct Scene {
    QByteArray frame; // 640 × 480 BGRA, the portrait's upper part on a grey canvas
    std::unique_ptr<FaceRecognitionModel> model;
    std::optional<QString> problem;

    // Wraps the frame bytes in place, so the view is only usable while the Scene lives. The row
    // stride is 640 × 4 = 2560 bytes because rows are packed without padding.
    [[nodiscard]] PixelBuffer buffer() const
    {
        return PixelBuffer { PixelFormat::bgra32, reinterpret_cast<const std::uint8_t*>(frame.constData()), frame.size(), 640, 480, 640 * 4 };
    }
};

// A function-local static, so the fixture is built once, at first use, for all benchmarks. Each
// failed step records problem and returns early, leaving the later members unset.
const Scene& scene()
{
    static const Scene instance = [] {
        Scene s;
        // Set before the model and its runner are created, so the network runs on one thread like
        // the rest of the measurement.
        OpenCvFaceModelRunner::setThreadCount(1);
        auto portrait = loadBgraImage(dataPath("astronaut.png"));
        // The copy below takes 512 pixels from each of 480 rows, so narrower portraits are refused
        // here.
        if (!portrait || portrait->width < 512) {
            s.problem = QStringLiteral("astronaut.png is missing: run the face tests once (ctest -L face) to fetch it");
            return s;
        }
        // Every byte starts at 90 to form the grey canvas. Each row then gets the portrait's first
        // 512 pixels at column 64, leaving 64 grey columns on either side (64 + 512 + 64 = 640).
        s.frame = QByteArray(640 * 480 * 4, char(90));
        for (int row = 0; row < 480; ++row)
            std::memcpy(s.frame.data() + row * 640 * 4 + 64 * 4, portrait->bytes.constData() + qsizetype(row) * portrait->width * 4, 512 * 4);
        s.model = std::make_unique<FaceRecognitionModel>(std::make_unique<OpenCvFaceModelRunner>(), dataPath("networks/sface_like.onnx"));
        if (!s.model->isReady()) {
            s.problem = QStringLiteral("the test network is missing: run the face tests once (ctest -L face)");
            return s;
        }
        // Load dlib's models outside the measured loop.
        const FaceFrameResult first = FaceAnalyzer(DlibFaceLandmarkDetector::shared(), *s.model, false).process(s.buffer());
        // The warm-up run doubles as a check that the frame gives exactly one face with a
        // descriptor, which all the benchmarks assume.
        if (first.faceCount != 1 || !first.descriptor)
            s.problem = QStringLiteral("the portrait frame did not give one face with a descriptor");
        return s;
    }();
    return instance;
}

// Each benchmark calls this first. On a failed fixture it marks the run skipped with the stored
// message, and the caller returns before the timing loop.
bool ready(benchmark::State& state)
{
    if (scene().problem) {
        state.SkipWithError(scene().problem->toUtf8().constData());
        return false;
    }
    return true;
}

void BM_FaceFrameEndToEnd(benchmark::State& state)
{
    if (!ready(state))
        return;
    DlibFaceLandmarkDetector& detector = DlibFaceLandmarkDetector::shared();
    const FaceAnalyzer analyzer(detector, *scene().model, false);
    const PixelBuffer buffer = scene().buffer();
    double detect = 0, landmarks = 0;
    for (auto _ : state) {
        FaceFrameResult result = analyzer.process(buffer);
        benchmark::DoNotOptimize(result);
        // The stage times describe only the latest process call, so they are read right after it
        // in every iteration. Dividing the sums by the iteration count gives per-frame means; with
        // Iterations(1), each repetition's counters are simply that frame's times in milliseconds.
        const auto times = detector.lastStageTimes();
        detect += times.detectSeconds;
        landmarks += times.landmarkSeconds;
    }
    const double frames = double(state.iterations());
    state.counters["dlib_detect_ms"] = detect * 1000.0 / frames;
    state.counters["dlib_landmarks_ms"] = landmarks * 1000.0 / frames;
}

void BM_DlibDetectionAndLandmarks(benchmark::State& state)
{
    if (!ready(state))
        return;
    const PixelBuffer buffer = scene().buffer();
    for (auto _ : state) {
        auto faces = DlibFaceLandmarkDetector::shared().detectLandmarks(buffer);
        benchmark::DoNotOptimize(faces);
    }
}

void BM_AlignAndMeasure(benchmark::State& state)
{
    if (!ready(state))
        return;
    const PixelBuffer buffer = scene().buffer();
    // One 112 × 112 × 3 float crop (37,632 values) is allocated once and overwritten every
    // iteration.
    std::vector<float> crop(112 * 112 * 3);
    for (auto _ : state) {
        // Fixed points stand in for detected landmarks, so only alignment and the image measures
        // are timed.
        const int outside = FaceAnalyzer::align(buffer.base, 640, 480, buffer.bytesPerRow, QPointF(250, 120), QPointF(290, 121), crop.data());
        benchmark::DoNotOptimize(outside);
        auto metrics = FaceAnalyzer::imageMetrics(crop.data());
        benchmark::DoNotOptimize(metrics);
    }
}

void BM_EmbeddingNetwork(benchmark::State& state)
{
    if (!ready(state))
        return;
    // A uniform crop of 100.0 keeps detection and alignment out of the embedding figure.
    const std::vector<float> crop(112 * 112 * 3, 100.0f);
    for (auto _ : state) {
        auto descriptor = scene().model->embedding(crop);
        benchmark::DoNotOptimize(descriptor);
    }
}

// One frame per repetition, so the median aggregate is the median frame.
BENCHMARK(BM_FaceFrameEndToEnd)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(41)->ReportAggregatesOnly(true)->UseRealTime();
// One call per repetition over 41 repetitions, as in the end-to-end case above.
BENCHMARK(BM_DlibDetectionAndLandmarks)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(41)->ReportAggregatesOnly(true)->UseRealTime();
// These stages are short, so the library picks the iteration counts itself.
BENCHMARK(BM_AlignAndMeasure)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EmbeddingNetwork)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
