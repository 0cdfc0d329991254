/*
 * Declares the enrollment dialog, which owns its FaceEnrollmentController and shows its camera
 * through the shared camera area.
 */
#pragma once

#include "Quillbox/Features/face/flows/FaceEnrollmentController.h"

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

namespace Quillbox {

class FaceCameraArea;

// The face enrollment sheet: a thin window over FaceEnrollmentController.
class FaceEnrollmentView final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FaceEnrollmentView)

public:
    // Opens the sheet (window-modal over `parent`); it deletes itself when closed.
    static FaceEnrollmentView* open(QWidget* parent, FaceFlowServices services);

    // Used directly, the caller owns the dialog and must show it, since the controller only begins
    // on the first show.
    FaceEnrollmentView(FaceFlowServices services, QWidget* parent = nullptr);
    ~FaceEnrollmentView() override;
    [[nodiscard]] FaceEnrollmentController& controller() { return *m_controller; }

    // Ignored while the controller disallows cancelling.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    // Set in the constructor and not reset; the widgets and connections all refer to it.
    std::unique_ptr<FaceEnrollmentController> m_controller;
    FaceCameraArea* m_camera = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_explanation = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_dots = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_detail = nullptr;
    QLabel* m_hint = nullptr;
    QPushButton* m_captureNow = nullptr;
    QPushButton* m_startOver = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_done = nullptr;
    // Set on the first show so begin() runs once.
    bool m_begun = false;
};

} // namespace Quillbox
