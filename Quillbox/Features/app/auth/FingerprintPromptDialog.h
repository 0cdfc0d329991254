#pragma once

#include <QDialog>
#include <QPointer>

class QLabel;
class QPushButton;

namespace Quillbox {

class FingerprintPromptController;

// "Touch the fingerprint reader", the reason, "Cancel" and the optional fallback button.
// Closes itself when the controller finishes; closing it any other way cancels.
class FingerprintPromptDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FingerprintPromptDialog)

public:
    explicit FingerprintPromptDialog(FingerprintPromptController& controller, QWidget* parent = nullptr);

    void reject() override;

private:
    QPointer<FingerprintPromptController> m_controller;
    QLabel* m_status = nullptr;
};

} // namespace Quillbox
