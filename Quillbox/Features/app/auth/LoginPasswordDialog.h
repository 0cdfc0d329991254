#pragma once

#include <QDialog>
#include <QPointer>

class QLabel;
class QLineEdit;
class QPushButton;

namespace Quillbox {

class LoginPasswordPromptController;

// Asks for the user's login password: the reason, a hidden password field, "Cancel" and
// "OK". The check runs in the background; the dialog only waits for the controller.
class LoginPasswordDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoginPasswordDialog)

public:
    explicit LoginPasswordDialog(LoginPasswordPromptController& controller, QWidget* parent = nullptr);

    void accept() override;
    void reject() override;

private:
    void setBusy(bool busy);

    QPointer<LoginPasswordPromptController> m_controller;
    QLineEdit* m_password = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_ok = nullptr;
};

} // namespace Quillbox
