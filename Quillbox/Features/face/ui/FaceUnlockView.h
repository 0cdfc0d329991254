#pragma once

#include "Quillbox/Features/face/flows/FaceUnlockController.h"

#include <QDialog>

class QLabel;
class QPushButton;

namespace Quillbox {

class FaceCameraArea;

// The face unlock sheet: a thin window over FaceUnlockController.
class FaceUnlockView final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FaceUnlockView)

public:
    // Opens the sheet (window-modal over `parent`) and returns it; it deletes itself when
    // closed. `onUnlocked` runs once the vault is open and the sheet has closed: the lock
    // screen waits FaceUnlockController::unlockAnnouncementDelayMs there, then calls
    // AppState::unlock().
    static FaceUnlockView* open(QWidget* parent, FaceFlowServices services, std::function<void()> onUnlocked);

    FaceUnlockView(FaceFlowServices services, QWidget* parent = nullptr);
    ~FaceUnlockView() override;
    [[nodiscard]] FaceUnlockController& controller() { return *m_controller; }

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    std::unique_ptr<FaceUnlockController> m_controller;
    FaceCameraArea* m_camera = nullptr;
    QLabel* m_verified = nullptr;
    QLabel* m_blinkNow = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_detail = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_usePassword = nullptr;
    QPushButton* m_scanAgain = nullptr;
    bool m_begun = false;
};

} // namespace Quillbox
