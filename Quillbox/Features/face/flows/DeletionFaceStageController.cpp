/*
 * Runs one time-limited face check for the deletion challenge. Frames from the stage's own camera
 * controller go to handle, which needs three consecutive matching descriptors and then a blink. A
 * 0.5 s ticker enforces the 20 s attempt limit and the 10 s blink window. begin must be called to
 * start the camera. Every outcome goes through finish, which stops the ticker and the camera
 * before the callback runs, so later frames and ticks are ignored.
 */
#include "DeletionFaceStageController.h"
#include "Quillbox/Core/common/PlatformWords.h"

#include <optional>

namespace Quillbox {

DeletionFaceStageController::DeletionFaceStageController(int attemptNumber, Callbacks callbacks, FaceFlowServices services,
                                                         QObject* parent)
    : QObject(parent)
    , m_attemptNumber(attemptNumber)
    , m_callbacks(std::move(callbacks))
    , m_services(std::move(services))
    , m_camera(m_services.makeCamera())
{
    // Set here already because the ticker starts now; begin sets it again when the camera actually
    // starts.
    m_attemptStarted = m_camera->mediaTime();
    connect(m_camera.get(), &FaceCameraController::stateChanged, this, &DeletionFaceStageController::changed);
    m_ticker.setInterval(tickMilliseconds);
    connect(&m_ticker, &QTimer::timeout, this, &DeletionFaceStageController::tick);
    m_ticker.start();
}

DeletionFaceStageController::~DeletionFaceStageController()
{
    m_ticker.stop();
    m_camera->onFrame = nullptr;
    m_camera->stop();
}

void DeletionFaceStageController::begin()
{
    std::optional<QString> skipText;
    if (!m_services.isModelAvailable())
        skipText = platformText(QStringLiteral("The face model is unavailable. Continuing with Touch ID."));
    else if (!m_services.isEnrolled())
        skipText = platformText(QStringLiteral("Face unlock is not set up. Continuing with Touch ID."));
    else if (!m_services.canLoadEnrollment())
        skipText = platformText(QStringLiteral("Saved face data could not be read. Continuing with Touch ID."));
    // The checks run in order, so only the first unmet condition's text is reported, and the stage
    // finishes without ever starting the camera.
    if (skipText) {
        finish();
        if (const auto skip = m_callbacks.onSkip)
            skip(*skipText);
        return;
    }
    m_attemptStarted = m_camera->mediaTime();
    m_camera->onFrame = [this](const FaceFrameResult& result) { handle(result); };
    m_camera->start(false);
}

// The host has left the stage: the camera goes off and nothing more is reported, not
// even the time-out, since the host may already be on another step.
void DeletionFaceStageController::disappear()
{
    m_finished = true;
    m_ticker.stop();
    m_camera->onFrame = nullptr;
    m_camera->stop();
    m_blink.reset();
}

// Every outcome is final: one per attempt, and the camera goes off with it.
void DeletionFaceStageController::finish()
{
    m_finished = true;
    m_ticker.stop();
    m_camera->onFrame = nullptr;
    m_camera->pauseAnalysis();
    m_camera->stop();
}

void DeletionFaceStageController::handle(const FaceFrameResult& result)
{
    if (m_finished)
        return;
    const double now = m_camera->mediaTime();
    // The detector sees every frame in both phases, but only a blink reported while awaitingBlink
    // verifies.
    const bool blinked = m_blink.update(result.eyeAspectRatio, now);
    if (m_phase == Phase::awaitingBlink && blinked) {
        finish();
        Q_EMIT changed();
        if (const auto verified = m_callbacks.onVerified)
            verified();
        return;
    }
    // An unusable frame changes the status while scanning but leaves the streak alone, so match,
    // unusable, match, match still reaches three.
    if (!result.allowsMatching() || !result.descriptor) {
        if (m_phase == Phase::scanning)
            m_status = result.quality.guidance();
    } else if (!m_services.matches(*result.descriptor)) {
        // A non-match resets the streak only while scanning; once the blink is awaited, neither a
        // non-match nor an unusable frame undoes the phase.
        if (m_phase == Phase::scanning) {
            m_streak = 0;
            m_status = notRecognizedText;
        }
    } else if (m_phase == Phase::scanning) {
        ++m_streak;
        if (m_streak >= requiredStreak) {
            m_streak = 0;
            m_phase = Phase::awaitingBlink;
            m_awaitingSince = now;
            // The prompt learns the open eyes afresh: a blink begun before it cannot count.
            m_blink.reset();
            m_status = blinkText;
        } else {
            m_status = holdStillText;
        }
    }
    Q_EMIT changed();
}

void DeletionFaceStageController::tick()
{
    if (m_finished)
        return;
    const double now = m_camera->mediaTime();
    // Measured from begin. For example, if begin ran at 3.0 s, the first tick at or after 23.0 s
    // ends the attempt; with ticks every 0.5 s it can end up to half a second late.
    if (now - m_attemptStarted >= attemptLimit) {
        finish();
        Q_EMIT changed();
        if (const auto failed = m_callbacks.onAttemptFailed)
            failed(timedOutText);
        return;
    }
    // Uses > where the attempt limit uses >=. After falling back to scanning, the user needs three
    // new matching frames and a fresh blink.
    if (m_phase == Phase::awaitingBlink && now - m_awaitingSince > blinkTimeout) {
        m_phase = Phase::scanning;
        m_streak = 0;
        m_blink.reset();
        m_status = tryAgainText;
        Q_EMIT changed();
    }
}

void DeletionFaceStageController::continueWithTouchId()
{
    // Honoured only while the camera reports itself unavailable; otherwise the call does nothing.
    if (m_finished || !offersAlternatives())
        return;
    finish();
    if (const auto skip = m_callbacks.onSkip)
        skip(cameraSkipText);
}

void DeletionFaceStageController::useRecoveryPhrase()
{
    if (m_finished || !offersAlternatives())
        return;
    finish();
    if (const auto fallback = m_callbacks.onUseFallback)
        fallback(fallbackText);
}

} // namespace Quillbox
