/*
 * Builds the fingerprint prompt from the controller's status text, reason and button titles, and
 * keeps it in step with the controller through signals. The dialog does not own the controller. It
 * holds a guarded pointer, so a controller destroyed first leaves that pointer null rather than
 * dangling. When the controller finishes, the dialog closes as accepted, and when the controller
 * is destroyed it closes as rejected. A user's cancel goes through the controller rather than
 * closing the dialog directly.
 */
#include "FingerprintPromptDialog.h"

#include "Quillbox/Core/platform/LocalAuthentication.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace Quillbox {

FingerprintPromptDialog::FingerprintPromptDialog(FingerprintPromptController& controller, QWidget* parent)
    : QDialog(parent)
    , m_controller(&controller)
{
    setObjectName(QStringLiteral("fingerprintPrompt"));
    setWindowTitle(QStringLiteral("QELT Vault"));
    setModal(true);

    auto* icon = new QLabel(this);
    // Falls back to the generic password icon when the theme has no fingerprint icon.
    icon->setPixmap(QIcon::fromTheme(QStringLiteral("fingerprint"), QIcon::fromTheme(QStringLiteral("dialog-password"))).pixmap(48, 48));
    icon->setAlignment(Qt::AlignCenter);

    m_status = new QLabel(controller.statusText(), this);
    // Plain text, so the status text is never read as rich-text markup.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setObjectName(QStringLiteral("statusLabel"));
    m_status->setAlignment(Qt::AlignCenter);
    QFont bold = m_status->font();
    bold.setBold(true);
    m_status->setFont(bold);

    auto* reason = new QLabel(controller.reason(), this);
    reason->setTextFormat(Qt::PlainText);
    reason->setObjectName(QStringLiteral("reasonLabel"));
    reason->setAlignment(Qt::AlignCenter);
    reason->setWordWrap(true);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    if (!controller.fallbackTitle().isEmpty()) {
        auto* fallback = new QPushButton(controller.fallbackTitle(), this);
        fallback->setObjectName(QStringLiteral("fallbackButton"));
        // Not auto-default, so it does not become the button that Enter presses when it takes
        // focus.
        fallback->setAutoDefault(false);
        connect(fallback, &QPushButton::clicked, this, [this] {
            if (m_controller)
                m_controller->chooseFallback();
        });
        buttons->addWidget(fallback);
    }
    auto* cancel = new QPushButton(controller.cancelTitle(), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(cancel, &QPushButton::clicked, this, &FingerprintPromptDialog::reject);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(icon);
    layout->addWidget(m_status);
    layout->addWidget(reason);
    layout->addLayout(buttons);

    connect(&controller, &FingerprintPromptController::statusTextChanged, m_status, &QLabel::setText);
    connect(&controller, &FingerprintPromptController::finished, this, [this] { done(QDialog::Accepted); });
    connect(&controller, &QObject::destroyed, this, [this] { done(QDialog::Rejected); });
}

void FingerprintPromptDialog::reject()
{
    // Cancelling a running controller ends it, and its finish then closes the dialog. Once the
    // controller has finished or is gone, the dialog closes the usual way.
    if (m_controller && !m_controller->isFinished()) {
        m_controller->cancel(); // finishing closes the dialog
        return;
    }
    QDialog::reject();
}

} // namespace Quillbox
