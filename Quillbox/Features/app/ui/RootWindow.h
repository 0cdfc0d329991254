#pragma once

#include "../LaunchMode.h"

#include <QMainWindow>

class QAction;
class QLabel;

namespace Quillbox {

class AppState;

// The main window: routes between onboarding, the lock screen and the vault, and holds
// the "Vault" menu. Its content follows AppState on every change.
class RootWindow final : public QMainWindow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RootWindow)

public:
    RootWindow(AppState& state, LaunchMode mode, bool runningFromBackup, QWidget* parent = nullptr);

    // Default and minimum sizes for a launch mode.
    [[nodiscard]] static QSize defaultSize(LaunchMode mode, bool runningFromBackup);
    [[nodiscard]] static QSize minimumSizeFor(LaunchMode mode, bool runningFromBackup);

private:
    void refresh();

    AppState& m_state;
    QAction* m_lockAction = nullptr;
    QLabel* m_status = nullptr;
};

} // namespace Quillbox
