#pragma once

#include "Quillbox/Core/platform/CameraAuthorization.h"
#include "Quillbox/Core/platform/FrameSource.h"
#include "Quillbox/Features/face/FaceQuality.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace Quillbox {

// Seconds on the monotonic media clock; replaceable so tests never sleep.
using MediaClock = std::function<double()>;

// Receives camera frames on the main thread and analyses them one at a time on the
// analysis thread: at most one analysis every 75 ms, at most one frame waiting (a newer
// frame replaces it), and nothing that started before a pause or stop is ever delivered.
class FaceVideoProcessor final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FaceVideoProcessor)

public:
    static constexpr double minimumInterval = 0.075;

    // One analysis: a BGRA frame, includePose, the arrival time. Runs on the analysis thread.
    using Analysis = std::function<FaceFrameResult(const PixelBuffer&, bool, double)>;
    // Runs one job on the analysis thread (tests run it where they like).
    using Executor = std::function<void(std::function<void()>)>;

    struct Counters {
        qint64 received = 0;
        qint64 analysed = 0;
        qint64 throttled = 0; // dropped by the 75 ms rule or while paused
        qint64 replaced = 0; // dropped because a newer frame took its place
        qint64 unreadable = 0; // could not be converted
        int maxWaiting = 0;
    };

    // Defaults: a FaceAnalyzer over the shared detector and model, created on the first
    // analysed frame; a dedicated analysis thread; FaceAnalyzer::mediaTime.
    explicit FaceVideoProcessor(Analysis analysis = {}, Executor executor = {}, MediaClock clock = {}, QObject* parent = nullptr);
    ~FaceVideoProcessor() override;

    // Every result of the current generation, on the main thread.
    std::function<void(const FaceFrameResult&)> onResult;

    void setIncludePose(bool value) { m_includePose = value; }
    void setAnalysisEnabled(bool value);
    [[nodiscard]] bool analysisEnabled() const { return m_analysisEnabled; }
    // Results of analyses that are running now are thrown away when they arrive.
    void invalidate();

    // The frame entry (the capture output's delegate call).
    void captureOutput(std::shared_ptr<const SourceFrame> frame);

    [[nodiscard]] bool isBusy() const { return m_busy; }
    [[nodiscard]] int waitingFrames() const { return m_pending ? 1 : 0; }
    [[nodiscard]] const Counters& counters() const { return m_counters; }
    [[nodiscard]] double lastAnalysis() const { return m_lastAnalysis; }

private:
    struct Shared;
    void dispatch(std::shared_ptr<const SourceFrame> frame, double time);
    void finished(quint64 generation, std::optional<FaceFrameResult> result);

    std::shared_ptr<Shared> m_shared;
    Executor m_executor;
    MediaClock m_clock;
    bool m_includePose = false;
    bool m_analysisEnabled = true;
    double m_lastAnalysis = 0;
    quint64 m_generation = 0;
    bool m_busy = false;
    std::shared_ptr<const SourceFrame> m_pending;
    double m_pendingTime = 0;
    Counters m_counters;
};

// Owns the frame source and the processor. Starting succeeds with the first frame; a
// camera that sends nothing for `stallSeconds` (before the first frame or later) fails.
class FaceCameraPipeline final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FaceCameraPipeline)

public:
    static constexpr double stallSeconds = 5.0;

    struct Failure {
        FrameSourceFailure kind;
        QString text;
    };
    // Success (absent) or the failure; always on the main thread.
    using Completion = std::function<void(std::optional<Failure>)>;

    FaceCameraPipeline(std::unique_ptr<FrameSource> source, std::unique_ptr<FaceVideoProcessor> processor, MediaClock clock,
                       QObject* parent = nullptr);
    ~FaceCameraPipeline() override;

    void start(bool includePose, Completion completion);
    void stop();
    void pauseAnalysis();
    void resumeAnalysis();

    // A running camera failed (vanished, stalled, refused).
    std::function<void(const Failure&)> onFailure;
    // Every frame, for the preview.
    std::function<void(const std::shared_ptr<const SourceFrame>&)> onPreviewFrame;

    // The stall rule; a timer calls it twice a second while the camera is on.
    void checkStall();

    [[nodiscard]] FrameSource& source() { return *m_source; }
    [[nodiscard]] FaceVideoProcessor& processor() { return *m_processor; }
    [[nodiscard]] bool isStreaming() const { return m_streaming; }

    static QString noPicturesText();
    static QString stoppedText();

private:
    void frameArrived(std::shared_ptr<const SourceFrame> frame);
    void failed(FrameSourceFailure kind, const QString& text);

    std::unique_ptr<FrameSource> m_source;
    std::unique_ptr<FaceVideoProcessor> m_processor;
    MediaClock m_clock;
    QTimer m_watchdog;
    Completion m_pendingCompletion; // set while waiting for the first frame
    bool m_streaming = false;
    bool m_gotFrame = false;
    double m_startedAt = 0;
    double m_lastFrameAt = 0;
};

// One per face screen: camera permission, start and stop, the state and the latest
// analysis. Main thread.
class FaceCameraController final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FaceCameraController)

public:
    enum class State { idle, starting, running, denied, unavailable, failed };

    FaceCameraController(std::unique_ptr<FrameSource> source, std::shared_ptr<CameraAuthorization> authorization,
                         FaceVideoProcessor::Analysis analysis = {}, FaceVideoProcessor::Executor executor = {},
                         MediaClock clock = {}, QObject* parent = nullptr);
    ~FaceCameraController() override;

    [[nodiscard]] State state() const { return m_state; }
    // The text the permission panel shows; absent for idle, starting and running.
    [[nodiscard]] std::optional<QString> failureMessage() const;
    [[nodiscard]] bool isUnavailable() const
    {
        return m_state == State::denied || m_state == State::unavailable || m_state == State::failed;
    }
    [[nodiscard]] const std::optional<FaceFrameResult>& latest() const { return m_latest; }
    [[nodiscard]] qint64 startToken() const { return m_startToken; }
    [[nodiscard]] FaceCameraPipeline& pipeline() { return *m_pipeline; }
    [[nodiscard]] double mediaTime() const { return m_clock(); }
    [[nodiscard]] const MediaClock& mediaClock() const { return m_clock; }

    // The owning screen's per-result handler.
    std::function<void(const FaceFrameResult&)> onFrame;

    void start(bool includePose);
    void stop();
    void pauseAnalysis();
    void resumeAnalysis();
    // Results of analyses already running are dropped when they arrive (a new scan).
    void discardPendingResults() { m_pipeline->processor().invalidate(); }

Q_SIGNALS:
    void stateChanged();
    void latestChanged();
    // Every camera frame while running, for the preview.
    void previewFrame(std::shared_ptr<const SourceFrame> frame);

private:
    void begin(bool includePose, qint64 token);
    void setState(State state, QString failureText = {});
    void setFailed(const FaceCameraPipeline::Failure& failure);
    void receive(const FaceFrameResult& result);

    MediaClock m_clock;
    std::shared_ptr<CameraAuthorization> m_authorization;
    std::unique_ptr<FaceCameraPipeline> m_pipeline;
    State m_state = State::idle;
    QString m_failureText;
    std::optional<FaceFrameResult> m_latest;
    qint64 m_startToken = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace Quillbox
