#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace Quillbox {

class SettingsController;

// "Change Master Password…": the current password and the new one twice, a progress bar
// while the vault is sealed again, and the result alert (through the controller). A sheet
// over the settings window; it closes itself once the password has changed.
class ChangePasswordSheet final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChangePasswordSheet)

public:
    ChangePasswordSheet(SettingsController& security, QWidget* parent);
    ~ChangePasswordSheet() override;

protected:
    void reject() override;

private:
    void submit();
    void render();
    void clearFields();

    SettingsController& m_security;
    QLineEdit* m_current = nullptr;
    QLineEdit* m_next = nullptr;
    QLineEdit* m_again = nullptr;
    QLabel* m_error = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_change = nullptr;
    QPushButton* m_cancel = nullptr;
};

} // namespace Quillbox
