#pragma once

#include "Quillbox/Core/platform/LocalAuthentication.h"

#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QStringList>

namespace Quillbox {

// Stands in for the prompt dialogs and plays the user: what it presses is set before
// the prompt opens, and it presses it from the event loop, as a person would.
class FakeAuthPromptPresenter final : public AuthPromptPresenter {
public:
    enum class FingerprintAction { wait, cancel, fallback };

    FingerprintAction fingerprintAction = FingerprintAction::wait;
    // Typed in turn, one per attempt; when they run out the prompt is cancelled.
    QStringList passwords;

    int fingerprintPrompts = 0;
    int passwordPrompts = 0;
    QString lastReason;
    QString lastCancelTitle;
    QString lastFallbackTitle;
    QPointer<FingerprintPromptController> fingerprint;
    QPointer<LoginPasswordPromptController> password;

    void presentFingerprintPrompt(FingerprintPromptController& controller) override
    {
        ++fingerprintPrompts;
        fingerprint = &controller;
        lastReason = controller.reason();
        lastCancelTitle = controller.cancelTitle();
        lastFallbackTitle = controller.fallbackTitle();
        QPointer<FingerprintPromptController> target(&controller);
        const FingerprintAction action = fingerprintAction;
        if (action == FingerprintAction::wait)
            return;
        QMetaObject::invokeMethod(&controller, [target, action] {
            if (!target)
                return;
            if (action == FingerprintAction::cancel)
                target->cancel();
            else
                target->chooseFallback();
        }, Qt::QueuedConnection);
    }

    void presentLoginPasswordPrompt(LoginPasswordPromptController& controller) override
    {
        ++passwordPrompts;
        password = &controller;
        lastReason = controller.reason();
        QPointer<LoginPasswordPromptController> target(&controller);
        QObject::connect(&controller, &LoginPasswordPromptController::errorTextChanged, &controller, [this, target] {
            typeNext(target);
        });
        QMetaObject::invokeMethod(&controller, [this, target] { typeNext(target); }, Qt::QueuedConnection);
    }

private:
    void typeNext(const QPointer<LoginPasswordPromptController>& target)
    {
        if (!target || target->isFinished())
            return;
        if (passwords.isEmpty()) {
            target->cancel();
            return;
        }
        QString next = passwords.takeFirst();
        target->submit(next);
    }
};

} // namespace Quillbox
