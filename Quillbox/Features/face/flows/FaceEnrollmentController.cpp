/*
 * Drives enrollment from camera results. handle() drops the hold whenever a frame is unusable,
 * times how long a usable face stays steady, and captures one descriptor once the hold reaches
 * holdDuration; captureNow() takes the latest result directly. Each capture records its media
 * time, so the next automatic one waits out the cooldown. The fifth capture calls save(), which
 * pauses analysis while the samples are stored and then either stops the camera or clears
 * everything for a retry. The camera's state and latest-result signals are forwarded as changed(),
 * so the view rereads every getter.
 */
#include "FaceEnrollmentController.h"

#include "Quillbox/Features/face/FaceAuthManager.h"

#include <algorithm>

namespace Quillbox {

QString FaceEnrollmentController::prompt(int stepIndex)
{
    // Out-of-range indexes fall back to the nearest step: -1 shows the first prompt and 7 the last
    // (tilt down).
    switch (std::clamp(stepIndex, 0, 4)) {
    case 0:
        return QStringLiteral("Look straight at the camera");
    case 1:
        return QStringLiteral("Turn your head slightly to the left");
    case 2:
        return QStringLiteral("Turn your head slightly to the right");
    case 3:
        return QStringLiteral("Tilt your head slightly up");
    default:
        return QStringLiteral("Tilt your head slightly down");
    }
}

// m_camera is made from the services before m_wasEnrolled is read; an absent isEnrolled call
// counts as not enrolled, which gives the first-time title.
FaceEnrollmentController::FaceEnrollmentController(FaceFlowServices services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_camera(m_services.makeCamera())
    , m_wasEnrolled(m_services.isEnrolled && m_services.isEnrolled())
{
    connect(m_camera.get(), &FaceCameraController::stateChanged, this, &FaceEnrollmentController::changed);
    connect(m_camera.get(), &FaceCameraController::latestChanged, this, &FaceEnrollmentController::changed);
}

FaceEnrollmentController::~FaceEnrollmentController()
{
    // Clearing the handler before stop() means no further result reaches handle() from this
    // controller.
    m_camera->onFrame = nullptr;
    m_camera->stop();
}

QString FaceEnrollmentController::title() const
{
    return m_wasEnrolled ? QStringLiteral("Re-enroll Your Face") : QStringLiteral("Set Up Face Unlock");
}

QString FaceEnrollmentController::stepLine() const
{
    // The step shown is one past the samples taken, capped at the count: with 2 samples it reads
    // "Step 3 of 5", and with all 5 it stays "Step 5 of 5" rather than 6.
    return QStringLiteral("Step %1 of %2").arg(std::min(sampleCount, int(m_samples.size()) + 1)).arg(sampleCount);
}

bool FaceEnrollmentController::captureNowEnabled() const
{
    const auto& latest = m_camera->latest();
    // Manual capture needs a running camera, a latest result fit for enrollment, the cooldown
    // since the last capture passed, and no save in progress.
    return m_camera->state() == FaceCameraController::State::running && latest && latest->allowsEnrollment()
        && m_camera->mediaTime() - m_lastCaptureTime > captureCooldown && !m_isSaving;
}

void FaceEnrollmentController::begin()
{
    // The model and vault checks come before the camera, so a screen that cannot enroll never
    // starts it; either failure only sets the status and error.
    if (!m_services.isModelAvailable()) {
        m_status = QStringLiteral("Face unlock is unavailable");
        m_errorMessage = ErrorTraits<FaceAuthError>::describe(FaceAuthError::modelUnavailable);
    } else if (m_services.isVaultLocked()) {
        m_status = QStringLiteral("Unlock the vault first");
        m_errorMessage = ErrorTraits<FaceAuthError>::describe(FaceAuthError::enrollmentLocked);
    } else {
        m_camera->onFrame = [this](const FaceFrameResult& result) { handle(result); };
        m_camera->start(false);
    }
    Q_EMIT changed();
}

void FaceEnrollmentController::disappear()
{
    m_camera->onFrame = nullptr;
    m_camera->stop();
}

void FaceEnrollmentController::handle(const FaceFrameResult& result)
{
    // Results are ignored once enrollment is done, while saving, or whenever the camera is not
    // running.
    if (m_completed || m_isSaving || m_camera->state() != FaceCameraController::State::running)
        return;
    const double now = m_camera->mediaTime();
    if (!result.allowsEnrollment()) {
        // An unusable frame breaks the hold, so the next usable one starts timing from zero.
        m_stableSince.reset();
        m_captureProgress = 0;
        m_status = result.quality.guidance();
        Q_EMIT changed();
        return;
    }
    // Within captureCooldown (0.9 s) of the last capture a usable face does not start a hold, and
    // the progress bar stays empty.
    if (now - m_lastCaptureTime <= captureCooldown) {
        m_captureProgress = 0;
        Q_EMIT changed();
        return;
    }
    if (!m_stableSince)
        m_stableSince = now;
    const double elapsed = now - *m_stableSince;
    // Example: steady for 0.55 s gives progress 0.5; after 0.35 s the prompt changes to "Hold
    // still…", and at 1.1 s the sample is taken.
    m_captureProgress = std::min(elapsed / holdDuration, 1.0);
    m_status = elapsed >= holdTextAfter ? holdStillText : prompt(m_stepIndex);
    if (elapsed >= holdDuration)
        capture(result, false);
    Q_EMIT changed();
}

void FaceEnrollmentController::captureNow()
{
    if (!captureNowEnabled())
        return;
    // captureNowEnabled() has just checked that latest holds a value.
    capture(*m_camera->latest(), true);
    Q_EMIT changed();
}

void FaceEnrollmentController::capture(const FaceFrameResult& result, bool manual)
{
    // These checks guard both entry points: a result without a descriptor, or one arriving after
    // the fifth sample, adds nothing. Only manual captures skip the cooldown test here, because
    // captureNowEnabled() already applied it.
    if (m_completed || m_isSaving || int(m_samples.size()) >= sampleCount || !result.allowsEnrollment() || !result.descriptor)
        return;
    const double now = m_camera->mediaTime();
    if (!manual && now - m_lastCaptureTime <= captureCooldown)
        return;
    m_lastCaptureTime = now;
    m_samples.push_back(*result.descriptor);
    m_stableSince.reset();
    m_captureProgress = 0;
    m_errorMessage.reset();
    m_showRetry = false;
    if (int(m_samples.size()) == sampleCount) {
        save();
        return;
    }
    // The step follows the sample count, so after the second capture the third prompt (turn right)
    // is shown.
    m_stepIndex = int(m_samples.size());
    m_status = prompt(m_stepIndex);
}

void FaceEnrollmentController::save()
{
    // While set, handle(), capture() and cancel() do nothing and cancelEnabled() is false.
    m_isSaving = true;
    m_status = savingText;
    m_camera->pauseAnalysis();
    Q_EMIT changed();
    const Status saved = m_services.saveEnrollment(m_samples);
    // On failure every sample is dropped and the flow returns to step one with Retry shown;
    // analysis resumes so new holds can start.
    if (!saved) {
        m_errorMessage = saved.error().message();
        // Only a rejection of the captures is about consistency; a storage problem says so.
        m_status = saved.error().is(FaceAuthError::weakEnrollment) ? inconsistentText : saved.error().message();
        m_samples.clear();
        m_stepIndex = 0;
        m_showRetry = true;
        m_camera->resumeAnalysis();
    } else {
        m_completed = true;
        m_status = readyText;
        m_camera->onFrame = nullptr;
        m_camera->stop();
    }
    // Cleared on both paths, after the outcome is already in the status.
    m_isSaving = false;
}

void FaceEnrollmentController::startOver()
{
    m_samples.clear();
    m_stepIndex = 0;
    m_status = prompt(0);
    m_errorMessage.reset();
    m_showRetry = false;
    m_stableSince.reset();
    m_captureProgress = 0;
    // Discarding pending results keeps a frame analysed before this press from starting the new
    // hold.
    m_camera->discardPendingResults();
    m_camera->resumeAnalysis();
    Q_EMIT changed();
}

void FaceEnrollmentController::cancel()
{
    // Cancel is refused while a save runs; otherwise the camera stops before onClose is called.
    if (m_isSaving)
        return;
    m_camera->onFrame = nullptr;
    m_camera->stop();
    if (onClose)
        onClose();
}

} // namespace Quillbox
