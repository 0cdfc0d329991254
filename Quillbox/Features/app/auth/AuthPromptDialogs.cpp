/*
 * Presents the system authentication prompts as dialogs. Each prompt builds its dialog over the
 * active window and hands it to show(), which opens it without blocking.
 */
#include "AuthPromptDialogs.h"

#include "FingerprintPromptDialog.h"
#include "LoginPasswordDialog.h"

#include <QApplication>

namespace Quillbox {

void AuthPromptDialogs::presentFingerprintPrompt(FingerprintPromptController& controller)
{
    show(new FingerprintPromptDialog(controller, QApplication::activeWindow()));
}

void AuthPromptDialogs::presentLoginPasswordPrompt(LoginPasswordPromptController& controller)
{
    show(new LoginPasswordDialog(controller, QApplication::activeWindow()));
}

void AuthPromptDialogs::show(QDialog* dialog)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // With no active window the dialog has no parent, so it blocks the whole application instead
    // of one window.
    dialog->setWindowModality(dialog->parentWidget() != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->open();
    if (onShown)
        onShown(*dialog);
}

AuthPromptDialogs& installAuthPromptDialogs()
{
    static AuthPromptDialogs dialogs;
    systemLocalAuthServices().presenter = &dialogs;
    return dialogs;
}

} // namespace Quillbox
