/*
 * Supplies the challenge's face stage factory and face view in two builds. With
 * QUILLBOX_HAVE_FACE_UI, each attempt gets a camera-backed stage wrapping a
 * DeletionFaceStageController, and the view factory wraps that controller in a
 * DeletionFaceStageView. Without it, every attempt gets an UnavailableDeletionFaceStage and no
 * view.
 */
#include "FaceStageHook.h"

#if defined(QUILLBOX_HAVE_FACE_UI)
#include "Quillbox/Features/face/flows/DeletionFaceStageController.h"
#include "Quillbox/Features/face/ui/DeletionFaceStageView.h"
#include "Quillbox/Features/face/ui/FaceCameraServices.h"
#endif

namespace Quillbox {

#if defined(QUILLBOX_HAVE_FACE_UI)

namespace {

// One attempt at face verification with the system camera. The camera opens in begin(),
// never before, and is released by end() or when the stage goes.
class CameraDeletionFaceStage final : public DeletionFaceStage {
public:
    // The generic callbacks are moved into the controller's own Callbacks in the same order:
    // verified, attempt failed, skip, use fallback.
    CameraDeletionFaceStage(int attemptNumber, Callbacks callbacks)
        : controller(attemptNumber,
                     DeletionFaceStageController::Callbacks { std::move(callbacks.onVerified), std::move(callbacks.onAttemptFailed),
                                                              std::move(callbacks.onSkip), std::move(callbacks.onUseFallback) },
                     systemFaceFlowServices())
    {
    }
    void begin() override { controller.begin(); }
    void end() override { controller.disappear(); }

    DeletionFaceStageController controller;
};

} // namespace

DeletionFaceStageFactory deletionFaceStageFactory()
{
    return [](int attemptNumber, DeletionFaceStage::Callbacks callbacks) -> std::unique_ptr<DeletionFaceStage> {
        return std::make_unique<CameraDeletionFaceStage>(attemptNumber, std::move(callbacks));
    };
}

QWidget* deletionFaceStageView(DeletionFaceStage& stage, QWidget* parent)
{
    // The dynamic_cast picks out the stages this factory made; only those have a controller to
    // show.
    if (auto* camera = dynamic_cast<CameraDeletionFaceStage*>(&stage))
        return new DeletionFaceStageView(camera->controller, parent);
    return nullptr; // the unavailable stage has nothing to show
}

#else

DeletionFaceStageFactory deletionFaceStageFactory()
{
    return [](int, DeletionFaceStage::Callbacks callbacks) -> std::unique_ptr<DeletionFaceStage> {
        return std::make_unique<UnavailableDeletionFaceStage>(std::move(callbacks));
    };
}

QWidget* deletionFaceStageView(DeletionFaceStage&, QWidget*)
{
    return nullptr;
}

#endif

} // namespace Quillbox
