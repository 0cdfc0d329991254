/*
 * Draws the deletion challenge as one window whose stacked pages follow the controller's stages:
 * password, face, Touch ID, recovery phrase, ready, working, finished and failed. The constructor
 * builds every page once and connects each control straight to a controller call. The controller's
 * changed signal then drives render, which picks the page, rebuilds the step row, swaps the face
 * widget and fills the named labels and buttons from controller state. Labels and buttons are
 * looked up by objectName, so the names set in the constructor and those read in render must
 * match. The session decides whether the window may close.
 */
#include "DeletionChallengeView.h"
#include "Quillbox/Core/common/PlatformWords.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>

namespace Quillbox {

namespace {

using Stage = DeletionChallengeController::Stage;

// Every label wraps; an empty name leaves the objectName unset, and bold copies the label's
// current font with bold turned on.
QLabel* label(const QString& text, QWidget* parent, const QString& name = {}, bool bold = false)
{
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    if (!name.isEmpty())
        l->setObjectName(name);
    if (bold) {
        QFont font = l->font();
        font.setBold(true);
        l->setFont(font);
    }
    return l;
}

// The text goes through literalButtonText so an "&" in the design text, as in "Create Backup &
// Delete", is shown instead of becoming a shortcut mark.
QPushButton* button(const QString& text, QWidget* parent, const QString& name)
{
    auto* b = new QPushButton(DeletionChallengeView::literalButtonText(text), parent);
    b->setObjectName(name);
    return b;
}

void setColour(QLabel* l, const char* colour)
{
    // Sets the colour through a one-property style sheet, which replaces any style sheet the label
    // had; the value may be a colour name or a palette reference such as "palette(text)".
    l->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
}

// What became of the hidden apps: names and paths as they are, never markup, and
// selectable so a path can be copied.
QLabel* reportLabel(QWidget* parent, const QString& name)
{
    QLabel* l = label(QString(), parent, name);
    l->setTextFormat(Qt::PlainText);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

} // namespace

// Builds the fixed layout from top to bottom: icon, headings, step row, the stacked pages, the
// cancel question, the footer note and the footer Cancel Challenge button. It then renders once,
// so the first frame already reflects the controller.
DeletionChallengeView::DeletionChallengeView(DeletionChallengeController& controller, DeletionChallengeSession& session,
                                             FaceViewFactory faceView, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_session(session)
    , m_faceView(std::move(faceView))
{
    setObjectName(QStringLiteral("deletionChallenge"));
    setWindowTitle(QStringLiteral("QELT Vault"));
    resize(640, 720);
    setMinimumSize(640, 600);
    auto* root = new QVBoxLayout(this);

    auto* icon = label(QString(), this, QStringLiteral("challengeIcon"));
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48)); // exclamationmark.shield.fill
    root->addWidget(icon, 0, Qt::AlignHCenter);
    // Centred by the labels themselves: a wrapping label given an alignment in the layout
    // is laid out too short and its lines overlap.
    for (QLabel* heading : { label(QStringLiteral("QELT Vault Deletion Challenge"), this, QStringLiteral("challengeTitle"), true),
                             label(QStringLiteral("A deletion attempt was detected. Verify your identity to continue."), this) }) {
        heading->setAlignment(Qt::AlignHCenter);
        root->addWidget(heading);
    }
    // The step row gets an empty horizontal layout here; renderSteps fills it anew on every
    // render.
    m_steps = new QWidget(this);
    m_steps->setObjectName(QStringLiteral("challengeSteps"));
    new QHBoxLayout(m_steps);
    root->addWidget(m_steps);

    // Stretch factor 1 gives the pages all the spare height of the window.
    m_pages = new QStackedWidget(this);
    root->addWidget(m_pages, 1);

    // password
    {
        // page() appends each page to m_pages in turn, and render uses the stage's numeric value
        // as the page index, so these blocks must stay in the order of the Stage values.
        QWidget* p = page(QStringLiteral("passwordPage"));
        // The static_cast holds because page() always gives the new widget a QVBoxLayout.
        auto* l = static_cast<QVBoxLayout*>(p->layout());
        l->addWidget(label(QStringLiteral("Step 1 of 3 · Vault password"), p, {}, true));
        l->addWidget(label(QStringLiteral("Enter your QELT Vault master password."), p));
        m_passwordField = new QLineEdit(p);
        m_passwordField->setObjectName(QStringLiteral("passwordField"));
        m_passwordField->setPlaceholderText(QStringLiteral("Master Password"));
        m_passwordField->setEchoMode(QLineEdit::Password);
        l->addWidget(m_passwordField);
        // The empty attempt and error labels are filled, and shown or hidden, by render through
        // their objectNames.
        l->addWidget(label(QString(), p, QStringLiteral("passwordAttempt")));
        l->addWidget(label(QString(), p, QStringLiteral("passwordError")));
        auto* verify = button(QStringLiteral("Verify Password"), p, QStringLiteral("verifyPasswordButton"));
        l->addWidget(verify);
        // textEdited fires only on user edits, not on the setText calls in render, so mirroring
        // the controller's value back into the field does not loop.
        connect(m_passwordField, &QLineEdit::textEdited, this, [this](const QString& t) { m_controller.setPassword(t); });
        connect(m_passwordField, &QLineEdit::returnPressed, this, [this] { m_controller.submitPassword(); });
        connect(verify, &QPushButton::clicked, this, [this] { m_controller.submitPassword(); });
    }
    // face
    {
        QWidget* p = page(QStringLiteral("facePage"));
        auto* l = static_cast<QVBoxLayout*>(p->layout());
        // The face page has no step heading of its own; renderFace adds the current attempt's
        // widget to m_faceHost.
        l->addWidget(label(QString(), p, QStringLiteral("faceError")));
        auto* host = new QWidget(p);
        m_faceHost = new QVBoxLayout(host);
        // Stretch 1 makes this host the growing part of the face page; the loop at the end of the
        // constructor adds no stretch to this page.
        l->addWidget(host, 1);
        l->addWidget(label(platformText(QStringLiteral("Face verification is matched on this Mac only. Photos are never stored.")), p));
    }
    // Touch ID
    {
        QWidget* p = page(QStringLiteral("touchIDPage"));
        auto* l = static_cast<QVBoxLayout*>(p->layout());
        l->addWidget(label(platformTitle(QStringLiteral("Step 3 of 3 · Touch ID")), p, {}, true));
        l->addWidget(label(platformText(QStringLiteral("Authenticate with Touch ID to authorize deletion.")), p));
        l->addWidget(label(QString(), p, QStringLiteral("touchIDAttempt")));
        l->addWidget(label(QString(), p, QStringLiteral("touchIDError")));
        auto* verify = button(platformTitle(QStringLiteral("Verify with Touch ID")), p, QStringLiteral("verifyTouchIDButton"));
        auto* link = button(QStringLiteral("Use recovery phrase"), p, QStringLiteral("usePhraseButton"));
        link->setFlat(true);
        l->addWidget(verify);
        l->addWidget(link);
        connect(verify, &QPushButton::clicked, this, [this] { m_controller.authenticateTouchID(); });
        // render shows this link only while the stage is Touch ID and Touch ID is available.
        connect(link, &QPushButton::clicked, this, [this] { m_controller.usePhraseFromTouchID(); });
    }
    // phrase
    {
        QWidget* p = page(QStringLiteral("phrasePage"));
        auto* l = static_cast<QVBoxLayout*>(p->layout());
        auto* title = label(QStringLiteral("Deletion recovery phrase"), p, {}, true);
        setColour(title, "orange");
        l->addWidget(title);
        l->addWidget(label(QStringLiteral("Verification did not succeed. Enter the deletion recovery phrase to continue."), p));
        m_phraseField = new QLineEdit(p);
        m_phraseField->setObjectName(QStringLiteral("phraseField"));
        m_phraseField->setPlaceholderText(QStringLiteral("Deletion recovery phrase"));
        // The phrase is masked the same way as the password.
        m_phraseField->setEchoMode(QLineEdit::Password);
        l->addWidget(m_phraseField);
        l->addWidget(label(QString(), p, QStringLiteral("phraseAttempt")));
        l->addWidget(label(QString(), p, QStringLiteral("phraseError")));
        auto* authorize = button(QStringLiteral("Authorize Deletion"), p, QStringLiteral("authorizeButton"));
        l->addWidget(authorize);
        connect(m_phraseField, &QLineEdit::textEdited, this, [this](const QString& t) { m_controller.setPhrase(t); });
        connect(m_phraseField, &QLineEdit::returnPressed, this, [this] { m_controller.submitPhrase(); });
        connect(authorize, &QPushButton::clicked, this, [this] { m_controller.submitPhrase(); });
    }
    // ready
    {
        QWidget* p = page(QStringLiteral("readyPage"));
        auto* l = static_cast<QVBoxLayout*>(p->layout());
        auto* title = label(QString(), p, QStringLiteral("readyTitle"), true);
        setColour(title, "green");
        l->addWidget(title);
        for (const char* text : { "A verified encrypted backup is written to Downloads.",
                                  "The backup includes a copy of QELT Vault.app and can be opened with Touch ID or your Mac password.",
                                  "QELT Vault.app is moved to the Trash. The encrypted vault in Application Support stays in place.",
                                  "The background deletion guardian is removed." })
            l->addWidget(label(platformText(QString::fromUtf8(text)), p));
        // Read once at construction, so the hidden-apps row exists only if the controller restores
        // hidden apps at the time the view is built.
        if (m_controller.restoresHiddenApps())
            l->addWidget(label(DeletionChallengeController::hiddenAppsReadyText, p, QStringLiteral("hiddenAppsReadyRow")));
        // render shows this warning only when the controller has no backup key.
        auto* warning = label(QStringLiteral("The Keychain backup key is unavailable, so this backup will have to be opened with the original vault password."),
                              p, QStringLiteral("backupKeyWarning"));
        setColour(warning, "orange");
        l->addWidget(warning);
        l->addWidget(label(QString(), p, QStringLiteral("readyError")));
        auto* remove = button(QStringLiteral("Create Backup & Delete QELT Vault"), p, QStringLiteral("deleteButton"));
        // The style sheet overrides the palette so the destructive action stands out in red.
        remove->setStyleSheet(QStringLiteral("color: white; background: #c62828;"));
        l->addWidget(remove);
        connect(remove, &QPushButton::clicked, this, [this] { m_controller.beginDeletion(); });
    }
    // working
    {
        QWidget* p = page(QStringLiteral("workingPage"));
        auto* l = static_cast<QVBoxLayout*>(p->layout());
        l->addWidget(label(QStringLiteral("Finishing authorized deletion…"), p, {}, true));
        l->addWidget(label(QString(), p, QStringLiteral("statusMessage")));
        l->addWidget(label(QStringLiteral("Do not quit QELT Vault until this finishes."), p));
    }
    // finished
    {
        QWidget* p = page(QStringLiteral("finishedPage"));
        auto* l = static_cast<QVBoxLayout*>(p->layout());
        auto* title = label(QStringLiteral("Backup complete"), p, {}, true);
        setColour(title, "green");
        l->addWidget(title);
        l->addWidget(label(QStringLiteral("QELT Vault.app was moved to the Trash. The encrypted backup is ready in Downloads."), p));
        auto* path = label(QString(), p, QStringLiteral("finishedBackupPath"));
        // The backup path can be selected with the mouse so it can be copied.
        path->setTextInteractionFlags(Qt::TextSelectableByMouse);
        l->addWidget(path);
        l->addWidget(label(platformText(QStringLiteral("To open the backup later, launch QELT Vault.app inside the backup folder and authenticate with Touch ID or your Mac password.")), p));
        l->addWidget(reportLabel(p, QStringLiteral("finishedHiddenApps")));
        // Both show-backup buttons are hidden by render while no backup folder is known.
        auto* show = button(platformTitle(QStringLiteral("Show Backup in Finder")), p, QStringLiteral("finishedShowBackup"));
        auto* finish = button(QStringLiteral("Done"), p, QStringLiteral("doneButton"));
        l->addWidget(show);
        l->addWidget(finish);
        connect(show, &QPushButton::clicked, this, [this] { m_controller.showBackup(); });
        connect(finish, &QPushButton::clicked, this, [this] { m_controller.done(); });
    }
    // failed
    {
        QWidget* p = page(QStringLiteral("failedPage"));
        auto* l = static_cast<QVBoxLayout*>(p->layout());
        auto* title = label(QStringLiteral("Deletion was not completed"), p, {}, true);
        setColour(title, "red");
        l->addWidget(title);
        auto* error = label(QString(), p, QStringLiteral("failedError"));
        setColour(error, "grey");
        l->addWidget(error);
        // render fills this with a lead-in line and the folder only when a folder is known;
        // otherwise it stays hidden.
        l->addWidget(label(QString(), p, QStringLiteral("failedBackupPath")));
        l->addWidget(reportLabel(p, QStringLiteral("failedHiddenApps")));
        auto* show = button(platformTitle(QStringLiteral("Show Backup in Finder")), p, QStringLiteral("failedShowBackup"));
        auto* closeButton = button(QStringLiteral("Close"), p, QStringLiteral("closeButton"));
        l->addWidget(show);
        l->addWidget(closeButton);
        connect(show, &QPushButton::clicked, this, [this] { m_controller.showBackup(); });
        connect(closeButton, &QPushButton::clicked, this, [this] { m_controller.close(); });
    }

    // The cancel confirmation, shown over the footer.
    m_cancelDialog = new QWidget(this);
    m_cancelDialog->setObjectName(QStringLiteral("cancelConfirmation"));
    {
        auto* l = new QVBoxLayout(m_cancelDialog);
        l->addWidget(label(QStringLiteral("Cancel deletion challenge?"), m_cancelDialog, {}, true));
        l->addWidget(label(QStringLiteral("QELT Vault will stay installed. If the app is already in the Trash, move it back to keep using it."),
                           m_cancelDialog));
        auto* keep = button(QStringLiteral("Keep Verifying"), m_cancelDialog, QStringLiteral("keepVerifyingButton"));
        auto* confirm = button(QStringLiteral("Cancel Challenge"), m_cancelDialog, QStringLiteral("confirmCancelButton"));
        l->addWidget(keep);
        l->addWidget(confirm);
        connect(keep, &QPushButton::clicked, this, [this] { m_controller.keepVerifying(); });
        connect(confirm, &QPushButton::clicked, this, [this] { m_controller.confirmCancel(); });
    }
    root->addWidget(m_cancelDialog);
    // Each page's content sits at its top; only the face page's camera takes the height.
    for (int i = 0; i < m_pages->count(); ++i) {
        // The stretch is added after all pages are built, so it always comes below each page's
        // last widget.
        if (QWidget* p = m_pages->widget(i); p->objectName() != QLatin1String("facePage"))
            static_cast<QVBoxLayout*>(p->layout())->addStretch(1);
    }
    root->addWidget(label(QStringLiteral("QELT Vault cannot prevent deletion, but it can require this challenge and keep an encrypted backup."), this));
    m_cancel = button(QStringLiteral("Cancel Challenge"), this, QStringLiteral("cancelChallengeButton"));
    root->addWidget(m_cancel, 0, Qt::AlignRight);
    // Goes through requestCancel, the same path a window close takes before the challenge has
    // ended.
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_controller.requestCancel(); });

    // Every controller change redraws the whole view, so render must work from any earlier state.
    connect(&m_controller, &DeletionChallengeController::changed, this, &DeletionChallengeView::render);
    render();
}

// Example: "Create Backup & Delete" becomes "Create Backup && Delete", which the button then shows
// with a single "&".
QString DeletionChallengeView::literalButtonText(const QString& text)
{
    // A button reads a single "&" as the mark of its shortcut letter and hides it.
    return QString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Creates a page owned by m_pages, gives it a vertical layout and appends it, so its index equals
// the number of pages created before it.
QWidget* DeletionChallengeView::page(const QString& name)
{
    auto* p = new QWidget(m_pages);
    p->setObjectName(name);
    new QVBoxLayout(p);
    m_pages->addWidget(p);
    return p;
}

// Each time the window is shown, the controller is told it appeared, and the window is raised and
// activated to bring it to the front.
void DeletionChallengeView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_controller.appear();
    raise();
    activateWindow();
}

void DeletionChallengeView::closeEvent(QCloseEvent* event)
{
    // Never while the deletion runs. Once the challenge has ended (finished, or answered
    // by Close or Cancel Challenge) the window simply closes; before that, closing it asks
    // the same question as "Cancel Challenge".
    if (m_session.isDeleting) {
        event->ignore();
        return;
    }
    if (m_session.handledExit || m_controller.stage() == Stage::finished) {
        event->accept();
        return;
    }
    // Ignoring the event keeps the window open; requestCancel lets the controller show the cancel
    // question instead.
    event->ignore();
    m_controller.requestCancel();
}

// Clears the row and builds it again on each render. There are always three steps, plus a fourth
// "Recovery phrase" when the controller shows the recovery step. Each step takes its mark and
// colour from stepResult(i): passed ✓ green, failed ✗ red, skipped ⊘ grey, current ● text colour,
// pending ○ grey.
void DeletionChallengeView::renderSteps()
{
    auto* layout = m_steps->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        // The widget and its layout item are separate objects, so both are deleted.
        delete item->widget();
        delete item;
    }
    QStringList titles = { QStringLiteral("Password"), QStringLiteral("Face"), platformTitle(QStringLiteral("Touch ID")) };
    if (m_controller.showsRecoveryStep())
        titles << QStringLiteral("Recovery phrase");
    using Result = DeletionChallengeController::StepResult;
    for (int i = 0; i < titles.size(); ++i) {
        QString mark;
        const char* colour = "grey";
        switch (m_controller.stepResult(i)) {
        case Result::passed: mark = QStringLiteral("✓ "); colour = "green"; break;
        case Result::failed: mark = QStringLiteral("✗ "); colour = "red"; break;
        case Result::skipped: mark = QStringLiteral("⊘ "); break;
        case Result::current: mark = QStringLiteral("● "); colour = "palette(text)"; break;
        case Result::pending: mark = QStringLiteral("○ "); break;
        }
        // The labels are named step0, step1 and so on by their position in the row.
        auto* step = label(mark + titles[i], m_steps, QStringLiteral("step%1").arg(i));
        setColour(step, colour);
        layout->addWidget(step);
    }
}

// Keeps one face widget per face-stage object. A stage counts only while the controller is in the
// face stage, and a new widget is made only when that object changes. Example: when the controller
// leaves the face stage, stage becomes null and differs from the shown stage, so the old widget
// goes and nothing replaces it.
void DeletionChallengeView::renderFace()
{
    DeletionFaceStage* stage = m_controller.stage() == Stage::face ? m_controller.faceStage() : nullptr;
    if (stage == m_shownStage)
        return;
    // A new attempt: its own view, the previous one goes. Later, not now: the outcome may
    // come from a click inside that very widget.
    if (m_faceWidget) {
        m_faceWidget->hide();
        m_faceHost->removeWidget(m_faceWidget);
        m_faceWidget->deleteLater();
        m_faceWidget = nullptr;
    }
    m_shownStage = stage;
    // Without a factory, or when the factory returns null for a stage with nothing to show, the
    // host stays empty.
    if (stage && m_faceView) {
        m_faceWidget = m_faceView(*stage, m_faceHost->parentWidget());
        if (m_faceWidget)
            m_faceHost->addWidget(m_faceWidget);
    }
}

// Brings every widget in line with the controller. Each value is set from the current state rather
// than changed relative to the last call, so repeated calls give the same result.
void DeletionChallengeView::render()
{
    const Stage stage = m_controller.stage();
    // The pages were added in the order of the stages.
    m_pages->setCurrentIndex(static_cast<int>(stage));
    renderSteps();
    renderFace();
    const QString error = m_controller.errorMessage().value_or(QString());
    const bool busy = m_controller.isBusy();
    // set hides any label whose text is empty, so an absent value also hides its label; a name
    // with no matching label is skipped.
    auto set = [this](const char* name, const QString& text) {
        if (auto* l = findChild<QLabel*>(QLatin1String(name))) {
            l->setText(text);
            l->setVisible(!text.isEmpty());
        }
    };
    // All five stage error labels get the same message; only the one on the visible page is seen.
    for (const char* name : { "passwordError", "faceError", "touchIDError", "phraseError", "readyError" }) {
        set(name, error);
        if (auto* l = findChild<QLabel*>(QLatin1String(name)))
            setColour(l, "red");
    }
    set("failedError", error);
    set("passwordAttempt", stage == Stage::password ? m_controller.attemptText() : QString());
    set("touchIDAttempt", stage == Stage::touchID ? m_controller.attemptText() : QString());
    set("phraseAttempt", stage == Stage::phrase ? m_controller.attemptText() : QString());
    set("readyTitle", m_controller.readyTitle());
    set("statusMessage", m_controller.statusMessage());
    // An absent backup folder becomes an empty string, which hides both path labels and both
    // show-backup buttons.
    const QString folder = m_controller.backupFolder().value_or(QString());
    set("finishedBackupPath", folder);
    set("failedBackupPath", folder.isEmpty() ? QString() : QStringLiteral("A verified backup was created at:\n") + folder);
    const QString hiddenApps = m_controller.hiddenAppsReport();
    set("finishedHiddenApps", hiddenApps);
    set("failedHiddenApps", hiddenApps);
    // These lookups are used without a null check, so each name must match a control built in the
    // constructor.
    findChild<QLabel*>(QStringLiteral("backupKeyWarning"))->setVisible(!m_controller.hasBackupKey());
    findChild<QPushButton*>(QStringLiteral("finishedShowBackup"))->setVisible(!folder.isEmpty());
    findChild<QPushButton*>(QStringLiteral("failedShowBackup"))->setVisible(!folder.isEmpty());
    findChild<QPushButton*>(QStringLiteral("usePhraseButton"))->setVisible(stage == Stage::touchID && m_controller.touchIDAvailable());

    m_passwordField->setEnabled(!busy);
    // Written back only when the texts differ, so a change made on the controller side reaches the
    // field without rewriting identical text.
    if (m_passwordField->text() != m_controller.password())
        m_passwordField->setText(m_controller.password());
    if (m_phraseField->text() != m_controller.phrase())
        m_phraseField->setText(m_controller.phrase());
    // Verify and Authorize need both an idle controller and a non-empty entry.
    findChild<QPushButton*>(QStringLiteral("verifyPasswordButton"))->setEnabled(!busy && !m_controller.password().isEmpty());
    findChild<QPushButton*>(QStringLiteral("verifyTouchIDButton"))->setEnabled(!busy);
    findChild<QPushButton*>(QStringLiteral("authorizeButton"))->setEnabled(!busy && !m_controller.phrase().isEmpty());
    findChild<QPushButton*>(QStringLiteral("deleteButton"))->setEnabled(!busy);
    // The question carries its own "Cancel Challenge": one such button at a time.
    m_cancel->setVisible(m_controller.canCancel() && !m_controller.showCancelConfirmation());
    m_cancel->setEnabled(!busy);
    m_cancelDialog->setVisible(m_controller.showCancelConfirmation());
}

} // namespace Quillbox
