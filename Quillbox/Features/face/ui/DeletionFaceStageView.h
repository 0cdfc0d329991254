#pragma once

#include "Quillbox/Features/face/flows/DeletionFaceStageController.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace Quillbox {

class FaceCameraArea;

// The face stage of the deletion challenge, as a panel the challenge screen puts in its
// own layout: a thin widget over DeletionFaceStageController.
//
// Two ways to use it:
// - The host owns the stage (it creates a DeletionFaceStageController per attempt with its
//   callbacks and calls begin() itself): `new DeletionFaceStageView(stage, parent)`.
// - The panel owns it: `DeletionFaceStageView::create(...)` makes the stage and begins it
//   when the panel is first shown.
// Either way, when the panel is deleted the stage disappears: the camera is released and no
// outcome follows. The host leaves the stage (deletes the panel) on any callback.
class DeletionFaceStageView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DeletionFaceStageView)

public:
    [[nodiscard]] static DeletionFaceStageView* create(int attemptNumber, DeletionFaceStageController::Callbacks callbacks,
                                                       FaceFlowServices services, QWidget* parent = nullptr);

    explicit DeletionFaceStageView(DeletionFaceStageController& stage, QWidget* parent = nullptr);
    ~DeletionFaceStageView() override;

    // Absent once a host-owned stage has been destroyed.
    [[nodiscard]] DeletionFaceStageController* stage() const { return m_stage; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    DeletionFaceStageView(std::unique_ptr<DeletionFaceStageController> owned, QWidget* parent);
    void build();
    void refresh();

    std::unique_ptr<DeletionFaceStageController> m_owned;
    QPointer<DeletionFaceStageController> m_stage;
    bool m_beginsOnShow = false;
    FaceCameraArea* m_camera = nullptr;
    QLabel* m_blinkNow = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_touchId = nullptr;
    QPushButton* m_phrase = nullptr;
};

} // namespace Quillbox
