#pragma once

#include "Quillbox/Core/common/Result.h"
#include "Quillbox/Core/common/PlatformWords.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace Quillbox {

class Preferences;

// The security and general tabs' logic, without widgets: what each control shows, when
// it is enabled, and what switching it does. Everything outside (Touch ID, the guardian,
// the vault) comes in through `Services`, so that tests drive it with fakes.
class SettingsController final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsController)

public:
    struct Services {
        std::function<bool()> isLocked;           // the application state says locked
        std::function<bool()> hasMasterKey;       // the vault manager holds the key
        std::function<void()> lock;               // the application state's lock()
        std::function<bool()> isTouchIDAvailable;
        std::function<bool()> hasBiometricKey;
        // Shows the prompt; `done` gets true, false, or an error (cancelled or other).
        std::function<void(const QString& reason, std::function<void(Result<bool>)> done)> authenticate;
        std::function<Status()> storeBiometricKey; // stores the vault's current key
        std::function<void()> removeBiometricKey;
        std::function<bool()> isDeletionProtectionSupported;
        std::function<bool()> isDeletionProtectionEnabled;
        // Runs the installation off the main thread; `done` is called on the main thread.
        std::function<void(std::function<void(Status)> done)> enableDeletionProtection;
        std::function<void()> disableDeletionProtection; // removes the backup key as well
        // Replaces the deletion recovery phrase. Absent: the phrase cannot be set here.
        std::function<Status(const QString& phrase)> setRecoveryPhrase;
        // Changes the master password off the main thread; `progress` (work done, of the
        // whole) and `done` are called on the main thread. `done` gets the text of the
        // result alert, or the error. Absent: the password cannot be changed here.
        std::function<void(const QString& current, const QString& next, const QString& again,
                           std::function<void(qint64, qint64)> progress, std::function<void(Result<QString>)> done)>
            changeMasterPassword;
    };

    struct AutoLockChoice {
        QString title;
        int minutes;
    };
    static const QList<AutoLockChoice>& autoLockChoices();

    static inline const QString touchIDTitle = platformTitle(QStringLiteral("Touch ID"));
    static inline const QString deletionTitle = QStringLiteral("Deletion Protection");
    static inline const QString lockedMessage = QStringLiteral("The vault is locked. Unlock it and try again.");

    SettingsController(Services services, Preferences& preferences, QObject* parent = nullptr);

    [[nodiscard]] const Services& services() const { return m_services; }

    // Reads the real states again; called whenever the security tab appears.
    void refresh();

    // ---- Touch ID
    [[nodiscard]] bool touchIDEnabled() const { return m_touchIDEnabled; }
    [[nodiscard]] bool touchIDBusy() const { return m_touchIDBusy; }
    [[nodiscard]] bool touchIDToggleEnabled() const;
    [[nodiscard]] QString touchIDNote() const; // empty when none
    void setTouchIDEnabled(bool on);

    // ---- Auto-lock
    [[nodiscard]] int autoLockMinutes() const;
    void setAutoLockMinutes(int minutes);
    static inline const QString lockOnScreenLockTitle = QStringLiteral("Lock when the screen locks");
    static inline const QString lockBeforeSleepTitle = QStringLiteral("Lock before sleep");
    [[nodiscard]] bool lockOnScreenLock() const;
    [[nodiscard]] bool lockBeforeSleep() const;
    void setLockOnScreenLock(bool on);
    void setLockBeforeSleep(bool on);

    // ---- Deletion protection
    [[nodiscard]] bool deletionProtectionEnabled() const { return m_deletionEnabled; }
    [[nodiscard]] bool deletionProtectionBusy() const { return m_deletionBusy; }
    [[nodiscard]] bool deletionToggleEnabled() const;
    [[nodiscard]] QString deletionStatus() const;
    void setDeletionProtectionEnabled(bool on);

    // ---- Recovery phrase of the deletion challenge
    static constexpr qsizetype kMinimumPhraseLength = 12;
    [[nodiscard]] bool recoveryPhraseEnabled() const;
    // Empty on success, else the reason shown under the fields.
    [[nodiscard]] QString setRecoveryPhrase(const QString& phrase, const QString& confirmation);

    // ---- Master password
    static inline const QString passwordChangedTitle = QStringLiteral("Master Password Changed");
    static inline const QString passwordNotChangedTitle = QStringLiteral("Password Not Changed");
    [[nodiscard]] bool changePasswordEnabled() const;
    [[nodiscard]] bool passwordChangeBusy() const { return m_passwordBusy; }
    // Per mille of the work done; absent until the work reports.
    [[nodiscard]] std::optional<int> passwordChangePermille() const { return m_passwordPermille; }
    // Empty when the change has started, else the reason shown under the fields (the
    // onboarding rules for the new password). passwordChangeFinished() follows.
    [[nodiscard]] QString changeMasterPassword(const QString& current, const QString& next, const QString& again);

    // ---- Security status
    [[nodiscard]] bool lockNowEnabled() const { return !m_services.isLocked(); }
    [[nodiscard]] QString vaultStateText() const;
    void lockNow();

    // ---- General
    [[nodiscard]] QString appearance() const;
    void setAppearance(const QString& appearance); // "system", "light" or "dark"
    [[nodiscard]] QString defaultView() const;
    void setDefaultView(const QString& view); // "list" or "grid"

signals:
    void changed();
    void alertRequested(const QString& title, const QString& message);
    void appearanceChanged(const QString& appearance);
    void passwordChangeProgressed();
    // After the result alert was asked for.
    void passwordChangeFinished(bool changed);

private:
    void enableTouchID();
    void enableDeletionProtection();

    Services m_services;
    Preferences& m_preferences;
    bool m_touchIDEnabled = false;
    bool m_touchIDBusy = false;
    bool m_deletionEnabled = false;
    bool m_deletionBusy = false;
    bool m_passwordBusy = false;
    std::optional<int> m_passwordPermille;
};

} // namespace Quillbox
