#pragma once

#include "Quillbox/Core/platform/LocalAuthentication.h"

#include <functional>

class QDialog;
class QWidget;

namespace Quillbox {

// Shows the prompts as window-modal dialogs over the active window. Opening never blocks:
// the dialogs follow their controllers and close when those finish.
class AuthPromptDialogs final : public AuthPromptPresenter {
public:
    void presentFingerprintPrompt(FingerprintPromptController& controller) override;
    void presentLoginPasswordPrompt(LoginPasswordPromptController& controller) override;

    // Called with each dialog once it is shown (tests drive it from here).
    std::function<void(QDialog&)> onShown;

private:
    void show(QDialog* dialog);
};

// Installs the dialogs as the presenter of the system authentication services, for the
// key store, the authentication manager and the backup key store. Call once, on the
// main thread, after the application object exists.
AuthPromptDialogs& installAuthPromptDialogs();

} // namespace Quillbox
