/*
 * Runs local user authentication on top of a fingerprint reader and a login-password verifier.
 * LocalAuthContext takes an evaluatePolicy call and picks a fingerprint or password prompt from
 * what LocalAuthServices offers. It hands that prompt controller to the presenter and turns the
 * controller's finished outcome into a single LocalAuthReply. FingerprintPromptController drives
 * the reader's startVerify and stopVerify and counts scans, while LoginPasswordPromptController
 * runs each check in the thread pool and counts attempts. Each public controller action returns
 * early once an outcome is set. systemLocalAuthServices supplies the process-wide default
 * services.
 */
#include "LocalAuthentication.h"

#include "FprintdFingerprintReader.h"
#include "PamLoginPasswordVerifier.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

namespace Quillbox {

LocalAuthServices& systemLocalAuthServices()
{
    // Function-local statics are created on the first call and shared by every caller; presenter
    // starts out null.
    static PamLoginPasswordVerifier loginPassword;
    static LocalAuthServices services { nullptr, &loginPassword, nullptr };
    // The lambda runs only on the first call, so only one reader is ever created.
    static const bool created = [] {
        // The reader's bus connection must go while Qt's D-Bus machinery still exists: it
        // belongs to the application object, not to the static destructors.
        auto* reader = new FprintdFingerprintReader(QString(), QCoreApplication::instance());
        services.fingerprint = reader;
        // When the application object deletes the reader, this clears the pointer, so later users
        // see no fingerprint service instead of a deleted object.
        QObject::connect(reader, &QObject::destroyed, reader, [] { services.fingerprint = nullptr; });
        return true;
    }();
    (void)created;
    return services;
}

// --- Fingerprint prompt -------------------------------------------------------------

FingerprintPromptController::FingerprintPromptController(FingerprintReader& reader, QString reason, QString cancelTitle,
                                                         QString fallbackTitle, QObject* parent)
    : QObject(parent)
    , m_reader(reader)
    , m_reason(std::move(reason))
    , m_cancelTitle(std::move(cancelTitle))
    , m_fallbackTitle(std::move(fallbackTitle))
{
    // Hints that arrive while no verification is running are dropped.
    connect(&m_reader, &FingerprintReader::retryRequested, this, [this](const QString& hint) {
        if (m_running)
            setStatus(hint);
    });
    connect(&m_reader, &FingerprintReader::verifyFinished, this, &FingerprintPromptController::onVerifyFinished);
}

FingerprintPromptController::~FingerprintPromptController()
{
    // Stops the reader only if a verification was started and has not finished.
    if (m_running)
        m_reader.stopVerify();
}

// A prompt that is finished or already running cannot be started again.
void FingerprintPromptController::start()
{
    if (m_running || isFinished())
        return;
    m_running = true;
    m_reader.startVerify();
}

void FingerprintPromptController::cancel()
{
    // Also works before start(); the reader is told to stop either way.
    if (isFinished())
        return;
    m_reader.stopVerify();
    finish(Outcome::cancelled);
}

void FingerprintPromptController::chooseFallback()
{
    // Without a fallback title there is no button, so the request is ignored.
    if (isFinished() || m_fallbackTitle.isEmpty())
        return;
    m_reader.stopVerify();
    finish(Outcome::fallback);
}

void FingerprintPromptController::abandon()
{
    if (isFinished())
        return;
    m_reader.stopVerify();
    finish(Outcome::abandoned);
}

void FingerprintPromptController::onVerifyFinished(FingerprintReader::VerifyResult result, const QString& message)
{
    // m_running is false after finish, so a result that arrives after cancel or abandon is
    // ignored.
    if (!m_running)
        return;
    switch (result) {
    case FingerprintReader::VerifyResult::match:
        finish(Outcome::match);
        return;
    case FingerprintReader::VerifyResult::noMatch:
        // With kMaxScans 3, the first two mismatches bring m_scans to 1 and 2, show the retry text
        // and scan again. The third brings it to 3 and ends the prompt with noMatch.
        if (++m_scans < kMaxScans) {
            setStatus(kNoMatchText);
            m_reader.startVerify();
        } else {
            finish(Outcome::noMatch);
        }
        return;
    case FingerprintReader::VerifyResult::failed:
        finish(Outcome::failed, message);
        return;
    }
}

void FingerprintPromptController::setStatus(const QString& text)
{
    // Setting the same text again emits nothing.
    if (text == m_statusText)
        return;
    m_statusText = text;
    emit statusTextChanged(m_statusText);
}

void FingerprintPromptController::finish(Outcome outcome, QString message)
{
    // State is set before emitting, so handlers of finished, which may query or delete the
    // controller, already see it as finished.
    m_running = false;
    m_message = std::move(message);
    m_outcome = outcome;
    emit finished(outcome);
}

// --- Login-password prompt ----------------------------------------------------------

LoginPasswordPromptController::LoginPasswordPromptController(LoginPasswordVerifier& verifier, QString reason,
                                                             QString cancelTitle, QObject* parent)
    : QObject(parent)
    , m_verifier(verifier)
    , m_reason(std::move(reason))
    , m_cancelTitle(std::move(cancelTitle))
{
}

// A check still running finishes in the thread pool; its answer goes nowhere.
LoginPasswordPromptController::~LoginPasswordPromptController() = default;

void LoginPasswordPromptController::submit(QString& password)
{
    // The caller's copy is wiped before any check, so even an ignored submission leaves no
    // password in it. An empty password is ignored.
    SecureBytes bytes = SecureBytes::fromUtf8(password);
    secureWipe(password);
    if (m_busy || isFinished() || bytes.isEmpty())
        return;
    m_busy = true;
    emit busyChanged(true);
    // Each submission gets a new watcher, which replaces the previous one.
    m_check = std::make_unique<QFutureWatcher<LoginPasswordVerifier::Outcome>>();
    connect(m_check.get(), &QFutureWatcherBase::finished, this, [this] {
        const auto result = m_check->result();
        onChecked(result);
    });
    // The task captures only the verifier pointer and the moved secret, never `this`. The result
    // comes back through the watcher's finished signal on this object's thread.
    LoginPasswordVerifier* verifier = &m_verifier;
    m_check->setFuture(QtConcurrent::run([verifier, secret = std::move(bytes)] { return verifier->verify(secret); }));
}

void LoginPasswordPromptController::cancel()
{
    if (isFinished())
        return;
    finish(Outcome::cancelled);
}

void LoginPasswordPromptController::abandon()
{
    if (isFinished())
        return;
    finish(Outcome::abandoned);
}

void LoginPasswordPromptController::onChecked(LoginPasswordVerifier::Outcome result)
{
    // Busy ends before the outcome is handled, so a view can re-enable input for a retry.
    m_busy = false;
    emit busyChanged(false);
    switch (result) {
    case LoginPasswordVerifier::Outcome::accepted:
        finish(Outcome::accepted);
        return;
    case LoginPasswordVerifier::Outcome::rejected:
        // With kMaxAttempts 3, the third rejected password finishes with failed. The first two set
        // the error text and leave the prompt open for another submit.
        if (++m_attempts >= kMaxAttempts) {
            finish(Outcome::failed, QStringLiteral("Incorrect password."));
            return;
        }
        m_errorText = kWrongPasswordText;
        emit errorTextChanged(m_errorText);
        return;
    // An unavailable check ends the prompt at once and is not counted as an attempt.
    case LoginPasswordVerifier::Outcome::unavailable:
        finish(Outcome::failed, QStringLiteral("The login password could not be checked."));
        return;
    }
}

void LoginPasswordPromptController::finish(Outcome outcome, QString message)
{
    // finish can be reached from the watcher's own finished signal through onChecked, so the
    // watcher is disconnected and deleted later rather than immediately. After cancel or abandon,
    // a late result reaches nothing.
    if (m_check) {
        m_check->disconnect(this);
        m_check.release()->deleteLater();
    }
    // Cancelling during a check also clears busy.
    if (m_busy) {
        m_busy = false;
        emit busyChanged(false);
    }
    m_message = std::move(message);
    m_outcome = outcome;
    emit finished(outcome);
}

// --- Authentication context ---------------------------------------------------------

LocalAuthContext::LocalAuthContext(LocalAuthServices& services, QObject* parent)
    : QObject(parent)
    , m_services(services)
{
}

LocalAuthContext::~LocalAuthContext()
{
    // Clearing the handler first means that abandoning the prompts below calls no reply while the
    // context is being destroyed.
    m_reply = nullptr;
    invalidate();
}

bool LocalAuthContext::fingerprintUsable()
{
    // The answer is cached, so the reader is asked only once per context.
    if (!m_fingerprintUsable)
        m_fingerprintUsable = m_services.fingerprint != nullptr && m_services.fingerprint->isAvailable();
    return *m_fingerprintUsable;
}

bool LocalAuthContext::passwordUsable()
{
    // Without a presenter there is nowhere to type the password.
    if (!m_passwordUsable)
        m_passwordUsable = m_services.loginPassword != nullptr && m_services.presenter != nullptr
            && m_services.loginPassword->isAvailable();
    return *m_passwordUsable;
}

// The biometrics policy needs the fingerprint; deviceOwner accepts either the fingerprint or the
// password.
bool LocalAuthContext::canEvaluatePolicy(LocalAuthPolicy policy)
{
    if (policy == LocalAuthPolicy::biometrics)
        return fingerprintUsable();
    return fingerprintUsable() || passwordUsable();
}

void LocalAuthContext::evaluatePolicy(LocalAuthPolicy policy, const QString& reason, ReplyHandler handler)
{
    // This guard covers only an evaluation still waiting for its reply, because reply() clears
    // m_reply. The second caller gets authenticationFailed, and the first evaluation carries on.
    if (m_reply) {
        // One evaluation per context.
        handler(LocalAuthReply { false, LocalAuthError { LocalAuthCode::authenticationFailed,
                                            QStringLiteral("Authentication is already in progress.") } });
        return;
    }
    m_reply = std::move(handler);
    if (policy == LocalAuthPolicy::biometrics) {
        // Only the reader's presence is checked here; isAvailable is not asked.
        if (m_services.fingerprint == nullptr) {
            reply({ false, LocalAuthError { LocalAuthCode::biometryNotAvailable, QStringLiteral("Biometry is not available.") } });
            return;
        }
        askFingerprint(policy, reason);
        return;
    }
    // deviceOwner prefers the fingerprint and uses the password only when no fingerprint is
    // usable. With neither available, it replies passcodeNotSet.
    if (fingerprintUsable()) {
        askFingerprint(policy, reason);
    } else if (passwordUsable()) {
        askPassword(reason);
    } else {
        reply({ false, LocalAuthError { LocalAuthCode::passcodeNotSet,
                           QStringLiteral("Neither a fingerprint nor the login password can be checked.") } });
    }
}

void LocalAuthContext::askFingerprint(LocalAuthPolicy policy, const QString& reason)
{
    // For biometrics, the fallback button gets localizedFallbackTitle, and choosing it replies
    // userFallback. For deviceOwner, the button appears only when the password can be asked for,
    // and choosing it opens the password prompt. An empty localizedFallbackTitle hides the button
    // in both cases.
    const bool deviceOwner = policy == LocalAuthPolicy::deviceOwner;
    const bool canFallBack = deviceOwner && passwordUsable();
    const QString fallbackTitle = (!deviceOwner || canFallBack) ? localizedFallbackTitle : QString();
    auto* prompt = new FingerprintPromptController(*m_services.fingerprint, reason, localizedCancelTitle, fallbackTitle, this);
    m_fingerprintPrompt = prompt;
    connect(prompt, &FingerprintPromptController::finished, this, [this, prompt, deviceOwner, canFallBack, reason](FingerprintPromptController::Outcome outcome) {
        // Deleted later because the controller is still emitting finished.
        prompt->deleteLater();
        using Outcome = FingerprintPromptController::Outcome;
        switch (outcome) {
        case Outcome::match:
            reply({ true, std::nullopt });
            return;
        case Outcome::cancelled:
            reply({ false, LocalAuthError { LocalAuthCode::userCancel, QStringLiteral("Canceled by user.") } });
            return;
        case Outcome::abandoned:
            reply({ false, LocalAuthError { LocalAuthCode::appCancel, QStringLiteral("Canceled by the application.") } });
            return;
        case Outcome::noMatch:
        case Outcome::fallback:
        case Outcome::failed:
            break;
        }
        // The device-owner check goes on with the login password, as the platform does
        // when the fingerprint does not work out.
        if (canFallBack) {
            // m_reply is still set, so the password prompt's outcome becomes the reply.
            askPassword(reason);
            return;
        }
        // Without a fallback: a biometrics mismatch replies failure with no error, a deviceOwner
        // mismatch replies authenticationFailed, and a reader failure carries the controller's
        // message.
        if (outcome == Outcome::noMatch) {
            if (deviceOwner)
                reply({ false, LocalAuthError { LocalAuthCode::authenticationFailed, QStringLiteral("The fingerprint was not recognized.") } });
            else
                reply({ false, std::nullopt });
        } else if (outcome == Outcome::fallback) {
            reply({ false, LocalAuthError { LocalAuthCode::userFallback, QStringLiteral("Fallback authentication mechanism selected.") } });
        } else {
            reply({ false, LocalAuthError { LocalAuthCode::authenticationFailed, prompt->message() } });
        }
    });
    if (m_services.presenter != nullptr)
        m_services.presenter->presentFingerprintPrompt(*prompt);
    prompt->start();
}

void LocalAuthContext::askPassword(const QString& reason)
{
    // Reached only when passwordUsable() is true, either directly or through canFallBack.
    auto* prompt = new LoginPasswordPromptController(*m_services.loginPassword, reason, localizedCancelTitle, this);
    m_passwordPrompt = prompt;
    connect(prompt, &LoginPasswordPromptController::finished, this, [this, prompt](LoginPasswordPromptController::Outcome outcome) {
        prompt->deleteLater();
        using Outcome = LoginPasswordPromptController::Outcome;
        switch (outcome) {
        case Outcome::accepted:
            reply({ true, std::nullopt });
            return;
        case Outcome::cancelled:
            reply({ false, LocalAuthError { LocalAuthCode::userCancel, QStringLiteral("Canceled by user.") } });
            return;
        case Outcome::abandoned:
            reply({ false, LocalAuthError { LocalAuthCode::appCancel, QStringLiteral("Canceled by the application.") } });
            return;
        case Outcome::failed:
            reply({ false, LocalAuthError { LocalAuthCode::authenticationFailed, prompt->message() } });
            return;
        }
    });
    // passwordUsable() made sure there is a presenter.
    m_services.presenter->presentLoginPasswordPrompt(*prompt);
}

// Each live prompt ends as abandoned, and its finished handler replies appCancel. A prompt that is
// already deleted leaves its QPointer null and is skipped.
void LocalAuthContext::invalidate()
{
    if (m_fingerprintPrompt)
        m_fingerprintPrompt->abandon();
    if (m_passwordPrompt)
        m_passwordPrompt->abandon();
}

void LocalAuthContext::reply(LocalAuthReply result)
{
    // The handler is taken out and the member cleared before the call. This lets a handler start a
    // new evaluation on this context, and any further reply() call does nothing. A moved-from
    // std::function has no guaranteed state, hence the explicit nullptr.
    ReplyHandler handler = std::move(m_reply);
    m_reply = nullptr;
    if (handler)
        handler(result);
}

} // namespace Quillbox
