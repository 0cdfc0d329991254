// From a camera-format frame to an analysis result, on one core: the frame as the camera
// delivers it (640 × 480 YUYV, 1280 × 720 MJPEG), converted to BGRA and scaled, then
// detection, landmarks, alignment, measures and the embedding network. The network's own
// share is reported on its own (the generated network stands in for SFace). Then the
// pipeline under a 30 frames-per-second camera with the real analysis on its thread
// (frames waiting never above one), and the time from closing a face sheet to the camera
// being released (fake camera). Last, face unlock end to end: from the sheet's start to
// the vault unlocked and announced, through the real controllers, matching, key store
// and vault, fed at 30 frames per second.
#include "FakeFrameSource.h"
#include "FakeSecretStore.h"
#include "TempVault.h"

#include "Quillbox/Core/platform/camera/VideoFrameConverter.h"
#include "Quillbox/Core/platform/face/DlibFaceLandmarkDetector.h"
#include "Quillbox/Core/platform/face/FaceImageFile.h"
#include "Quillbox/Core/platform/face/OpenCvFaceModelRunner.h"
#include "Quillbox/Core/vault/KeychainManager.h"
#include "Quillbox/Features/face/FaceAnalyzer.h"
#include "Quillbox/Features/face/FaceAuthManager.h"
#include "Quillbox/Features/face/flows/FaceUnlockController.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QThread>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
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


// The unlock sheet from its start to the vault open and the unlock announced. A portrait
// enrolled in a temporary vault is streamed as a 30 fps camera; the real analysis runs on
// its thread, the real matching, face key and vault unlock follow. The blink is the one
// scripted part: after the third match, the eye-opening measure of three frames is scaled
// down as closed eyes would give (from the fourth frame after the prompt: a person needs a
// moment to react). Each stage's time is printed.
void BM_FaceUnlockEndToEnd(benchmark::State& state)
{
    if (!ready(state))
        return;
    using Quillbox::Testing::TempVault;
    const FaceAnalyzer analyzer(DlibFaceLandmarkDetector::shared(), *setup().model, false);
    auto image = VideoFrameConverter::toBgra(setup().yuyv);
    const FaceFrameResult portrait = image ? analyzer.process(image->buffer()) : FaceFrameResult {};
    if (!portrait.descriptor) {
        state.SkipWithError("no descriptor from the portrait");
        return;
    }

    TempVault temp;
    FakeSecretStore secrets;
    KeychainManager keychain(secrets);
    FaceAuthManager faces(*temp.vault, keychain, systemClock(), [] { return true; });
    if (auto created = temp.vault->createVault(QStringLiteral("end to end benchmark")); !created) {
        state.SkipWithError(created.error().message().toUtf8().constData());
        return;
    }
    // Five captures of one face differ a little; so do these (one value nudged in each).
    std::vector<std::vector<float>> samples(5, *portrait.descriptor);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i][i * 7] += 0.08f;
        float norm = 0;
        for (float v : samples[i])
            norm += v * v;
        for (float& v : samples[i])
            v /= std::sqrt(norm);
    }
    if (auto saved = faces.saveEnrollment(samples); !saved) {
        state.SkipWithError(saved.error().message().toUtf8().constData());
        return;
    }

    std::vector<double> totals;
    for (auto _ : state) {
        temp.vault->lock();
        auto source = std::make_shared<FakeFrameSource::State>();
        // -1 until the blink is asked for; then counts the frames analysed since.
        std::atomic<int> sincePrompt = -1;
        auto analysis = [&](const PixelBuffer& b, bool p, double t) {
            FaceFrameResult r = analyzer.process(b, p, t);
            if (sincePrompt.load() >= 0) {
                // The eyes close for the fourth to sixth frame after the prompt (about 0.2 s).
                const int n = ++sincePrompt;
                if (n >= 4 && n <= 6 && r.eyeAspectRatio)
                    r.eyeAspectRatio = *r.eyeAspectRatio * 0.4f;
            }
            return r;
        };
        FaceFlowServices services = FaceFlowServices::fromShared(
            [&] { return std::make_unique<FaceCameraController>(std::make_unique<FakeFrameSource>(source), std::make_shared<FakeCameraAuthorization>(), analysis); },
            faces, *temp.vault, [&] { return !temp.vault->isUnlocked(); });

        QElapsedTimer clock;
        std::optional<double> firstFrame, blinkAsked, blinkSeen, vaultOpen, announced;
        auto ms = [&clock] { return double(clock.nsecsElapsed()) / 1e6; };
        FaceUnlockController unlock(services);
        unlock.onUnlocked = [&] {
            vaultOpen = ms();
            // What the lock screen does with the announcement.
            QTimer::singleShot(FaceUnlockController::unlockAnnouncementDelayMs, [&] { announced = ms(); });
        };
        QObject::connect(&unlock, &FaceUnlockController::changed, [&] {
            if (unlock.phase() == FaceUnlockController::Phase::awaitingBlink && !blinkAsked) {
                blinkAsked = ms();
                sincePrompt = 0;
            }
            if (unlock.phase() == FaceUnlockController::Phase::unlocking && !blinkSeen)
                blinkSeen = ms();
        });
        clock.start();
        unlock.begin();
        int frames = 0;
        while (!announced && ms() < 10'000) {
            if (source->deliver(std::make_shared<VideoSourceFrame>(setup().yuyv)) && !firstFrame)
                firstFrame = ms();
            ++frames;
            // Until the next frame is due, 1000/30 ms after the last.
            const double due = frames * 1000.0 / 30.0;
            while (ms() < due && !announced) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
                QThread::usleep(500);
            }
        }
        unlock.cancel();
        if (!announced) {
            std::fprintf(stderr, "face unlock: first frame %.0f, third match %.0f, blink seen %.0f, status \"%s\"\n",
                         firstFrame.value_or(-1), blinkAsked.value_or(-1), blinkSeen.value_or(-1),
                         qPrintable(unlock.status()));
            state.SkipWithError("the vault was not unlocked within 10 s");
            return;
        }
        totals.push_back(*announced);
        std::fprintf(stderr,
                     "face unlock: first frame %.0f ms, third match %.0f, blink seen %.0f, vault open %.0f, "
                     "announced %.0f ms (%d frames)\n",
                     firstFrame.value_or(-1), blinkAsked.value_or(-1), blinkSeen.value_or(-1),
                     vaultOpen.value_or(-1), *announced, frames);
    }
    std::sort(totals.begin(), totals.end());
    if (!totals.empty()) {
        state.counters["total_ms_median"] = totals[totals.size() / 2];
        state.counters["total_ms_worst"] = totals.back();
    }
}

} // namespace

BENCHMARK(BM_CameraFrameToResult)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(41)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_NetworkShare)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PipelineUnderLoad)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CloseToRelease)->Unit(benchmark::kMicrosecond)->Iterations(50);
BENCHMARK(BM_FaceUnlockEndToEnd)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
