/*
 * Backs the settings window through a Services struct of callbacks and the Preferences store.
 * Auto-lock, lock triggers, appearance and default view pass straight to Preferences. Touch ID,
 * deletion protection and the password change are long actions: each sets a busy flag, emits
 * changed, and finishes in a callback guarded by QPointer, so a late result after destruction is
 * ignored. The view re-reads the getters on changed, and failures leave as alertRequested. The two
 * switch states are cached and only read in refresh, so they start false until it runs.
 */
#include "SettingsController.h"
#include "Quillbox/Core/common/PlatformWords.h"

#include "Quillbox/Core/vault/AuthManager.h"
#include "Quillbox/Core/vault/VaultManager.h"
#include "Quillbox/Features/app/screens/OnboardingController.h"
#include "Quillbox/Features/app/Preferences.h"

#include <QPointer>

#include <algorithm>

namespace Quillbox {

const QList<SettingsController::AutoLockChoice>& SettingsController::autoLockChoices()
{
    // The number is minutes; "Never" maps to 0.
    static const QList<AutoLockChoice> choices = {
        { QStringLiteral("1 minute"), 1 },   { QStringLiteral("5 minutes"), 5 }, { QStringLiteral("15 minutes"), 15 },
        { QStringLiteral("30 minutes"), 30 }, { QStringLiteral("Never"), 0 },
    };
    return choices;
}

SettingsController::SettingsController(Services services, Preferences& preferences, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_preferences(preferences)
{
}

void SettingsController::refresh()
{
    // Only these two states are cached; lock state and availability are asked from the services
    // each time.
    m_touchIDEnabled = m_services.hasBiometricKey();
    m_deletionEnabled = m_services.isDeletionProtectionEnabled();
    emit changed();
}

// A switch can always be turned off while unlocked when something is stored, even if the
// feature itself became unavailable: otherwise a stale key could never be removed.
bool SettingsController::touchIDToggleEnabled() const
{
    // A running request or a locked vault disables the switch in every case.
    if (m_touchIDBusy || m_services.isLocked())
        return false;
    return m_services.isTouchIDAvailable() || m_touchIDEnabled;
}

QString SettingsController::touchIDNote() const
{
    if (!m_services.isTouchIDAvailable())
        return platformText(QStringLiteral("Touch ID is not available on this Mac."));
    if (m_services.isLocked())
        return platformText(QStringLiteral("Unlock the vault to change Touch ID settings."));
    return {};
}

void SettingsController::setTouchIDEnabled(bool on)
{
    // Setting the current state is a no-op, so echoes from the view cause no work.
    if (on == m_touchIDEnabled)
        return;
    if (on) {
        enableTouchID();
        return;
    }
    // The switch shows off right after the removal call.
    m_services.removeBiometricKey();
    m_touchIDEnabled = false;
    emit changed();
}

void SettingsController::enableTouchID()
{
    if (m_touchIDBusy)
        return;
    // Without the master key there is nothing to store; the alert explains, and changed snaps the
    // switch back.
    if (!m_services.hasMasterKey()) {
        emit alertRequested(touchIDTitle, lockedMessage);
        emit changed();
        return;
    }
    m_touchIDBusy = true;
    emit changed();
    QPointer<SettingsController> self(this);
    m_services.authenticate(AuthManager::enableReason, [self](Result<bool> answer) {
        if (!self)
            return;
        self->m_touchIDBusy = false;
        std::optional<Error> failure;
        // First failure wins: an error result, then a refusal (false), then a failure to store the
        // key; only when all pass is the switch on.
        if (!answer)
            failure = answer.error();
        else if (!*answer)
            failure = Error::withMessage(AuthError::biometricFailed, QStringLiteral("Authentication was not successful."));
        else if (auto stored = self->m_services.storeBiometricKey(); !stored)
            failure = stored.error();
        else
            self->m_touchIDEnabled = true;
        // A user cancel stays silent, but changed is always emitted so the busy state clears in
        // the view.
        if (failure && failure->as<AuthError>() != AuthError::biometricCancelled)
            emit self->alertRequested(touchIDTitle, failure->message());
        emit self->changed();
    });
}

int SettingsController::autoLockMinutes() const
{
    return m_preferences.autoLockMinutes();
}

void SettingsController::setAutoLockMinutes(int minutes)
{
    m_preferences.setAutoLockMinutes(minutes);
    emit changed();
}

bool SettingsController::lockOnScreenLock() const
{
    return m_preferences.lockOnScreenLock();
}

bool SettingsController::lockBeforeSleep() const
{
    return m_preferences.lockBeforeSleep();
}

void SettingsController::setLockOnScreenLock(bool on)
{
    m_preferences.setLockOnScreenLock(on);
    emit changed();
}

void SettingsController::setLockBeforeSleep(bool on)
{
    m_preferences.setLockBeforeSleep(on);
    emit changed();
}

bool SettingsController::deletionToggleEnabled() const
{
    if (m_deletionBusy || m_services.isLocked())
        return false;
    // Like the Touch ID switch: still enabled when unsupported but on, so it can be turned off.
    return m_services.isDeletionProtectionSupported() || m_deletionEnabled;
}

QString SettingsController::deletionStatus() const
{
    return m_deletionEnabled ? QStringLiteral("Guardian active") : QStringLiteral("Not enabled");
}

void SettingsController::setDeletionProtectionEnabled(bool on)
{
    if (on == m_deletionEnabled)
        return;
    if (on) {
        enableDeletionProtection();
        return;
    }
    m_services.disableDeletionProtection();
    // Re-read from the services rather than assumed false.
    m_deletionEnabled = m_services.isDeletionProtectionEnabled();
    emit changed();
}

void SettingsController::enableDeletionProtection()
{
    if (m_deletionBusy)
        return;
    if (!m_services.hasMasterKey()) {
        emit alertRequested(deletionTitle, lockedMessage);
        emit changed();
        return;
    }
    m_deletionBusy = true;
    emit changed();
    QPointer<SettingsController> self(this);
    m_services.enableDeletionProtection([self](Status status) {
        if (!self)
            return;
        self->m_deletionBusy = false;
        // The state is re-read on success and failure alike, since a failed enable may still leave
        // something on.
        self->m_deletionEnabled = self->m_services.isDeletionProtectionEnabled();
        if (!status)
            emit self->alertRequested(deletionTitle, status.error().message());
        emit self->changed();
    });
}

bool SettingsController::recoveryPhraseEnabled() const
{
    // Needs both the service hook and an unlocked vault.
    return static_cast<bool>(m_services.setRecoveryPhrase) && !m_services.isLocked();
}

QString SettingsController::setRecoveryPhrase(const QString& phrase, const QString& confirmation)
{
    // Returns empty both here and on success, so an empty answer alone does not prove the phrase
    // was stored.
    if (!m_services.setRecoveryPhrase)
        return {};
    if (m_services.isLocked())
        return lockedMessage;
    // size counts UTF-16 units against kMinimumPhraseLength.
    if (phrase.size() < kMinimumPhraseLength)
        return QStringLiteral("Use at least %1 characters.").arg(kMinimumPhraseLength);
    if (phrase != confirmation)
        return QStringLiteral("The two phrases do not match.");
    if (auto stored = m_services.setRecoveryPhrase(phrase); !stored)
        return stored.error().message();
    return {};
}

bool SettingsController::changePasswordEnabled() const
{
    return static_cast<bool>(m_services.changeMasterPassword) && !m_services.isLocked() && !m_passwordBusy;
}

QString SettingsController::changeMasterPassword(const QString& current, const QString& next, const QString& again)
{
    // Without the hook, or with a change already running, this quietly does nothing.
    if (!m_services.changeMasterPassword || m_passwordBusy)
        return {};
    if (m_services.isLocked())
        return lockedMessage;
    if (current.isEmpty())
        return QStringLiteral("Enter the current master password.");
    // The new password is measured with VaultManager::perceivedLength, not size().
    if (VaultManager::perceivedLength(next) < VaultManager::kMinimumPasswordLength)
        return OnboardingController::tooShortMessage;
    if (next != again)
        return OnboardingController::mismatchMessage;
    // All checks passed; from here the busy flag blocks a second start and greys the sheet.
    m_passwordBusy = true;
    m_passwordPermille.reset();
    emit changed();
    QPointer<SettingsController> self(this);
    m_services.changeMasterPassword(
        current, next, again,
        [self](qint64 done, qint64 total) {
            // A non-positive total is ignored, which avoids dividing by zero.
            if (!self || total <= 0)
                return;
            // E.g. done 3 of 8 gives 3000 / 8 = 375; the clamp keeps over-counts within 0..1000.
            self->m_passwordPermille = static_cast<int>(std::clamp<qint64>(done * 1000 / total, 0, 1000));
            emit self->passwordChangeProgressed();
        },
        [self](Result<QString> result) {
            if (!self)
                return;
            // Busy is cleared and changed emitted before the alert and finish signal, so the sheet
            // re-enables first.
            self->m_passwordBusy = false;
            self->m_passwordPermille.reset();
            emit self->changed();
            if (result)
                emit self->alertRequested(passwordChangedTitle, *result);
            else
                emit self->alertRequested(passwordNotChangedTitle, result.error().message());
            emit self->passwordChangeFinished(result.ok());
        });
    // Empty here means started; the outcome arrives through the alert and passwordChangeFinished.
    return {};
}

QString SettingsController::vaultStateText() const
{
    return m_services.isLocked() ? QStringLiteral("Locked") : QStringLiteral("Unlocked");
}

void SettingsController::lockNow()
{
    // Locks only when unlocked, but always emits changed so the state text is re-read.
    if (!m_services.isLocked())
        m_services.lock();
    emit changed();
}

QString SettingsController::appearance() const
{
    return m_preferences.appearance();
}

void SettingsController::setAppearance(const QString& appearance)
{
    m_preferences.setAppearance(appearance);
    // Announced through its own signal rather than changed.
    emit appearanceChanged(appearance);
}

QString SettingsController::defaultView() const
{
    return m_preferences.defaultView();
}

void SettingsController::setDefaultView(const QString& view)
{
    // No signal follows; the view reads defaultView when it needs it.
    m_preferences.setDefaultView(view);
}

} // namespace Quillbox
