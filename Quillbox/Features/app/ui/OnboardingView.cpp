/*
 * Builds the onboarding screen over an OnboardingController. The screen has a header, a stack of
 * three step pages, a creation error label and a navigation row. The buttons and the Return/Enter
 * shortcuts call into the controller, and the controller's changed signal drives render, which
 * copies the step, both passwords, the errors and every button's state into the widgets. Typing in
 * the password fields goes back to the controller through textEdited, so render rewrites a field
 * only when its text differs. Focus moves to the step's main control whenever the view is shown
 * and whenever render sees the step change.
 */
#include "OnboardingView.h"

#include "Icons.h"
#include "TextLabels.h"

#include "../screens/OnboardingController.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace Quillbox {

namespace {

// Scales the label's own point size, so with the default 1.3 a 10 pt font becomes 13 pt, and makes
// it bold.
QLabel* heading(const QString& text, QWidget* parent, qreal scale = 1.3)
{
    QLabel* label = plainLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setBold(true);
    label->setFont(font);
    return label;
}

// The label shows no text, only a size by size pixmap of the named symbol, centred in the label.
QLabel* iconLabel(const QString& symbol, int size, QWidget* parent)
{
    QLabel* label = plainLabel(QString(), parent);
    label->setPixmap(symbolIcon(symbol).pixmap(size, size));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

// The controller is created with this view as its QObject parent, so it lives and dies with the
// screen.
OnboardingView::OnboardingView(AppState& state, ShellServices& services, QWidget* parent)
    : QWidget(parent)
    , m_controller(new OnboardingController(state, services, this))
{
    setObjectName(QStringLiteral("onboarding"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(48, 32, 48, 32);
    outer->setSpacing(18);
    outer->addWidget(iconLabel(QStringLiteral("lock.shield.fill"), 56, this));
    auto* title = heading(OnboardingController::title, this, 1.8);
    title->setObjectName(QStringLiteral("onboardingTitle"));
    title->setAlignment(Qt::AlignCenter);
    outer->addWidget(title);
    QLabel* subtitle = plainLabel(OnboardingController::subtitle, this);
    subtitle->setAlignment(Qt::AlignCenter);
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    outer->addWidget(subtitle);

    // The page order must match the controller's step numbers: 0 overview, 1 password, 2
    // confirmation. render uses currentStep as the stack index, and focusStep switches on the same
    // numbers.
    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("onboardingPages"));
    m_pages->addWidget(overviewPage());
    m_pages->addWidget(passwordPage());
    m_pages->addWidget(confirmationPage());
    outer->addWidget(m_pages, 1);

    // The creation error is the platform's text (a path may be in it): plain.
    m_createError = plainLabel(QString(), this);
    m_createError->setObjectName(QStringLiteral("createErrorLabel"));
    m_createError->setStyleSheet(QStringLiteral("color: #d70015;"));
    m_createError->setWordWrap(true);
    m_createError->setAlignment(Qt::AlignCenter);
    outer->addWidget(m_createError);

    auto* navigation = new QHBoxLayout;
    m_back = new QPushButton(OnboardingController::backTitle, this);
    m_back->setObjectName(QStringLiteral("backButton"));
    m_next = new QPushButton(OnboardingController::nextTitle, this);
    m_next->setObjectName(QStringLiteral("nextButton"));
    m_create = new QPushButton(OnboardingController::createTitle, this);
    m_create->setObjectName(QStringLiteral("createVaultButton"));
    m_create->setFixedWidth(120);
    m_createProgress = new QProgressBar(this);
    m_createProgress->setObjectName(QStringLiteral("createProgress"));
    // A range of 0 to 0 turns the bar into a busy indicator with no measured progress.
    m_createProgress->setRange(0, 0);
    m_createProgress->setTextVisible(false);
    m_createProgress->setFixedWidth(120);
    m_createProgress->setMaximumHeight(8);
    // Create and its progress bar share the right end of the row; render shows at most one of them
    // at a time.
    navigation->addWidget(m_back);
    navigation->addStretch();
    navigation->addWidget(m_next);
    navigation->addWidget(m_create);
    navigation->addWidget(m_createProgress);
    outer->addLayout(navigation);

    connect(m_back, &QPushButton::clicked, m_controller, &OnboardingController::back);
    connect(m_next, &QPushButton::clicked, m_controller, &OnboardingController::next);
    connect(m_create, &QPushButton::clicked, m_controller, &OnboardingController::createVault);
    // Return acts as "Next" on the overview and in the password fields (where it checks
    // the passwords like the button); the last step needs a deliberate click.
    for (const Qt::Key key : { Qt::Key_Return, Qt::Key_Enter }) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        // The keys act only while focus is inside this view, not in other windows.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        m_nextShortcuts.append(shortcut);
        // The lambda checks canGoNext again, so Return does nothing on a step where the Next
        // button is disabled.
        connect(shortcut, &QShortcut::activated, m_controller, [this] {
            if (m_controller->showsNext() && m_controller->canGoNext())
                m_controller->next();
        });
    }

    connect(m_controller, &OnboardingController::changed, this, &OnboardingView::render);
    // The first render fills the widgets from the controller's starting state before any change is
    // signalled.
    render();
}

void OnboardingView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // render moves focus only when the step changes, so each showing sets it here as well.
    focusStep();
}

void OnboardingView::focusStep()
{
    // Each step puts the cursor where the user goes next; never on "Back".
    switch (m_controller->currentStep()) {
    case 0:
        m_next->setFocus();
        break;
    case 1:
        m_password->setFocus();
        break;
    // Covers the confirmation step and any higher step number.
    default:
        m_create->setFocus();
        break;
    }
}

OnboardingView::~OnboardingView() = default;

QWidget* OnboardingView::overviewPage()
{
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("overviewPage"));
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(heading(OnboardingController::overviewTitle, page));
    auto* lines = new QGridLayout;
    lines->setHorizontalSpacing(12);
    lines->setVerticalSpacing(10);
    int row = 0;
    // Each line becomes one grid row, with the icon in column 0 and wrapping text in column 1,
    // which takes all the spare width.
    for (const OnboardingController::Line& line : OnboardingController::overviewLines()) {
        lines->addWidget(iconLabel(line.icon, 20, page), row, 0);
        QLabel* text = plainLabel(line.text, page);
        text->setWordWrap(true);
        lines->addWidget(text, row, 1);
        ++row;
    }
    lines->setColumnStretch(1, 1);
    layout->addLayout(lines);
    layout->addStretch();
    return page;
}

QWidget* OnboardingView::passwordPage()
{
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("passwordPage"));
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(heading(OnboardingController::passwordTitle, page));
    m_password = new QLineEdit(page);
    m_password->setObjectName(QStringLiteral("newPasswordField"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(OnboardingController::passwordPlaceholder);
    m_confirm = new QLineEdit(page);
    m_confirm->setObjectName(QStringLiteral("confirmPasswordField"));
    m_confirm->setEchoMode(QLineEdit::Password);
    m_confirm->setPlaceholderText(OnboardingController::confirmPlaceholder);
    m_passwordError = plainLabel(QString(), page);
    m_passwordError->setObjectName(QStringLiteral("passwordErrorLabel"));
    m_passwordError->setStyleSheet(QStringLiteral("color: #d70015;"));
    QLabel* hint = plainLabel(OnboardingController::passwordHint, page);
    hint->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(m_password);
    layout->addWidget(m_confirm);
    layout->addWidget(m_passwordError);
    layout->addWidget(hint);
    layout->addStretch();
    // textEdited fires only for the user's edits, not for setText, so render writing the fields
    // does not echo back into the controller.
    connect(m_password, &QLineEdit::textEdited, m_controller, &OnboardingController::setPassword);
    connect(m_confirm, &QLineEdit::textEdited, m_controller, &OnboardingController::setConfirmPassword);
    return page;
}

QWidget* OnboardingView::confirmationPage()
{
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("confirmationPage"));
    auto* layout = new QVBoxLayout(page);
    layout->addStretch();
    layout->addWidget(iconLabel(QStringLiteral("checkmark.shield.fill"), 48, page));
    auto* title = heading(OnboardingController::readyTitle, page);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    QLabel* text = plainLabel(OnboardingController::readyText, page);
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
    QLabel* reminder = plainLabel(OnboardingController::readyReminder, page);
    reminder->setAlignment(Qt::AlignCenter);
    reminder->setWordWrap(true);
    layout->addWidget(reminder);
    layout->addStretch();
    return page;
}

void OnboardingView::render()
{
    const OnboardingController& c = *m_controller;
    m_pages->setCurrentIndex(c.currentStep());
    // Writing the text on every render would reset the cursor and selection while the user types,
    // so only a differing value is set.
    if (m_password->text() != c.password())
        m_password->setText(c.password());
    if (m_confirm->text() != c.confirmPassword())
        m_confirm->setText(c.confirmPassword());
    m_passwordError->setText(c.passwordError());
    // An empty error hides the label so it leaves no blank line.
    m_passwordError->setVisible(!c.passwordError().isEmpty());
    // createError is optional; nullopt clears and hides the label, and any value, even empty,
    // shows it.
    m_createError->setText(c.createError().value_or(QString()));
    m_createError->setVisible(c.createError().has_value());
    m_back->setVisible(c.showsBack());
    m_back->setEnabled(c.canGoBack());
    m_next->setVisible(c.showsNext());
    m_next->setEnabled(c.canGoNext());
    // While creation runs, the Create button is swapped for the busy bar in the same spot.
    m_create->setVisible(c.showsCreate() && !c.isCreating());
    m_create->setEnabled(c.canCreate());
    m_createProgress->setVisible(c.showsCreate() && c.isCreating());
    // Next is the default button only on the overview step.
    m_next->setDefault(c.currentStep() == 0);
    // The Return/Enter shortcuts are on exactly when Next is shown.
    for (QShortcut* shortcut : m_nextShortcuts)
        shortcut->setEnabled(c.showsNext());
    // std::exchange stores the new step and returns the old one, so focus moves only on a real
    // change. For example, going from step 0 to 1 puts the cursor in the password field, while
    // renders within one step, such as one per keystroke, leave focus alone.
    if (std::exchange(m_renderedStep, c.currentStep()) != c.currentStep())
        focusStep();
}

} // namespace Quillbox
