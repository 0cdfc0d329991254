#pragma once

#include "ShellServices.h"
#include "Quillbox/Core/common/PlatformWords.h"

#include <QObject>
#include <QString>

namespace Quillbox {

class AppState;

// The lock screen: password unlock with the lock-out rule, fingerprint ("Touch ID")
// unlock and the face button. Lives while the screen is shown; a fresh one each time.
class LockScreenController final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LockScreenController)

public:
    static inline const QString title = QStringLiteral("QELT Vault Locked");
    static inline const QString passwordPlaceholder = QStringLiteral("Master Password");
    static inline const QString unlockTitle = QStringLiteral("Unlock");
    static inline const QString touchIDTitle = platformTitle(QStringLiteral("Touch ID"));
    static inline const QString faceUnlockTitle = QStringLiteral("Face Unlock");
    static inline const QString faceSetUpTitle = QStringLiteral("Set Up Face ID");
    static inline const QString faceUnlockToolTip = QStringLiteral("Unlock with your face");
    static inline const QString faceSetUpToolTip = QStringLiteral("Unlock first, then capture 5 face photos");
    // Names the unlock methods that are set up: the password always, the fingerprint when
    // its key is stored, the face when it is enrolled.
    [[nodiscard]] QString subtitle() const;
    // Under the face button before any enrollment: the ways to unlock first.
    [[nodiscard]] QString pendingFaceSetupNote() const;
    static inline const QString lockedOutMessage = QStringLiteral("Too many failed attempts. Please try again later.");

    LockScreenController(AppState& state, ShellServices& services, QObject* parent = nullptr);
    ~LockScreenController() override;

    // ---- State
    [[nodiscard]] const QString& password() const { return m_password; }
    [[nodiscard]] const QString& errorMessage() const { return m_errorMessage; }
    [[nodiscard]] bool isAuthenticating() const { return m_isAuthenticating; }
    [[nodiscard]] bool isBiometricAuthenticating() const { return m_isBiometricAuthenticating; }
    [[nodiscard]] bool showFaceUnlock() const { return m_showFaceUnlock; }

    // ---- What the screen shows
    [[nodiscard]] bool isBusy() const { return m_isAuthenticating || m_isBiometricAuthenticating; }
    [[nodiscard]] bool canUnlock() const { return !m_password.isEmpty() && !isBusy(); }
    [[nodiscard]] bool isTouchIDUsable() const { return m_touchIDUsable; }
    [[nodiscard]] bool isFaceModelAvailable() const;
    [[nodiscard]] bool isFaceEnrolled() const;
    [[nodiscard]] bool showsAlternativeUnlocks() const { return m_touchIDUsable || isFaceModelAvailable(); }
    [[nodiscard]] QString faceButtonTitle() const { return isFaceEnrolled() ? faceUnlockTitle : faceSetUpTitle; }
    [[nodiscard]] QString faceButtonToolTip() const { return isFaceEnrolled() ? faceUnlockToolTip : faceSetUpToolTip; }
    [[nodiscard]] bool showsPendingFaceSetupNote() const;

    // ---- Input
    void setPassword(const QString& password);
    // Return in the field or "Unlock".
    void submitPassword();
    void unlockWithTouchID();
    void pressFaceButton();
    // The face unlock sheet closed.
    void closeFaceUnlock();
    // The unlock methods may have changed elsewhere (the window was activated): the face
    // model, the enrollment and the fingerprint key are read again.
    void recheckMethods();

signals:
    void changed();

private:
    void onPasswordChecked(const Status& result);
    void onTouchIDFinished(const Status& result);

    AppState& m_state;
    ShellServices& m_services;
    QString m_password;
    QString m_errorMessage;
    bool m_isAuthenticating = false;
    bool m_isBiometricAuthenticating = false;
    bool m_showFaceUnlock = false;
    bool m_touchIDUsable = false;
};

} // namespace Quillbox
