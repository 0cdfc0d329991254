#pragma once

#include "FaceFlowServices.h"
#include "Quillbox/Core/common/PlatformWords.h"

#include "Quillbox/Features/face/BlinkDetector.h"

#include <QObject>

namespace Quillbox {

// The face unlock sheet of the lock screen: three matching frames in a row, then a blink,
// then the face copy of the master key opens the vault. Main thread.
class FaceUnlockController final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FaceUnlockController)

public:
    enum class Phase { scanning, awaitingBlink, unlocking, finished };

    static constexpr int requiredStreak = 3;
    static constexpr double blinkTimeout = 12.0; // media clock
    static constexpr qint64 slowScanMilliseconds = 6000; // wall clock
    static constexpr int maximumBadFrames = 10; // the 11th ends the blink prompt
    // How long the owner waits between the sheet closing and announcing the unlock.
    static constexpr int unlockAnnouncementDelayMs = 220;

    static inline const QString lookText = QStringLiteral("Look at the camera");
    static inline const QString holdStillText = QStringLiteral("Hold still…");
    static inline const QString holdAndLookText = QStringLiteral("Hold still and look at the camera");
    static inline const QString blinkText = QStringLiteral("Blink to confirm it's you");
    static inline const QString tryAgainText = QStringLiteral("Let's try again. Look at the camera.");
    static inline const QString notRecognizedText = QStringLiteral("Face not recognized. Try again or use your password.");
    static inline const QString verifiedText = QStringLiteral("Face verified");
    static inline const QString outOfDateText = QStringLiteral("Face data is out of date. Unlock with your password, then set up face unlock again.");
    static inline const QString keptText = QStringLiteral("Could not read Face Unlock data. Use your password; your enrollment was kept.");
    static inline const QString noteText = platformText(QStringLiteral("Your face is matched on this Mac only. Photos are never stored."));

    explicit FaceUnlockController(FaceFlowServices services, QObject* parent = nullptr);
    ~FaceUnlockController() override;

    [[nodiscard]] FaceCameraController& camera() { return *m_camera; }
    [[nodiscard]] Phase phase() const { return m_phase; }
    [[nodiscard]] int matchStreak() const { return m_matchStreak; }
    [[nodiscard]] int mismatchStreak() const { return m_mismatchStreak; }
    [[nodiscard]] const QString& status() const { return m_status; }
    [[nodiscard]] const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    [[nodiscard]] bool cancelEnabled() const { return m_phase != Phase::unlocking; }
    [[nodiscard]] bool scanAgainEnabled() const
    {
        return !m_camera->isUnavailable() && m_phase != Phase::unlocking && m_phase != Phase::finished;
    }
    [[nodiscard]] bool closableByGesture() const { return m_phase != Phase::unlocking && m_phase != Phase::finished; }

    // The screen asks to be closed.
    std::function<void()> onClose;
    // The vault is open and the screen has closed. The owner (the lock screen or the
    // application state, which outlive the sheet) waits unlockAnnouncementDelayMs, then
    // calls the application state's unlock(). Called even if this controller is gone by
    // the time the vault opened.
    std::function<void()> onUnlocked;

    void begin();
    void disappear();
    void handle(const FaceFrameResult& result);
    void restartScan();
    void cancel();
    void usePassword() { cancel(); }

Q_SIGNALS:
    void changed();

private:
    void leaveBlinkPrompt(const QString& status);
    void completeUnlock();
    void unlockFinished(const Status& outcome);
    void failUnlock(const QString& status, const QString& error);
    void badFrameDuringPrompt();

    FaceFlowServices m_services;
    std::unique_ptr<FaceCameraController> m_camera;
    Phase m_phase = Phase::scanning;
    int m_matchStreak = 0;
    int m_mismatchStreak = 0;
    QString m_status = lookText;
    BlinkDetector m_blink;
    std::optional<QString> m_errorMessage;
    QDateTime m_scanStarted;
    double m_awaitingSince = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace Quillbox
