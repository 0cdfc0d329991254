#pragma once

#include "FaceFlowServices.h"
#include "Quillbox/Core/common/PlatformWords.h"

#include "Quillbox/Features/face/BlinkDetector.h"

#include <QObject>
#include <QTimer>

namespace Quillbox {

// One timed attempt at face verification inside the deletion challenge. Reports exactly
// one final outcome (verified or failed) and never touches the vault; the host counts
// attempts and creates a fresh stage for each. Main thread.
class DeletionFaceStageController final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DeletionFaceStageController)

public:
    enum class Phase { scanning, awaitingBlink };

    static constexpr int requiredStreak = 3;
    static constexpr double attemptLimit = 20.0;
    static constexpr double blinkTimeout = 10.0;
    static constexpr int tickMilliseconds = 500;

    static inline const QString lookText = QStringLiteral("Look at the camera");
    static inline const QString holdStillText = QStringLiteral("Hold still…");
    static inline const QString blinkText = QStringLiteral("Blink to confirm it's you");
    static inline const QString tryAgainText = QStringLiteral("Let's try again. Look at the camera.");
    static inline const QString notRecognizedText = QStringLiteral("Face not recognized. Hold still and look at the camera.");
    static inline const QString timedOutText = QStringLiteral("Face verification timed out.");
    static inline const QString cameraSkipText = platformText(QStringLiteral("The camera is unavailable. Continuing with Touch ID."));
    static inline const QString fallbackText = QStringLiteral("Face verification is unavailable. The recovery phrase is required.");
    static inline const QString stepText = QStringLiteral("Step 2 of 3 · Face verification");

    struct Callbacks {
        std::function<void()> onVerified;
        std::function<void(const QString&)> onAttemptFailed;
        std::function<void(const QString&)> onSkip;
        std::function<void(const QString&)> onUseFallback;
    };

    DeletionFaceStageController(int attemptNumber, Callbacks callbacks, FaceFlowServices services, QObject* parent = nullptr);
    ~DeletionFaceStageController() override;

    [[nodiscard]] FaceCameraController& camera() { return *m_camera; }
    [[nodiscard]] int attemptNumber() const { return m_attemptNumber; }
    [[nodiscard]] QString attemptLine() const { return QStringLiteral("Attempt %1 of 3").arg(m_attemptNumber); }
    [[nodiscard]] Phase phase() const { return m_phase; }
    [[nodiscard]] int streak() const { return m_streak; }
    [[nodiscard]] const QString& status() const { return m_status; }
    [[nodiscard]] bool finished() const { return m_finished; }
    // The two buttons are offered while the camera cannot be used.
    [[nodiscard]] bool offersAlternatives() const { return m_camera->isUnavailable(); }

    // The stage shows: skips at once when face verification cannot run, else starts the camera.
    void begin();
    // The stage goes away: the camera is released and no outcome follows.
    void disappear();
    void handle(const FaceFrameResult& result);
    // The 0.5 s ticker's work.
    void tick();
    void continueWithTouchId();
    void useRecoveryPhrase();

Q_SIGNALS:
    void changed();

private:
    void finish();

    int m_attemptNumber;
    Callbacks m_callbacks;
    FaceFlowServices m_services;
    std::unique_ptr<FaceCameraController> m_camera;
    Phase m_phase = Phase::scanning;
    int m_streak = 0;
    QString m_status = lookText;
    BlinkDetector m_blink;
    double m_awaitingSince = 0;
    double m_attemptStarted = 0;
    bool m_finished = false;
    QTimer m_ticker;
};

} // namespace Quillbox
