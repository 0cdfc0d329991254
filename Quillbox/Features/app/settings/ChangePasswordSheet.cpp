/*
 * Dialog for changing the master password: submit hands the three fields to
 * SettingsController::changeMasterPassword, which either returns a message shown inline or starts
 * the work. While it runs, render re-reads the busy flag and permille from the controller on every
 * changed or progress signal, disabling the inputs and showing the bar. On a finished success the
 * fields are cleared and the dialog accepts; on failure only the current password is cleared. The
 * fields are also cleared on cancel and on destruction.
 */
#include "ChangePasswordSheet.h"

#include "SettingsController.h"

#include "Quillbox/Core/common/SecureBytes.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace Quillbox {

namespace {

QLineEdit* passwordField(const QString& placeholder, const QString& name, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(placeholder);
    return field;
}

} // namespace

ChangePasswordSheet::ChangePasswordSheet(SettingsController& security, QWidget* parent)
    : QDialog(parent)
    , m_security(security)
{
    setObjectName(QStringLiteral("changePasswordSheet"));
    setWindowTitle(QStringLiteral("Change Master Password"));
    // Deleted after closing, so the destructor's clearFields runs each time the sheet goes away.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    auto* intro = new QLabel(QStringLiteral("Every encrypted file is sealed again with the new password. Backups made "
                                            "earlier keep opening with the password they were made with."),
                             this);
    intro->setWordWrap(true);
    intro->setMinimumWidth(420);
    layout->addWidget(intro);
    m_current = passwordField(QStringLiteral("Current Password"), QStringLiteral("currentPasswordField"), this);
    m_next = passwordField(QStringLiteral("New Password"), QStringLiteral("newPasswordField"), this);
    m_again = passwordField(QStringLiteral("Confirm New Password"), QStringLiteral("confirmPasswordField"), this);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("changePasswordError"));
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: #d70015;"));
    m_error->hide();
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("changePasswordProgress"));
    // A 0..0 range shows an indefinite bar until the first progress report gives a permille.
    m_progress->setRange(0, 0);
    m_progress->hide();
    auto* buttons = new QDialogButtonBox(this);
    m_change = buttons->addButton(QStringLiteral("Change Password"), QDialogButtonBox::AcceptRole);
    m_change->setObjectName(QStringLiteral("changePasswordButton"));
    m_change->setDefault(true);
    m_cancel = buttons->addButton(QDialogButtonBox::Cancel);
    m_cancel->setObjectName(QStringLiteral("cancelChangePasswordButton"));
    for (QWidget* w : std::initializer_list<QWidget*> { m_current, m_next, m_again, m_error, m_progress, buttons })
        layout->addWidget(w);
    connect(buttons, &QDialogButtonBox::rejected, this, &ChangePasswordSheet::reject);
    connect(buttons, &QDialogButtonBox::accepted, this, &ChangePasswordSheet::submit);
    connect(&m_security, &SettingsController::changed, this, &ChangePasswordSheet::render);
    connect(&m_security, &SettingsController::passwordChangeProgressed, this, &ChangePasswordSheet::render);
    // Success clears before accept so typed passwords do not outlive the dialog's last visible
    // moment.
    connect(&m_security, &SettingsController::passwordChangeFinished, this, [this](bool changed) {
        if (changed) {
            clearFields();
            accept();
            return;
        }
        // What was typed stays (but the current password), to be corrected; the alert says why.
        m_current->clear();
        m_current->setFocus();
        render();
    });
    render();
}

ChangePasswordSheet::~ChangePasswordSheet()
{
    clearFields();
}

void ChangePasswordSheet::reject()
{
    // The change cannot be stopped half-way; the sheet stays until it is done.
    if (m_security.passwordChangeBusy())
        return;
    clearFields();
    QDialog::reject();
}

void ChangePasswordSheet::submit()
{
    // An empty answer means the change started, or there was nothing to do; either way no inline
    // error is shown.
    const QString problem = m_security.changeMasterPassword(m_current->text(), m_next->text(), m_again->text());
    m_error->setText(problem);
    m_error->setVisible(!problem.isEmpty());
    // Resizes so a newly shown or hidden error line fits.
    adjustSize();
    render();
}

void ChangePasswordSheet::render()
{
    const bool busy = m_security.passwordChangeBusy();
    for (QWidget* w : std::initializer_list<QWidget*> { m_current, m_next, m_again, m_change, m_cancel })
        w->setEnabled(!busy);
    m_progress->setVisible(busy);
    const auto permille = m_security.passwordChangePermille();
    // No permille keeps the indefinite bar; a permille such as 250 shows a 0..1000 bar a quarter
    // full.
    m_progress->setRange(0, permille ? 1000 : 0);
    if (permille)
        m_progress->setValue(*permille);
    if (busy)
        m_error->hide();
}

void ChangePasswordSheet::clearFields()
{
    for (QLineEdit* field : { m_current, m_next, m_again }) {
        QString text = field->text();
        secureWipe(text);
        field->clear();
    }
}

} // namespace Quillbox
