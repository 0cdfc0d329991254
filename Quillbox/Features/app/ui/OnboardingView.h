/*
 * Declares the onboarding screen widget. It owns its OnboardingController and hands it out through
 * controller(). Private builders create the three step pages once, and render mirrors the
 * controller's state into the stored widgets.
 */
#pragma once

#include <QList>
#include <QWidget>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QShortcut;
class QStackedWidget;

namespace Quillbox {

class AppState;
class OnboardingController;
struct ShellServices;

// Renders an OnboardingController: header, the current step's page, the creation error
// and the navigation row.
class OnboardingView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OnboardingView)

public:
    OnboardingView(AppState& state, ShellServices& services, QWidget* parent = nullptr);
    ~OnboardingView() override;

    [[nodiscard]] OnboardingController& controller() { return *m_controller; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void focusStep();
    QWidget* overviewPage();
    QWidget* passwordPage();
    QWidget* confirmationPage();
    void render();

    OnboardingController* m_controller = nullptr;
    QStackedWidget* m_pages = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_confirm = nullptr;
    QLabel* m_passwordError = nullptr;
    QLabel* m_createError = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_next = nullptr;
    QPushButton* m_create = nullptr;
    QProgressBar* m_createProgress = nullptr;
    QList<QShortcut*> m_nextShortcuts;
    // The step shown by the last render. It starts at 0, the overview page, and render compares
    // against it to decide whether to move focus.
    int m_renderedStep = 0;
};

} // namespace Quillbox
