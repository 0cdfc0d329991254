/*
 * Runs a modal password prompt on top of a LoginPasswordPromptController, which does the check and
 * owns the outcome. OK hands the typed text to the controller. The controller then answers through
 * its busyChanged, errorTextChanged and finished signals. The dialog closes itself only when the
 * controller finishes (Accepted) or is destroyed (Rejected). Cancel asks the controller to cancel
 * and then waits for its finished signal.
 */
#include "LoginPasswordDialog.h"

#include "Quillbox/Core/common/SecureBytes.h"
#include "Quillbox/Core/platform/LocalAuthentication.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace Quillbox {

LoginPasswordDialog::LoginPasswordDialog(LoginPasswordPromptController& controller, QWidget* parent)
    : QDialog(parent)
    , m_controller(&controller)
{
    setObjectName(QStringLiteral("loginPasswordPrompt"));
    setWindowTitle(QStringLiteral("QELT Vault"));
    setModal(true);

    // Plain text, so any markup in the controller's reason shows as literal characters.
    auto* reason = new QLabel(controller.reason(), this);
    reason->setTextFormat(Qt::PlainText);
    reason->setObjectName(QStringLiteral("reasonLabel"));
    reason->setWordWrap(true);
    QFont bold = reason->font();
    bold.setBold(true);
    reason->setFont(bold);

    auto* prompt = new QLabel(LoginPasswordPromptController::kPromptText, this);
    prompt->setTextFormat(Qt::PlainText);
    prompt->setWordWrap(true);

    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("passwordField"));
    m_password->setEchoMode(QLineEdit::Password);
    // No input method may see or keep the text.
    m_password->setAttribute(Qt::WA_InputMethodEnabled, false);

    // Hidden until the controller reports a non-empty error.
    m_error = new QLabel(this);
    m_error->setTextFormat(Qt::PlainText);
    m_error->setObjectName(QStringLiteral("errorLabel"));
    m_error->setWordWrap(true);
    m_error->setVisible(false);

    auto* buttons = new QDialogButtonBox(this);
    auto* cancel = buttons->addButton(controller.cancelTitle(), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    m_ok = buttons->addButton(LoginPasswordPromptController::kOkTitle, QDialogButtonBox::AcceptRole);
    m_ok->setObjectName(QStringLiteral("okButton"));
    m_ok->setDefault(true);
    // These reach the overridden accept and reject, so OK never closes the dialog directly.
    connect(buttons, &QDialogButtonBox::accepted, this, &LoginPasswordDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &LoginPasswordDialog::reject);

    // Wide enough for its texts on a few lines, and as tall as they need: a long reason or
    // error grows the dialog instead of running over its heading.
    reason->setMinimumWidth(400); // the layout's minimum sets the dialog's
    auto* layout = new QVBoxLayout(this);
    // With SetMinimumSize, the dialog is never smaller than the layout's minimum, which the reason
    // label's 400-pixel width sets.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    layout->addWidget(reason);
    layout->addWidget(prompt);
    layout->addWidget(m_password);
    layout->addWidget(m_error);
    layout->addWidget(buttons);

    connect(&controller, &LoginPasswordPromptController::busyChanged, this, &LoginPasswordDialog::setBusy);
    connect(&controller, &LoginPasswordPromptController::errorTextChanged, this, [this](const QString& text) {
        // Empty text hides the label. The focus returns to the field for another try.
        m_error->setText(text);
        m_error->setVisible(!text.isEmpty());
        adjustSize();
        m_password->setFocus();
    });
    connect(&controller, &LoginPasswordPromptController::finished, this, [this] { done(QDialog::Accepted); });
    // The pointer in m_controller is null from here on, which accept and reject both check.
    connect(&controller, &QObject::destroyed, this, [this] { done(QDialog::Rejected); });
    m_password->setFocus();
}

void LoginPasswordDialog::accept()
{
    // While a check runs, or once the controller is gone, OK and Enter do nothing.
    if (!m_controller || m_controller->isBusy())
        return;
    QString text = m_password->text();
    // The field is emptied before the check starts, so it no longer holds the password while the
    // controller works.
    m_password->clear();
    m_controller->submit(text); // wipes `text`
}

void LoginPasswordDialog::reject()
{
    m_password->clear();
    // Only a finished or destroyed controller lets the plain QDialog rejection close the dialog.
    if (m_controller && !m_controller->isFinished()) {
        m_controller->cancel(); // finishing closes the dialog
        return;
    }
    QDialog::reject();
}

void LoginPasswordDialog::setBusy(bool busy)
{
    // Cancel stays enabled, so a running check can still be cancelled.
    m_password->setEnabled(!busy);
    m_ok->setEnabled(!busy);
}

} // namespace Quillbox
