/*
 * Builds the lock screen's widgets once, wires them to a LockScreenController that it creates as a
 * Qt child, and repaints them in render each time the controller emits changed. The view keeps no
 * lock state of its own. Input goes to the controller's slots, and render reads back the password,
 * the busy flags, the error text and whether the fingerprint and face alternatives are shown.
 * render ends with syncFaceSheet, which opens the face-unlock sheet through ShellServices when the
 * controller asks for it and tells the controller when the sheet is gone.
 */
#include "LockScreenView.h"

#include "Icons.h"
#include "TextLabels.h"

#include "../screens/LockScreenController.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace Quillbox {

namespace {

// Returns a hidden, textless bar owned by `parent`; render alone decides when it shows, in place
// of the matching button's title.
QProgressBar* busyIndicator(const QString& name, QWidget* parent)
{
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(name);
    bar->setRange(0, 0); // indeterminate: moves while the work runs elsewhere
    bar->setTextVisible(false);
    // The 8-pixel cap keeps it a thin strip under its button.
    bar->setMaximumHeight(8);
    bar->hide();
    return bar;
}

} // namespace

// m_controller is built in the member initialiser, before the body runs, so the body can already
// read its subtitle and face note; as a child of this view it is deleted with it.
LockScreenView::LockScreenView(AppState& state, ShellServices& services, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
    , m_controller(new LockScreenController(state, services, this))
{
    setObjectName(QStringLiteral("lockScreen"));
    setMinimumSize(420, 520);

    auto* column = new QVBoxLayout;
    column->setSpacing(28);

    auto* header = new QVBoxLayout;
    // The label carries only the pixmap, so it gets empty text.
    QLabel* icon = plainLabel(QString(), this);
    icon->setPixmap(symbolIcon(QStringLiteral("lock.shield.fill")).pixmap(64, 64));
    icon->setAlignment(Qt::AlignCenter);
    QLabel* title = plainLabel(LockScreenController::title, this);
    title->setObjectName(QStringLiteral("lockTitle"));
    title->setAlignment(Qt::AlignCenter);
    QFont titleFont = title->font();
    // The title is 1.8 times the inherited size: a 10-point default becomes 18 points.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.8);
    titleFont.setBold(true);
    title->setFont(titleFont);
    // Kept in a member because render replaces the subtitle whenever the controller's text
    // changes.
    m_subtitle = plainLabel(m_controller->subtitle(), this);
    QLabel* subtitle = m_subtitle;
    subtitle->setObjectName(QStringLiteral("lockSubtitle"));
    subtitle->setAlignment(Qt::AlignCenter);
    subtitle->setWordWrap(true);
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    header->addWidget(icon);
    header->addWidget(title);
    header->addWidget(subtitle);
    column->addLayout(header);

    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("passwordField"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(LockScreenController::passwordPlaceholder);
    // 280 pixels, the same width as the divider below, so the field and the line under the buttons
    // line up.
    m_password->setFixedWidth(280);
    column->addWidget(m_password, 0, Qt::AlignHCenter);

    // Error texts come from the vault and the platform: plain text.
    m_error = plainLabel(QString(), this);
    m_error->setObjectName(QStringLiteral("lockErrorLabel"));
    m_error->setStyleSheet(QStringLiteral("color: #d70015;"));
    m_error->setWordWrap(true);
    m_error->setAlignment(Qt::AlignCenter);
    // The fixed width also sets the wrap width that render measures against when it sizes this
    // label's height.
    m_error->setFixedWidth(320);
    column->addWidget(m_error, 0, Qt::AlignHCenter);

    auto* unlockBox = new QVBoxLayout;
    m_unlock = new QPushButton(LockScreenController::unlockTitle, this);
    m_unlock->setObjectName(QStringLiteral("unlockButton"));
    m_unlock->setDefault(true);
    m_unlock->setFixedWidth(120);
    m_unlockProgress = busyIndicator(QStringLiteral("unlockProgress"), this);
    // Same width as the button, so swapping the title for the bar does not shift the column.
    m_unlockProgress->setFixedWidth(120);
    unlockBox->addWidget(m_unlock, 0, Qt::AlignHCenter);
    unlockBox->addWidget(m_unlockProgress, 0, Qt::AlignHCenter);
    column->addLayout(unlockBox);

    // One container for the divider, both buttons and the note, so render hides the whole
    // alternative block with one call.
    m_alternatives = new QWidget(this);
    m_alternatives->setObjectName(QStringLiteral("alternativeUnlocks"));
    auto* alternatives = new QVBoxLayout(m_alternatives);
    // Zero margins keep the block aligned with the rest of the column.
    alternatives->setContentsMargins(0, 0, 0, 0);
    m_divider = new QFrame(m_alternatives);
    m_divider->setObjectName(QStringLiteral("alternativeDivider"));
    m_divider->setFrameShape(QFrame::HLine);
    m_divider->setFixedWidth(280);
    alternatives->addWidget(m_divider, 0, Qt::AlignHCenter);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    // The two stretches around the buttons centre the row at any width.
    row->addStretch();
    auto* touchIDBox = new QVBoxLayout;
    m_touchID = new QPushButton(symbolIcon(QStringLiteral("touchid")), LockScreenController::touchIDTitle, m_alternatives);
    m_touchID->setObjectName(QStringLiteral("touchIDButton"));
    m_touchID->setFixedWidth(138);
    m_touchIDProgress = busyIndicator(QStringLiteral("touchIDProgress"), m_alternatives);
    m_touchIDProgress->setFixedWidth(138);
    touchIDBox->addWidget(m_touchID);
    touchIDBox->addWidget(m_touchIDProgress);
    row->addLayout(touchIDBox);
    // Starts without a title; render fills in the controller's face button title and tooltip.
    m_face = new QPushButton(symbolIcon(QStringLiteral("faceid")), QString(), m_alternatives);
    m_face->setObjectName(QStringLiteral("faceButton"));
    m_face->setFixedWidth(138);
    // The fingerprint box has its progress bar underneath, so it is taller; top alignment keeps
    // the two buttons on one level.
    row->addWidget(m_face, 0, Qt::AlignTop);
    row->addStretch();
    alternatives->addLayout(row);
    m_pendingNote = plainLabel(m_controller->pendingFaceSetupNote(), m_alternatives);
    m_pendingNote->setObjectName(QStringLiteral("pendingFaceSetupNote"));
    m_pendingNote->setWordWrap(true);
    m_pendingNote->setFixedWidth(320);
    m_pendingNote->setAlignment(Qt::AlignCenter);
    m_pendingNote->setForegroundRole(QPalette::PlaceholderText);
    alternatives->addWidget(m_pendingNote, 0, Qt::AlignHCenter);
    column->addWidget(m_alternatives);

    // Stretches above and below the column centre it vertically in the screen.
    auto* outer = new QVBoxLayout(this);
    outer->addStretch();
    outer->addLayout(column);
    outer->addStretch();

    // textEdited fires only for typing, not for the setText in render, so writing the controller's
    // password back never echoes into setPassword.
    connect(m_password, &QLineEdit::textEdited, m_controller, &LockScreenController::setPassword);
    connect(m_password, &QLineEdit::returnPressed, m_controller, &LockScreenController::submitPassword);
    // Return in the field and the button both submit, so either path goes through the same
    // controller check.
    connect(m_unlock, &QPushButton::clicked, m_controller, &LockScreenController::submitPassword);
    connect(m_touchID, &QPushButton::clicked, m_controller, &LockScreenController::unlockWithTouchID);
    connect(m_face, &QPushButton::clicked, m_controller, &LockScreenController::pressFaceButton);
    connect(m_controller, &LockScreenController::changed, this, &LockScreenView::render);
    // The first render runs here because the controller emits nothing until its state changes.
    render();
    m_password->setFocus();
}

LockScreenView::~LockScreenView() = default;

void LockScreenView::render()
{
    const LockScreenController& c = *m_controller;
    // setText moves the cursor to the end, so it runs only when the texts differ and leaves typing
    // undisturbed.
    if (m_password->text() != c.password())
        m_password->setText(c.password());
    m_password->setEnabled(!c.isBusy());
    m_error->setText(c.errorMessage());
    // An empty message hides the label, so no blank gap sits between the field and the button.
    m_error->setVisible(!c.errorMessage().isEmpty());
    m_unlock->setEnabled(c.canUnlock());
    // The progress indicator stands in for the title while the password is checked.
    m_unlock->setText(c.isAuthenticating() ? QString() : LockScreenController::unlockTitle);
    m_unlockProgress->setVisible(c.isAuthenticating());

    m_alternatives->setVisible(c.showsAlternativeUnlocks());
    m_touchID->setVisible(c.isTouchIDUsable());
    m_touchID->setEnabled(!c.isBusy());
    m_touchID->setText(c.isBiometricAuthenticating() ? QString() : LockScreenController::touchIDTitle);
    // Also requires the fingerprint button to be usable, so the bar never shows under a hidden
    // button.
    m_touchIDProgress->setVisible(c.isTouchIDUsable() && c.isBiometricAuthenticating());
    m_face->setVisible(c.isFaceModelAvailable());
    m_face->setEnabled(!c.isBusy());
    m_face->setText(c.faceButtonTitle());
    m_face->setToolTip(c.faceButtonToolTip());
    m_subtitle->setText(c.subtitle());
    m_pendingNote->setText(c.pendingFaceSetupNote());
    m_pendingNote->setVisible(c.showsPendingFaceSetupNote());
    // Centred labels of a fixed width get the height of one line from the layout: give
    // the wrapped text every line it needs.
    for (QLabel* label : { m_error, m_pendingNote }) {
        // A zero-height rectangle at the label's width returns the height that the wrapped text
        // needs. Three wrapped lines at 16 pixels give 48. Empty text gives 0, which the max lifts
        // to one line. The margin is added twice, once for the top and once for the bottom.
        const QRect lines = label->fontMetrics().boundingRect(QRect(0, 0, label->width(), 0),
                                                              Qt::TextWordWrap | Qt::AlignHCenter, label->text());
        label->setFixedHeight(std::max(lines.height(), label->fontMetrics().height()) + 2 * label->margin());
    }
    // Gives focus back once a check ends, for example after a wrong password; a hidden screen is
    // skipped.
    if (!c.isBusy() && !m_password->hasFocus() && isVisible())
        m_password->setFocus();
    // Runs on every render, so a face-unlock request is picked up as soon as the controller raises
    // it.
    syncFaceSheet();
}

void LockScreenView::syncFaceSheet()
{
    // m_faceSheet is a guarded pointer that turns null when the sheet is deleted, so a new request
    // after it closes opens a fresh sheet, and at most one is open at a time.
    if (!m_controller->showFaceUnlock() || m_faceSheet)
        return;
    // A screen the root window has put away opens nothing more.
    if (isHidden() && testAttribute(Qt::WA_WState_ExplicitShowHide))
        return;
    m_faceSheet = m_services.openFaceUnlock ? m_services.openFaceUnlock(this) : nullptr;
    // A service that is unset or returns no sheet ends the request at once, so render does not
    // retry it on every change.
    if (!m_faceSheet) {
        m_controller->closeFaceUnlock();
        return;
    }
    // The sheet deletes itself when it closes, also when a lock or an unlock closes it
    // with this screen.
    connect(m_faceSheet, &QObject::destroyed, m_controller, &LockScreenController::closeFaceUnlock);
}

} // namespace Quillbox
