/*
 * Carries camera frames to face analysis, and the results back to the main thread, in three
 * layers. FaceCameraPipeline starts and stops the frame source, answers a start completion on the
 * first frame or a failure, and watches for stalls. It passes each frame to the preview and to
 * FaceVideoProcessor, which throttles, keeps at most one analysis running and one frame waiting,
 * and runs the analysis on an executor. Results return queued to the main thread and are dropped
 * if the generation changed. They reach FaceCameraController, which handles camera permission,
 * tracks its state, keeps the latest result and forwards it to onFrame.
 */
#include "FaceCameraController.h"

#include "Quillbox/Features/face/FaceAnalyzer.h"
#include "Quillbox/Features/face/FaceAuthManager.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <algorithm>
#include <utility>

namespace Quillbox {

namespace {

// One thread for all face analysis: the detector and the network are shared, and only
// one face screen is open at a time.
QThreadPool& analysisPool()
{
    static QThreadPool pool;
    // The lambda runs once, on the first call, so the pool is configured before any job is started
    // on it.
    static const bool configured = [] {
        pool.setMaxThreadCount(1);
        pool.setObjectName(QStringLiteral("com.quillbox.face.analysis"));
        return true;
    }();
    (void)configured;
    return pool;
}

FaceVideoProcessor::Analysis sharedAnalyzer()
{
    // Created on the first analysed frame; FaceAnalyzer itself loads nothing until then.
    auto analyzer = std::make_shared<std::optional<FaceAnalyzer>>();
    return [analyzer](const PixelBuffer& buffer, bool includePose, double timestamp) {
        if (!*analyzer)
            analyzer->emplace();
        return (*analyzer)->process(buffer, includePose, timestamp);
    };
}

} // namespace

// What an analysis job needs after its processor may be gone. `owner` is read and
// written on the main thread only.
struct FaceVideoProcessor::Shared {
    FaceVideoProcessor* owner = nullptr;
    Analysis analysis;
};

FaceVideoProcessor::FaceVideoProcessor(Analysis analysis, Executor executor, MediaClock clock, QObject* parent)
    : QObject(parent)
    , m_shared(std::make_shared<Shared>())
    , m_executor(executor ? std::move(executor) : Executor([](std::function<void()> job) { analysisPool().start(std::move(job)); }))
    , m_clock(clock ? std::move(clock) : MediaClock(&FaceAnalyzer::mediaTime))
{
    m_shared->owner = this;
    m_shared->analysis = analysis ? std::move(analysis) : sharedAnalyzer();
}

FaceVideoProcessor::~FaceVideoProcessor()
{
    // A running analysis finishes on its own thread; its result then finds no owner.
    // Nothing here waits for it.
    m_shared->owner = nullptr;
}

void FaceVideoProcessor::setAnalysisEnabled(bool value)
{
    m_analysisEnabled = value;
    if (!value)
        invalidate();
}

void FaceVideoProcessor::invalidate()
{
    // Raising the generation makes the result of an analysis already running be dropped on
    // arrival; the waiting frame is discarded as well.
    ++m_generation;
    m_pending.reset();
}

void FaceVideoProcessor::captureOutput(std::shared_ptr<const SourceFrame> frame)
{
    ++m_counters.received;
    if (!frame || !m_analysisEnabled) {
        ++m_counters.throttled;
        return;
    }
    const double now = m_clock();
    // m_lastAnalysis advances even when the frame only becomes the waiting one, so the interval
    // spaces accepted frames, not finished analyses.
    if (now - m_lastAnalysis < minimumInterval) {
        ++m_counters.throttled;
        return;
    }
    m_lastAnalysis = now;
    if (m_busy) {
        // Never a queue: the newest frame waits, an older waiting one is dropped.
        if (m_pending)
            ++m_counters.replaced;
        m_pending = std::move(frame);
        m_pendingTime = now;
        m_counters.maxWaiting = std::max(m_counters.maxWaiting, waitingFrames());
        return;
    }
    dispatch(std::move(frame), now);
}

void FaceVideoProcessor::dispatch(std::shared_ptr<const SourceFrame> frame, double time)
{
    m_busy = true;
    const quint64 generation = m_generation;
    // The generation and includePose are captured at dispatch, so later changes affect only the
    // next job.
    m_executor([shared = m_shared, frame = std::move(frame), time, generation, includePose = m_includePose] {
        std::optional<FaceFrameResult> result;
        // A frame without a BGRA image yields no result, which finished counts as unreadable.
        if (const auto image = frame->bgra())
            result = shared->analysis(image->buffer(), includePose, time);
        // Posted to the application object with a queued connection, so owner is read on the main
        // thread, where the destructor clears it.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [shared, generation, result = std::move(result)] {
                if (shared->owner)
                    shared->owner->finished(generation, result);
            },
            Qt::QueuedConnection);
    });
}

void FaceVideoProcessor::finished(quint64 generation, std::optional<FaceFrameResult> result)
{
    // Cleared first, whatever the result, so even a stale or unreadable result frees the processor
    // for the waiting frame. Unreadable results are counted whatever their generation, while a
    // stale readable one is neither counted nor delivered.
    m_busy = false;
    if (!result)
        ++m_counters.unreadable;
    else if (generation == m_generation) {
        ++m_counters.analysed;
        if (onResult)
            onResult(*result);
    }
    // onResult may have paused or stopped us: only a frame that is still wanted goes on.
    if (m_pending && !m_busy && m_analysisEnabled) {
        auto next = std::exchange(m_pending, nullptr);
        dispatch(std::move(next), m_pendingTime);
    }
}

// ---------------------------------------------------------------------------

FaceCameraPipeline::FaceCameraPipeline(std::unique_ptr<FrameSource> source, std::unique_ptr<FaceVideoProcessor> processor,
                                       MediaClock clock, QObject* parent)
    : QObject(parent)
    , m_source(std::move(source))
    , m_processor(std::move(processor))
    , m_clock(clock ? std::move(clock) : MediaClock(&FaceAnalyzer::mediaTime))
{
    // The watchdog ticks every 500 ms, so a stall is noticed up to half a second after
    // stallSeconds has passed.
    m_watchdog.setInterval(500);
    connect(&m_watchdog, &QTimer::timeout, this, &FaceCameraPipeline::checkStall);
}

FaceCameraPipeline::~FaceCameraPipeline()
{
    stop();
}

QString FaceCameraPipeline::noPicturesText()
{
    return QStringLiteral("The camera didn't send any picture. It may be in use by another program.");
}

QString FaceCameraPipeline::stoppedText()
{
    return QStringLiteral("The camera stopped sending pictures. It may have been disconnected or taken by another program.");
}

void FaceCameraPipeline::start(bool includePose, Completion completion)
{
    m_processor->setIncludePose(includePose);
    m_processor->setAnalysisEnabled(true);
    // When already streaming, only pose and analysis are re-applied. The completion is answered at
    // once if a frame has arrived; otherwise it replaces any completion still waiting, which is
    // then never called.
    if (m_streaming) {
        if (m_gotFrame) {
            if (completion)
                completion(std::nullopt);
        } else {
            m_pendingCompletion = std::move(completion); // the first frame answers it
        }
        return;
    }
    m_streaming = true;
    m_gotFrame = false;
    m_startedAt = m_clock();
    m_lastFrameAt = m_startedAt;
    m_pendingCompletion = std::move(completion);
    FrameSource::Handlers handlers;
    handlers.frame = [this](std::shared_ptr<const SourceFrame> frame) { frameArrived(std::move(frame)); };
    handlers.failure = [this](FrameSourceFailure kind, const QString& text) { failed(kind, text); };
    // A source that refuses to start is reported through the completion at once as
    // cameraUnavailable.
    if (!m_source->start(std::move(handlers))) {
        m_streaming = false;
        if (auto done = std::exchange(m_pendingCompletion, nullptr))
            done(Failure { FrameSourceFailure::unavailable, ErrorTraits<FaceAuthError>::describe(FaceAuthError::cameraUnavailable) });
        return;
    }
    // If failed ran from inside start, m_streaming is already false and the watchdog stays off.
    if (m_streaming)
        m_watchdog.start();
}

void FaceCameraPipeline::stop()
{
    // A completion still waiting is dropped without being called. invalidate runs even when not
    // streaming, so a result in flight is discarded either way.
    m_pendingCompletion = nullptr;
    m_watchdog.stop();
    m_processor->invalidate();
    if (!m_streaming)
        return;
    m_streaming = false;
    m_source->stop();
}

void FaceCameraPipeline::pauseAnalysis()
{
    m_processor->setAnalysisEnabled(false);
}

void FaceCameraPipeline::resumeAnalysis()
{
    m_processor->setAnalysisEnabled(true);
}

void FaceCameraPipeline::frameArrived(std::shared_ptr<const SourceFrame> frame)
{
    if (!m_streaming)
        return;
    m_lastFrameAt = m_clock();
    if (!m_gotFrame) {
        m_gotFrame = true;
        if (auto done = std::exchange(m_pendingCompletion, nullptr))
            done(std::nullopt);
        // The completion may have stopped the pipeline; if so, this frame goes neither to the
        // preview nor to analysis.
        if (!m_streaming)
            return;
    }
    if (onPreviewFrame)
        onPreviewFrame(frame);
    m_processor->captureOutput(std::move(frame));
}

void FaceCameraPipeline::failed(FrameSourceFailure kind, const QString& text)
{
    const bool wasStreaming = m_streaming;
    m_streaming = false;
    m_watchdog.stop();
    m_processor->invalidate();
    m_source->stop();
    // Denied and unavailable get the standard descriptions; only the failed kind carries the
    // source's own text.
    const Failure failure { kind,
                            kind == FrameSourceFailure::unavailable ? ErrorTraits<FaceAuthError>::describe(FaceAuthError::cameraUnavailable)
                            : kind == FrameSourceFailure::denied    ? ErrorTraits<FaceAuthError>::describe(FaceAuthError::cameraDenied)
                                                                    : text };
    // A failure during start goes only to the completion. Otherwise onFailure hears it only while
    // the pipeline was streaming, so a repeated report after stopping stays silent.
    if (auto done = std::exchange(m_pendingCompletion, nullptr))
        done(failure);
    else if (wasStreaming && onFailure)
        onFailure(failure);
}

void FaceCameraPipeline::checkStall()
{
    if (!m_streaming)
        return;
    const double now = m_clock();
    // Before the first frame the wait counts from start, and afterwards from the last frame; each
    // case has its own message.
    if (!m_gotFrame && now - m_startedAt >= stallSeconds)
        failed(FrameSourceFailure::failed, noPicturesText());
    else if (m_gotFrame && now - m_lastFrameAt >= stallSeconds)
        failed(FrameSourceFailure::failed, stoppedText());
}

// ---------------------------------------------------------------------------

FaceCameraController::FaceCameraController(std::unique_ptr<FrameSource> source, std::shared_ptr<CameraAuthorization> authorization,
                                           FaceVideoProcessor::Analysis analysis, FaceVideoProcessor::Executor executor,
                                           MediaClock clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock ? std::move(clock) : MediaClock(&FaceAnalyzer::mediaTime))
    , m_authorization(std::move(authorization))
{
    auto processor = std::make_unique<FaceVideoProcessor>(std::move(analysis), std::move(executor), m_clock);
    processor->onResult = [this](const FaceFrameResult& result) { receive(result); };
    m_pipeline = std::make_unique<FaceCameraPipeline>(std::move(source), std::move(processor), m_clock);
    m_pipeline->onPreviewFrame = [this](const std::shared_ptr<const SourceFrame>& frame) { Q_EMIT previewFrame(frame); };
    m_pipeline->onFailure = [this](const FaceCameraPipeline::Failure& failure) {
        // The camera went away while running: the panel replaces a frozen picture.
        ++m_startToken;
        m_latest.reset();
        Q_EMIT latestChanged();
        setFailed(failure);
    };
}

FaceCameraController::~FaceCameraController()
{
    // Resetting m_alive expires the weak pointers held by the permission and start callbacks, so
    // any that arrive later do nothing.
    m_alive.reset();
    onFrame = nullptr;
    m_pipeline->stop();
}

std::optional<QString> FaceCameraController::failureMessage() const
{
    switch (m_state) {
    case State::idle:
    case State::starting:
    case State::running:
        return std::nullopt;
    case State::denied:
        return ErrorTraits<FaceAuthError>::describe(FaceAuthError::cameraDenied);
    case State::unavailable:
        return ErrorTraits<FaceAuthError>::describe(FaceAuthError::cameraUnavailable);
    case State::failed:
        return m_failureText;
    }
    return std::nullopt;
}

void FaceCameraController::setState(State state, QString failureText)
{
    m_state = state;
    // Text is kept only for the failed state, so failureMessage never returns an old text after
    // recovery.
    m_failureText = state == State::failed ? std::move(failureText) : QString();
    Q_EMIT stateChanged();
}

void FaceCameraController::setFailed(const FaceCameraPipeline::Failure& failure)
{
    switch (failure.kind) {
    case FrameSourceFailure::denied:
        setState(State::denied);
        return;
    case FrameSourceFailure::unavailable:
        setState(State::unavailable);
        return;
    case FrameSourceFailure::failed:
        setState(State::failed, failure.text);
        return;
    }
}

void FaceCameraController::start(bool includePose)
{
    // A start while one is under way or running is ignored; the denied, unavailable and failed
    // states may start again.
    if (m_state == State::running || m_state == State::starting)
        return;
    const qint64 token = ++m_startToken;
    setState(State::starting);
    // Without an authorization object the camera is treated as authorized.
    switch (m_authorization ? m_authorization->status() : CameraAccess::authorized) {
    case CameraAccess::notDetermined:
        m_authorization->requestAccess([this, alive = std::weak_ptr<bool>(m_alive), token, includePose](bool granted) {
            // For example, start and then stop before the user answers: stop raised m_startToken,
            // so the answer no longer matches and is dropped.
            if (alive.expired() || token != m_startToken)
                return;
            if (granted)
                begin(includePose, token);
            else
                setState(State::denied);
        });
        break;
    case CameraAccess::authorized:
        begin(includePose, token);
        break;
    case CameraAccess::denied:
    case CameraAccess::restricted:
        setState(State::denied);
        break;
    }
}

void FaceCameraController::begin(bool includePose, qint64 token)
{
    m_pipeline->start(includePose, [this, alive = std::weak_ptr<bool>(m_alive), token](std::optional<FaceCameraPipeline::Failure> failure) {
        if (alive.expired() || token != m_startToken)
            return;
        if (failure)
            setFailed(*failure);
        else
            setState(State::running);
    });
}

void FaceCameraController::stop()
{
    ++m_startToken;
    // Pausing first disables analysis, so no further frame is dispatched and the waiting one is
    // dropped before the source stops.
    m_pipeline->pauseAnalysis();
    m_pipeline->stop();
    setState(State::idle);
    m_latest.reset();
    Q_EMIT latestChanged();
}

void FaceCameraController::pauseAnalysis()
{
    m_pipeline->pauseAnalysis();
}

void FaceCameraController::resumeAnalysis()
{
    m_pipeline->resumeAnalysis();
}

void FaceCameraController::receive(const FaceFrameResult& result)
{
    // Stored and announced before onFrame runs, so a flow reacting to the frame already sees it as
    // the latest.
    m_latest = result;
    Q_EMIT latestChanged();
    if (onFrame)
        onFrame(result);
}

} // namespace Quillbox
