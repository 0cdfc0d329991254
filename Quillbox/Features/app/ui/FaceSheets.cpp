/*
 * Installs the two face callbacks on ShellServices; each call opens its view over the given widget
 * with a copy of `faces` and returns what that view's open() returns.
 */
#include "FaceSheets.h"

#include "../AppState.h"

#include "Quillbox/Features/face/ui/FaceEnrollmentView.h"
#include "Quillbox/Features/face/ui/FaceUnlockView.h"

#include <QPointer>
#include <QTimer>

namespace Quillbox {

void useFaceSheets(ShellServices& services, AppState& state, FaceFlowServices faces)
{
    services.openFaceUnlock = [&state, faces](QWidget* over) -> QWidget* {
        auto onUnlocked = [state = QPointer<AppState>(&state)] {
            // The state is the timer's context, so a destroyed state drops the timer; the QPointer
            // check guards the same.
            QTimer::singleShot(FaceUnlockController::unlockAnnouncementDelayMs, state, [state] {
                if (state)
                    state->unlock();
            });
        };
        return FaceUnlockView::open(over, faces, std::move(onUnlocked));
    };
    services.openFaceEnrollment = [faces](QWidget* over) -> QWidget* { return FaceEnrollmentView::open(over, faces); };
}

} // namespace Quillbox
