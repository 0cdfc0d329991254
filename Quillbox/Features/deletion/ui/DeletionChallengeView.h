/*
 * Declares the challenge window. It keeps references to the controller and session it is given, so
 * both must outlive the window, and it takes an optional factory for the face widget.
 */
#pragma once

#include "Quillbox/Features/deletion/DeletionChallengeController.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace Quillbox {

// Renders the challenge controller; every control has an objectName for tests.
class DeletionChallengeView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DeletionChallengeView)

public:
    using FaceViewFactory = std::function<QWidget*(DeletionFaceStage&, QWidget*)>;

    DeletionChallengeView(DeletionChallengeController& controller, DeletionChallengeSession& session,
                          FaceViewFactory faceView = {}, QWidget* parent = nullptr);

    // A design text as a button shows it, every "&" literal rather than a shortcut mark.
    [[nodiscard]] static QString literalButtonText(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void render();
    void renderSteps();
    void renderFace();
    QWidget* page(const QString& name);

    DeletionChallengeController& m_controller;
    DeletionChallengeSession& m_session;
    // Called with the current face stage and the face host's parent widget; it may return null, in
    // which case nothing is shown.
    FaceViewFactory m_faceView;
    QStackedWidget* m_pages = nullptr;
    QWidget* m_steps = nullptr;
    QLabel* m_error = nullptr;
    QLineEdit* m_passwordField = nullptr;
    QLineEdit* m_phraseField = nullptr;
    QPushButton* m_cancel = nullptr;
    QVBoxLayout* m_faceHost = nullptr;
    // A QPointer becomes null if the widget is destroyed by someone else.
    QPointer<QWidget> m_faceWidget;
    // Compared only by address, to tell a new attempt from the one already shown; it is never
    // dereferenced.
    DeletionFaceStage* m_shownStage = nullptr;
    QWidget* m_cancelDialog = nullptr;
};

} // namespace Quillbox
