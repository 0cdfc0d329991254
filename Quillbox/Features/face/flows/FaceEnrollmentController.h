/*
 * Declares the enrollment sheet's controller: its timing constants, the texts the view shows, and
 * the read-only state the view rereads after each changed() signal. State changes only through the
 * public actions and through camera results passed to handle(); capture() and save() are reached
 * from those.
 */
#pragma once

#include "FaceFlowServices.h"

#include <QObject>

namespace Quillbox {

// The face enrollment sheet: five captures, each taken when a usable face has been
// steady for a short hold (or by "Capture Now"), then one save. Main thread.
class FaceEnrollmentController final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FaceEnrollmentController)

public:
    // Seconds a usable face must stay steady before an automatic capture; progress is elapsed time
    // divided by this.
    static constexpr double holdDuration = 1.1;
    // Minimum media-clock seconds after a capture before the next automatic capture, and before
    // captureNowEnabled() turns true again.
    static constexpr double captureCooldown = 0.9;
    // Seconds into a hold after which the status switches from the pose prompt to holdStillText.
    static constexpr double holdTextAfter = 0.35;
    // Captures needed; reaching this count triggers save(), and prompt() has one text per step.
    static constexpr int sampleCount = 5;

    static inline const QString holdStillText = QStringLiteral("Hold still…");
    static inline const QString savingText = QStringLiteral("Saving face data…");
    static inline const QString readyText = QStringLiteral("Face unlock is ready");
    static inline const QString inconsistentText = QStringLiteral("Captures weren't consistent");
    static inline const QString explanationText = QStringLiteral(
        "We'll capture 5 face images. Move your head naturally between captures. Frames are processed in memory and only "
        "encrypted face data is saved.");
    static inline const QString autoCaptureHint = QStringLiteral("Hold still to capture automatically");
    static inline const QString completedText = QStringLiteral("You can now unlock QELT Vault with your face.");

    [[nodiscard]] static QString prompt(int stepIndex);

    explicit FaceEnrollmentController(FaceFlowServices services, QObject* parent = nullptr);
    ~FaceEnrollmentController() override;

    [[nodiscard]] FaceCameraController& camera() { return *m_camera; }
    [[nodiscard]] const std::vector<std::vector<float>>& samples() const { return m_samples; }
    [[nodiscard]] int stepIndex() const { return m_stepIndex; }
    [[nodiscard]] const QString& status() const { return m_status; }
    [[nodiscard]] double captureProgress() const { return m_captureProgress; }
    [[nodiscard]] bool isSaving() const { return m_isSaving; }
    [[nodiscard]] bool completed() const { return m_completed; }
    [[nodiscard]] const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    [[nodiscard]] bool showRetry() const { return m_showRetry; }
    [[nodiscard]] QString title() const;
    // "Step n of 5"
    [[nodiscard]] QString stepLine() const;
    [[nodiscard]] bool captureNowEnabled() const;
    [[nodiscard]] bool cancelEnabled() const { return !m_isSaving; }

    // Called by cancel() and done() after the camera stops; a successful save does not call it by
    // itself.
    std::function<void()> onClose;

    void begin();
    void disappear();
    void handle(const FaceFrameResult& result);
    void captureNow();
    void startOver();
    void cancel();
    // Closing after success goes through cancel(), so it is likewise ignored while saving.
    void done() { cancel(); }

Q_SIGNALS:
    void changed();

private:
    void capture(const FaceFrameResult& result, bool manual);
    void save();

    FaceFlowServices m_services;
    std::unique_ptr<FaceCameraController> m_camera;
    std::vector<std::vector<float>> m_samples;
    int m_stepIndex = 0;
    // Starts with the first prompt, so a status is ready before begin() runs.
    QString m_status = prompt(0);
    double m_captureProgress = 0;
    // Media time at which the current hold began; empty while no hold is running.
    std::optional<double> m_stableSince;
    // Starts at 0, so until the first capture the cooldown is measured from the clock's origin.
    double m_lastCaptureTime = 0;
    bool m_isSaving = false;
    bool m_completed = false;
    std::optional<QString> m_errorMessage;
    bool m_showRetry = false;
    // Read once at construction, so the title stays "Re-enroll" or "Set Up" for this sheet's
    // lifetime.
    bool m_wasEnrolled = false;
};

} // namespace Quillbox
