/*
 * Runs face unlock as a small phase machine. Scanning counts consecutive matched frames;
 * awaitingBlink then needs a blink within blinkTimeout; unlocking loads the face key and opens the
 * vault on a background job before reaching finished. Failures return to scanning with analysis
 * paused until restartScan(). Camera results reach handle() through onFrame, and m_alive lets the
 * background job tell, once its answer is back on the main thread, whether the controller still
 * exists.
 */
#include "FaceUnlockController.h"

#include "Quillbox/Core/vault/VaultManager.h"
#include "Quillbox/Features/face/FaceAuthManager.h"

#include <QCoreApplication>

namespace Quillbox {

FaceUnlockController::FaceUnlockController(FaceFlowServices services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_camera(m_services.makeCamera())
    , m_scanStarted(m_services.now())
{
    // Only camera state is forwarded here; per-frame status changes come through handle().
    connect(m_camera.get(), &FaceCameraController::stateChanged, this, &FaceUnlockController::changed);
}

FaceUnlockController::~FaceUnlockController()
{
    // Resetting m_alive first makes a pending unlock answer skip this controller and call its
    // copied onUnlocked instead.
    m_alive.reset();
    m_camera->onFrame = nullptr;
    m_camera->stop();
}

void FaceUnlockController::begin()
{
    if (!m_services.isModelAvailable()) {
        m_status = QStringLiteral("Face unlock is unavailable");
        m_errorMessage = ErrorTraits<FaceAuthError>::describe(FaceAuthError::modelUnavailable);
    } else if (!m_services.isEnrolled()) {
        m_status = QStringLiteral("Face unlock is not set up");
        m_errorMessage = ErrorTraits<FaceAuthError>::describe(FaceAuthError::notEnrolled);
    } else if (!m_services.canLoadEnrollment()) {
        m_status = QStringLiteral("Face unlock needs attention");
        m_errorMessage = QStringLiteral("QELT Vault couldn't read your saved face data. Unlock with your password, then set up face unlock again.");
    } else {
        m_camera->onFrame = [this](const FaceFrameResult& result) { handle(result); };
        m_camera->start(false);
    }
    Q_EMIT changed();
}

void FaceUnlockController::disappear()
{
    m_camera->onFrame = nullptr;
    m_camera->stop();
    m_blink.reset();
}

void FaceUnlockController::handle(const FaceFrameResult& result)
{
    // Frames are ignored while the key is in use and after success.
    if (m_phase == Phase::unlocking || m_phase == Phase::finished)
        return;
    const double now = m_camera->mediaTime();
    // The blink tracker sees every frame, including unmatchable ones, so eye closure is followed
    // without gaps.
    const bool blinked = m_blink.update(result.eyeAspectRatio, now);

    if (m_phase == Phase::awaitingBlink) {
        if (blinked) {
            completeUnlock();
            return;
        }
        // No blink within blinkTimeout seconds of the prompt sends the flow back to scanning with
        // tryAgainText.
        if (now - m_awaitingSince > blinkTimeout) {
            leaveBlinkPrompt(tryAgainText);
            return;
        }
    }

    if (result.allowsMatching() && result.descriptor) {
        const bool matched = m_services.matches(*result.descriptor);
        // During the blink prompt a match only clears the bad-frame count; the streak is not
        // touched.
        if (matched && m_phase == Phase::awaitingBlink) {
            m_mismatchStreak = 0;
        } else if (matched) {
            ++m_matchStreak;
            // The streak must reach requiredStreak matches in a row; the frame that reaches it
            // resets both counts and starts the blink prompt's timer.
            if (m_matchStreak < requiredStreak) {
                m_status = holdStillText;
            } else {
                m_matchStreak = 0;
                m_mismatchStreak = 0;
                m_phase = Phase::awaitingBlink;
                m_awaitingSince = now;
                m_status = blinkText;
            }
        } else if (m_phase == Phase::awaitingBlink) {
            badFrameDuringPrompt();
        } else {
            m_matchStreak = 0;
            // A miss resets the streak; once the scan has run longer than slowScanMilliseconds of
            // wall-clock time, the hint changes from holdAndLookText to notRecognizedText.
            m_status = m_scanStarted.msecsTo(m_services.now()) > slowScanMilliseconds ? notRecognizedText : holdAndLookText;
        }
    } else if (m_phase == Phase::awaitingBlink) {
        // While a blink is awaited, unmatchable frames count against the prompt just like
        // mismatches.
        badFrameDuringPrompt();
    } else {
        // A frame that cannot be matched interrupts a streak without breaking it.
        m_status = result.quality.guidance();
    }
    Q_EMIT changed();
}

void FaceUnlockController::badFrameDuringPrompt()
{
    ++m_mismatchStreak;
    // The prompt tolerates up to maximumBadFrames bad frames; the next one ends it.
    if (m_mismatchStreak > maximumBadFrames)
        leaveBlinkPrompt(holdAndLookText);
}

void FaceUnlockController::leaveBlinkPrompt(const QString& status)
{
    m_phase = Phase::scanning;
    m_matchStreak = 0;
    m_mismatchStreak = 0;
    m_blink.reset();
    m_scanStarted = m_services.now();
    m_status = status;
    Q_EMIT changed();
}

void FaceUnlockController::restartScan()
{
    if (m_phase == Phase::unlocking || m_phase == Phase::finished)
        return;
    m_errorMessage.reset();
    m_phase = Phase::scanning;
    m_matchStreak = 0;
    m_mismatchStreak = 0;
    m_blink.reset();
    m_scanStarted = m_services.now();
    m_status = lookText;
    // Nothing analysed before this press counts toward the new scan.
    m_camera->discardPendingResults();
    m_camera->resumeAnalysis();
    // A camera that stopped or failed is started again; a running one only resumes analysis.
    if (m_camera->state() != FaceCameraController::State::running)
        m_camera->start(false);
    Q_EMIT changed();
}

void FaceUnlockController::cancel()
{
    // Cancel is refused only while unlocking; after finished it still stops the camera and closes.
    if (m_phase == Phase::unlocking)
        return;
    m_camera->onFrame = nullptr;
    m_camera->stop();
    if (onClose)
        onClose();
}

void FaceUnlockController::failUnlock(const QString& status, const QString& error)
{
    m_phase = Phase::scanning;
    m_matchStreak = 0;
    m_mismatchStreak = 0;
    m_blink.reset();
    m_scanStarted = m_services.now();
    m_camera->pauseAnalysis(); // until "Scan Again"
    m_status = status;
    m_errorMessage = error;
    Q_EMIT changed();
}

void FaceUnlockController::completeUnlock()
{
    // Only one unlock can be in flight at a time.
    if (m_phase == Phase::unlocking)
        return;
    m_phase = Phase::unlocking;
    m_status = verifiedText;
    m_errorMessage.reset();
    m_camera->pauseAnalysis();
    Q_EMIT changed();

    // The key is loaded on the main thread; a stale key gets outOfDateText, any other error
    // keptText, both with the error's message.
    Result<SymmetricKey> key = m_services.loadFaceMasterKey();
    if (!key) {
        failUnlock(key.error().is(FaceAuthError::staleKey) ? outOfDateText : keptText, key.error().message());
        return;
    }
    // Reading and checking the key file must not hold up the window.
    auto shared = std::make_shared<const SymmetricKey>(std::move(*key));
    // The unlock call and onUnlocked are copied so the job never reads members of a controller
    // that may be gone.
    auto unlock = m_services.unlockWithKey;
    auto announce = onUnlocked;
    // self is used only after alive is checked, inside the call posted back to the application
    // object's thread.
    m_services.background([shared, unlock, announce, alive = std::weak_ptr<bool>(m_alive), self = this] {
        Status outcome = unlock(*shared);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [outcome = std::move(outcome), announce, alive, self] {
                if (!alive.expired())
                    self->unlockFinished(outcome);
                else if (outcome && announce)
                    announce(); // the vault is open even though the sheet went away
            },
            Qt::QueuedConnection);
    });
}

void FaceUnlockController::unlockFinished(const Status& outcome)
{
    if (!outcome) {
        // Only a key the vault proved wrong makes the face data worthless; a missing vault
        // or a read error says nothing about the key, so the enrollment stays.
        if (outcome.error().is(VaultError::invalidPassword)) {
            m_services.invalidateStaleKey();
            failUnlock(outOfDateText, ErrorTraits<FaceAuthError>::describe(FaceAuthError::staleKey));
        } else {
            failUnlock(keptText, outcome.error().message());
        }
        return;
    }
    // In finished, handle() and restartScan() do nothing.
    m_phase = Phase::finished;
    m_camera->onFrame = nullptr;
    m_camera->stop();
    Q_EMIT changed();
    // Closing may delete this controller: keep what comes after it.
    const auto close = onClose;
    const auto unlocked = onUnlocked;
    // onClose runs before onUnlocked; both calls use the local copies, not members.
    if (close)
        close();
    if (unlocked)
        unlocked();
}

} // namespace Quillbox
