#include "FaceStageHook.h"

namespace Quillbox {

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

} // namespace Quillbox
