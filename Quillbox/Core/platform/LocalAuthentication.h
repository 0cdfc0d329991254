#pragma once

#include "FingerprintReader.h"
#include "LoginPasswordVerifier.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

template <typename T>
class QFutureWatcher;

namespace Quillbox {

class FingerprintPromptController;
class LoginPasswordPromptController;

// Shows the prompts. The application installs one that opens dialogs; without one the
// fingerprint check still runs (the reader itself is the prompt) but the login password
// cannot be asked for. Presenting must not block: the view follows the controller and
// closes itself when the controller finishes or goes away.
class AuthPromptPresenter {
public:
    virtual ~AuthPromptPresenter() = default;
    virtual void presentFingerprintPrompt(FingerprintPromptController& controller) = 0;
    virtual void presentLoginPasswordPrompt(LoginPasswordPromptController& controller) = 0;
};

// The platform pieces local authentication is made of. Long-lived; owned elsewhere.
struct LocalAuthServices {
    FingerprintReader* fingerprint = nullptr;
    LoginPasswordVerifier* loginPassword = nullptr;
    AuthPromptPresenter* presenter = nullptr;
};

// fprintd on the system bus and PAM's "login" stack, created on first use (main thread).
// The application sets `presenter` once its windows exist.
LocalAuthServices& systemLocalAuthServices();

// The fingerprint prompt: "Touch the fingerprint reader", the reason, "Cancel" and an
// optional fallback button. Up to kMaxScans scans that do not match are allowed.
class FingerprintPromptController final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FingerprintPromptController)

public:
    enum class Outcome {
        match,
        noMatch,
        cancelled, // "Cancel" or the window closed
        fallback, // the fallback button
        abandoned, // the application withdrew the prompt
        failed, // the reader failed; see message()
    };
    Q_ENUM(Outcome)

    static constexpr int kMaxScans = 3;
    static inline const QString kTouchText = QStringLiteral("Touch the fingerprint reader");
    static inline const QString kNoMatchText = QStringLiteral("Not recognized. Try again.");

    FingerprintPromptController(FingerprintReader& reader, QString reason, QString cancelTitle, QString fallbackTitle,
                                QObject* parent = nullptr);
    ~FingerprintPromptController() override;

    [[nodiscard]] const QString& reason() const { return m_reason; }
    [[nodiscard]] const QString& statusText() const { return m_statusText; }
    [[nodiscard]] const QString& cancelTitle() const { return m_cancelTitle; }
    // Empty: no fallback button.
    [[nodiscard]] const QString& fallbackTitle() const { return m_fallbackTitle; }
    [[nodiscard]] bool isFinished() const { return m_outcome.has_value(); }
    [[nodiscard]] std::optional<Outcome> outcome() const { return m_outcome; }
    [[nodiscard]] const QString& message() const { return m_message; }

    void start();
    void cancel();
    void chooseFallback();
    void abandon();

signals:
    void statusTextChanged(const QString& text);
    void finished(Quillbox::FingerprintPromptController::Outcome outcome);

private:
    void onVerifyFinished(FingerprintReader::VerifyResult result, const QString& message);
    void setStatus(const QString& text);
    void finish(Outcome outcome, QString message = {});

    FingerprintReader& m_reader;
    QString m_reason;
    QString m_cancelTitle;
    QString m_fallbackTitle;
    QString m_statusText = kTouchText;
    QString m_message;
    int m_scans = 0;
    bool m_running = false;
    std::optional<Outcome> m_outcome;
};

// The login-password prompt. submit() checks the password off the UI thread; a wrong
// password may be retyped up to kMaxAttempts times in all.
class LoginPasswordPromptController final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoginPasswordPromptController)

public:
    enum class Outcome {
        accepted,
        cancelled,
        abandoned,
        failed, // too many wrong passwords, or the check could not run; see message()
    };
    Q_ENUM(Outcome)

    static constexpr int kMaxAttempts = 3;
    static inline const QString kPromptText = QStringLiteral("Enter your login password to allow this.");
    static inline const QString kWrongPasswordText = QStringLiteral("Incorrect password. Try again.");
    static inline const QString kOkTitle = QStringLiteral("OK");

    LoginPasswordPromptController(LoginPasswordVerifier& verifier, QString reason, QString cancelTitle,
                                  QObject* parent = nullptr);
    ~LoginPasswordPromptController() override;

    [[nodiscard]] const QString& reason() const { return m_reason; }
    [[nodiscard]] const QString& cancelTitle() const { return m_cancelTitle; }
    [[nodiscard]] const QString& errorText() const { return m_errorText; }
    [[nodiscard]] bool isBusy() const { return m_busy; }
    [[nodiscard]] bool isFinished() const { return m_outcome.has_value(); }
    [[nodiscard]] std::optional<Outcome> outcome() const { return m_outcome; }
    [[nodiscard]] const QString& message() const { return m_message; }

    // Takes the password and wipes the caller's copy.
    void submit(QString& password);
    void cancel();
    void abandon();

signals:
    void busyChanged(bool busy);
    void errorTextChanged(const QString& text);
    void finished(Quillbox::LoginPasswordPromptController::Outcome outcome);

private:
    void onChecked(LoginPasswordVerifier::Outcome result);
    void finish(Outcome outcome, QString message = {});

    LoginPasswordVerifier& m_verifier;
    QString m_reason;
    QString m_cancelTitle;
    QString m_errorText;
    QString m_message;
    int m_attempts = 0;
    bool m_busy = false;
    std::optional<Outcome> m_outcome;
    std::unique_ptr<QFutureWatcher<LoginPasswordVerifier::Outcome>> m_check;
};

// Result codes of local authentication. The values are fixed, and callers map them onto
// their own results; -2, -3, -4 and -9 are cancellations.
namespace LocalAuthCode {
inline constexpr int authenticationFailed = -1;
inline constexpr int userCancel = -2;
inline constexpr int userFallback = -3;
inline constexpr int systemCancel = -4;
inline constexpr int passcodeNotSet = -5;
inline constexpr int biometryNotAvailable = -6;
inline constexpr int appCancel = -9;
} // namespace LocalAuthCode

struct LocalAuthError {
    int code = LocalAuthCode::authenticationFailed;
    QString message;
};

struct LocalAuthReply {
    bool success = false;
    std::optional<LocalAuthError> error;
};

enum class LocalAuthPolicy {
    biometrics, // the fingerprint only
    deviceOwner, // the fingerprint, or the login password
};

// One authentication request, like a fresh platform authentication context: ask whether
// a policy can be evaluated, then evaluate it once. The reply arrives on the main thread
// after the prompt closes.
class LocalAuthContext final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LocalAuthContext)

public:
    using ReplyHandler = std::function<void(const LocalAuthReply&)>;

    explicit LocalAuthContext(LocalAuthServices& services, QObject* parent = nullptr);
    ~LocalAuthContext() override;

    QString localizedCancelTitle = QStringLiteral("Cancel");
    // Empty hides the fallback button.
    QString localizedFallbackTitle;

    [[nodiscard]] bool canEvaluatePolicy(LocalAuthPolicy policy);
    void evaluatePolicy(LocalAuthPolicy policy, const QString& reason, ReplyHandler reply);
    // Withdraws a running prompt; its reply is appCancel.
    void invalidate();

private:
    [[nodiscard]] bool fingerprintUsable();
    [[nodiscard]] bool passwordUsable();
    void askFingerprint(LocalAuthPolicy policy, const QString& reason);
    void askPassword(const QString& reason);
    void reply(LocalAuthReply result);

    LocalAuthServices& m_services;
    std::optional<bool> m_fingerprintUsable;
    std::optional<bool> m_passwordUsable;
    ReplyHandler m_reply;
    QPointer<FingerprintPromptController> m_fingerprintPrompt;
    QPointer<LoginPasswordPromptController> m_passwordPrompt;
};

} // namespace Quillbox
