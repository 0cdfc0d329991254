#pragma once

#include "Quillbox/Features/deletion/DeletionFaceStage.h"

class QWidget;

namespace Quillbox {

// The plug-in point of the face stage: the challenge asks this for each attempt's stage,
// and the view asks for the widget that shows it. Built without the face screens, face
// verification counts as unavailable (the challenge moves on to Touch ID).
[[nodiscard]] DeletionFaceStageFactory deletionFaceStageFactory();
[[nodiscard]] QWidget* deletionFaceStageView(DeletionFaceStage& stage, QWidget* parent);

} // namespace Quillbox
