#pragma once

#include "LoginPasswordVerifier.h"

#include <QByteArray>
#include <QString>

namespace Quillbox {

// Checks the login password through PAM (pam_authenticate only; no session, no account
// changes). The conversation answers hidden prompts with the password, visible prompts
// with the user name, and never shows anything.
class PamLoginPasswordVerifier final : public LoginPasswordVerifier {
public:
    // The stack screen lockers include on most distributions.
    static inline const QString kDefaultService = QStringLiteral("login");

    // An empty user means the owner of this process.
    explicit PamLoginPasswordVerifier(QString service = kDefaultService, QString user = {});

    [[nodiscard]] bool isAvailable() override;
    [[nodiscard]] Outcome verify(const SecureBytes& password) override;

    [[nodiscard]] const QByteArray& user() const { return m_user; }

private:
    QByteArray m_service;
    QByteArray m_user;
};

} // namespace Quillbox
