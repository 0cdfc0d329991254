#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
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

private:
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
};

} // namespace Quillbox
