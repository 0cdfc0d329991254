/*
 * Drives the three-step onboarding that creates the vault: steps 0, 1 and 2 show the overview, the
 * password entry and the confirmation. next() only leaves step 1 once validatePassword() accepts
 * the two entries. createVault() runs the create service on a worker thread. onCreated() then runs
 * back on the controller's thread and either records an error or wipes both passwords and hands
 * control to the app state.
 */
#include "OnboardingController.h"
#include "Quillbox/Core/common/PlatformWords.h"

#include "../AppState.h"

#include "Quillbox/Core/vault/VaultManager.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

namespace Quillbox {

const QList<OnboardingController::Line>& OnboardingController::overviewLines()
{
    // Built on first call and shared by every later caller.
    static const QList<Line> lines {
        { QStringLiteral("shield.lefthalf.filled"),
          QStringLiteral("Files are encrypted with AES-256-GCM before they touch the disk.") },
        { QStringLiteral("key.fill"),
          QStringLiteral("Your master password derives the encryption key with PBKDF2-SHA256.") },
        { QStringLiteral("eye.slash.fill"), QStringLiteral("File names and folder structure are encrypted as well.") },
        { QStringLiteral("externaldrive.fill.badge.checkmark"),
          QStringLiteral("Encrypted payloads use opaque identifiers, not filenames.") },
        { QStringLiteral("touchid"), platformText(QStringLiteral("Touch ID can unlock the vault after you enable it in Settings.")) },
        { QStringLiteral("faceid"),
          QStringLiteral("Face unlock is available in Settings \u2192 Security and in the toolbar after your vault is created.") },
        { QStringLiteral("exclamationmark.triangle"),
          QStringLiteral("There is no recovery backdoor. If you forget your password, the data is gone.") },
    };
    return lines;
}

OnboardingController::OnboardingController(AppState& state, ShellServices& services, QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_services(services)
{
}

OnboardingController::~OnboardingController()
{
    // Overwrites the password characters before the strings are released.
    m_password.fill(QChar(0));
    m_confirmPassword.fill(QChar(0));
}

bool OnboardingController::canCreate() const
{
    // The same length rule as the vault manager: user-perceived characters.
    return !m_isCreating && VaultManager::perceivedLength(m_password) >= VaultManager::kMinimumPasswordLength
        && m_password == m_confirmPassword;
}

void OnboardingController::setPassword(const QString& text)
{
    // Equal text emits nothing, so setting the same value again does not refresh the view.
    if (m_password == text)
        return;
    m_password = text;
    emit changed();
}

void OnboardingController::setConfirmPassword(const QString& text)
{
    if (m_confirmPassword == text)
        return;
    m_confirmPassword = text;
    emit changed();
}

bool OnboardingController::validatePassword()
{
    bool valid = false;
    // Length is checked first, so a short password that matches still reports tooShortMessage.
    if (VaultManager::perceivedLength(m_password) < VaultManager::kMinimumPasswordLength) {
        m_passwordError = tooShortMessage;
    } else if (m_password != m_confirmPassword) {
        m_passwordError = mismatchMessage;
    } else {
        m_passwordError.clear();
        valid = true;
    }
    emit changed();
    return valid;
}

void OnboardingController::back()
{
    // Step 0 shows no Back, so the step never goes below 0.
    if (!canGoBack() || !showsBack())
        return;
    m_createError.reset();
    --m_currentStep;
    emit changed();
}

void OnboardingController::next()
{
    // Step 2 shows no Next, so the step never passes 2.
    if (!canGoNext() || !showsNext())
        return;
    if (m_currentStep == 1 && !validatePassword())
        return;
    m_createError.reset();
    ++m_currentStep;
    emit changed();
}

void OnboardingController::createVault()
{
    // The passwords are validated again, so a call that did not go through next() still gets the
    // length and match checks. Without a create service nothing happens.
    if (m_isCreating || !validatePassword() || !m_services.createVault)
        return;
    m_isCreating = true;
    m_createError.reset();
    emit changed();

    // Key derivation runs on a worker so the window keeps painting the progress indicator.
    auto* watcher = new QFutureWatcher<Status>(this);
    // The result is handled on this controller's thread. The watcher deletes itself afterwards.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        onCreated(watcher->result());
    });
    // The service and the password are copied into the task, so the worker never reads the members
    // the main thread may still change.
    watcher->setFuture(QtConcurrent::run([create = m_services.createVault, password = m_password] {
        return create(password);
    }));
}

void OnboardingController::onCreated(const Status& result)
{
    // Cleared before either branch, so creation can be tried again after an error.
    m_isCreating = false;
    if (!result) {
        // The passwords are kept after a failure, so the same step can submit again.
        m_createError = result.error().message();
        emit changed();
        return;
    }
    m_password.fill(QChar(0));
    m_password.clear();
    m_confirmPassword.fill(QChar(0));
    m_confirmPassword.clear();
    emit changed();
    m_state.finishOnboarding();
    // Face setup is marked pending only when a face model is available; ask() treats a missing
    // service as false.
    m_state.setPendingFaceSetup(ShellServices::ask(m_services.isFaceModelAvailable));
}

} // namespace Quillbox
