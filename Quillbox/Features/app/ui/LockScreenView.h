/*
 * Declares the lock screen widget, whose only public entry besides construction is its controller.
 * It holds ShellServices by reference, so the services object must outlive the view; the
 * controller and all the widgets are Qt children that go with it.
 */
#pragma once

#include <QPointer>
#include <QWidget>

class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace Quillbox {

class AppState;
class LockScreenController;
struct ShellServices;

// Renders a LockScreenController: header, password field, error text, "Unlock" and the
// row of fingerprint and face buttons.
class LockScreenView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LockScreenView)

public:
    LockScreenView(AppState& state, ShellServices& services, QWidget* parent = nullptr);
    ~LockScreenView() override;

    [[nodiscard]] LockScreenController& controller() { return *m_controller; }

private:
    void render();
    void syncFaceSheet();

    ShellServices& m_services;
    LockScreenController* m_controller = nullptr;
    // Guarded pointer: it becomes null when the sheet deletes itself, and syncFaceSheet relies on
    // that before it opens another.
    QPointer<QWidget> m_faceSheet;
    QLineEdit* m_password = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_unlock = nullptr;
    QProgressBar* m_unlockProgress = nullptr;
    QFrame* m_divider = nullptr;
    QWidget* m_alternatives = nullptr;
    QPushButton* m_touchID = nullptr;
    QProgressBar* m_touchIDProgress = nullptr;
    QPushButton* m_face = nullptr;
    QLabel* m_pendingNote = nullptr;
    QLabel* m_subtitle = nullptr;
};

} // namespace Quillbox
