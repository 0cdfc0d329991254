/*
 * Runs the lock screen's unlock attempts. The password check runs on a worker thread and comes
 * back to onPasswordChecked on this object's thread. The fingerprint check goes through a service
 * callback to onTouchIDFinished. Both success paths clear the busy flag, emit changed and then
 * call AppState::unlock. Failures set errorMessage. Each busy flag stops a second attempt of its
 * own kind while one runs.
 */
#include "LockScreenController.h"

#include "Quillbox/Core/common/PlatformWords.h"

#include "../AppState.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

namespace Quillbox {

LockScreenController::LockScreenController(AppState& state, ShellServices& services, QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_services(services)
    // Asking the reader is a D-Bus round trip: once per showing of the screen is enough.
    , m_touchIDUsable(ShellServices::ask(services.isTouchIDUsable))
{
    // A fresh controller each time the screen appears: the face buttons follow the
    // enrollment as it is now (it may have changed while the vault was open).
    if (m_services.refreshFaceStatus)
        m_services.refreshFaceStatus();
    // A face-setup request made on this screen or elsewhere re-emits changed, so the note and face
    // button follow it.
    connect(&m_state, &AppState::pendingFaceSetupChanged, this, &LockScreenController::changed);
}

LockScreenController::~LockScreenController()
{
    // The typed password's characters are overwritten before the string is freed.
    m_password.fill(QChar(0));
}

bool LockScreenController::isFaceModelAvailable() const
{
    return ShellServices::ask(m_services.isFaceModelAvailable);
}

bool LockScreenController::isFaceEnrolled() const
{
    return ShellServices::ask(m_services.isFaceEnrolled);
}

bool LockScreenController::showsPendingFaceSetupNote() const
{
    return showsAlternativeUnlocks() && m_state.pendingFaceSetup() && !isFaceEnrolled();
}

void LockScreenController::setPassword(const QString& password)
{
    // Equal text returns without emitting changed.
    if (m_password == password)
        return;
    m_password = password;
    emit changed();
}

void LockScreenController::submitPassword()
{
    if (m_isAuthenticating)
        return;
    m_errorMessage.clear();
    // Lock-out is checked before every attempt, and no worker is started while it holds.
    if (ShellServices::ask(m_services.checkLockout)) {
        m_errorMessage = lockedOutMessage;
        emit changed();
        return;
    }
    // With no unlock callback, changed is still emitted so the cleared error shows.
    if (!m_services.unlockVault) {
        emit changed();
        return;
    }
    // Set before the worker starts and cleared in onPasswordChecked; submitPassword returns early
    // in between.
    m_isAuthenticating = true;
    emit changed();

    // Key derivation takes a noticeable fraction of a second: never on the UI thread.
    auto* watcher = new QFutureWatcher<Status>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        onPasswordChecked(watcher->result());
    });
    // The callback and password are captured by value, so the worker never reads members of this
    // object.
    watcher->setFuture(QtConcurrent::run([unlock = m_services.unlockVault, password = m_password] {
        return unlock(password);
    }));
}

void LockScreenController::onPasswordChecked(const Status& result)
{
    m_isAuthenticating = false;
    if (result) {
        m_password.fill(QChar(0));
        m_password.clear();
        m_errorMessage.clear();
        emit changed();
        m_state.unlock();
        return;
    }
    m_errorMessage = result.error().message();
    // Each failed check is reported through recordFailedAttempt.
    if (m_services.recordFailedAttempt)
        m_services.recordFailedAttempt();
    emit changed();
}

void LockScreenController::unlockWithTouchID()
{
    // Only the fingerprint flag is checked, so this can start while a password check runs.
    if (m_isBiometricAuthenticating || !m_services.unlockWithTouchID)
        return;
    m_errorMessage.clear();
    m_isBiometricAuthenticating = true;
    emit changed();
    m_services.unlockWithTouchID(this, [this](Status result) { onTouchIDFinished(result); });
}

void LockScreenController::onTouchIDFinished(const Status& result)
{
    m_isBiometricAuthenticating = false;
    if (result) {
        emit changed();
        m_state.unlock();
        return;
    }
    // A silent error leaves the message empty, since it was cleared when the attempt began.
    const bool silent = m_services.isSilentAuthError && m_services.isSilentAuthError(result.error());
    if (!silent)
        m_errorMessage = result.error().message();
    emit changed();
}

void LockScreenController::pressFaceButton()
{
    m_errorMessage.clear();
    // Enrolled opens the face unlock sheet; not enrolled marks face setup as pending in the
    // application state instead.
    if (isFaceEnrolled())
        m_showFaceUnlock = true;
    else
        m_state.setPendingFaceSetup(true);
    emit changed();
}

void LockScreenController::closeFaceUnlock()
{
    m_showFaceUnlock = false;
    emit changed();
}

void LockScreenController::recheckMethods()
{
    if (m_services.refreshFaceStatus)
        m_services.refreshFaceStatus();
    // The fingerprint answer is asked once in the constructor and read again only here.
    m_touchIDUsable = ShellServices::ask(m_services.isTouchIDUsable);
    emit changed();
}

QString LockScreenController::subtitle() const
{
    // The face counts only when the model is available and a face is enrolled. For example, with
    // Touch ID usable and no enrollment the subtitle is "Unlock with your password or Touch ID".
    const bool face = isFaceModelAvailable() && isFaceEnrolled();
    if (m_touchIDUsable && face)
        return platformText(QStringLiteral("Unlock with your password, Touch ID, or face"));
    if (m_touchIDUsable)
        return platformText(QStringLiteral("Unlock with your password or Touch ID"));
    if (face)
        return QStringLiteral("Unlock with your password or face");
    return QStringLiteral("Unlock with your password");
}

QString LockScreenController::pendingFaceSetupNote() const
{
    return m_touchIDUsable
        ? platformText(QStringLiteral("Unlock with your password or Touch ID, then face setup will open automatically."))
        : QStringLiteral("Unlock with your password, then face setup will open automatically.");
}

} // namespace Quillbox
