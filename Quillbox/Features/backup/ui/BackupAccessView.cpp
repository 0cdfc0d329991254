/*
 * Builds the backup-access screen: a header, a three-step progress strip, a summary card, one page
 * per controller stage in a stacked widget, an error line and a footer. The view owns a
 * BackupAccessController as its child; buttons and the password field forward straight to
 * controller slots, and the controller's changed signal drives refresh(), which reads every piece
 * of state back from the controller and sets the current page, visibility and enabled state. The
 * delete confirmation is a window-modal box that refresh() opens or closes and that reports its
 * answer to the controller. From the first show, an event filter on the top-level window swallows
 * close requests while the controller says it cannot quit.
 */
#include "BackupAccessView.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace Quillbox {

namespace {

using Stage = BackupAccessController::Stage;

// The freedesktop icon for each symbol the screen names, with a style icon when the
// theme has none.
QIcon symbol(const QString& name)
{
    // One row of the symbol table: the name the screen uses, the freedesktop theme icon name, and
    // the style pixmap used when the theme lacks that icon.
    struct Entry {
        const char* symbol;
        const char* theme;
        QStyle::StandardPixmap fallback;
    };
    // Searched front to back by exact name, so with duplicates the first row wins; several symbols
    // may share a theme name, as the two open-lock symbols do.
    static constexpr Entry entries[] = {
        { "externaldrive.badge.shield.checkmark", "drive-harddisk", QStyle::SP_DriveHDIcon },
        { "arrow.right", "go-next", QStyle::SP_ArrowRight },
        { "lock.fill", "changes-prevent", QStyle::SP_DialogNoButton },
        { "lock.open.fill", "changes-allow", QStyle::SP_DialogYesButton },
        { "lock.open", "changes-allow", QStyle::SP_DialogYesButton },
        { "folder.fill", "folder", QStyle::SP_DirIcon },
        { "touchid", "auth-fingerprint", QStyle::SP_DialogYesButton },
        { "folder.badge.plus", "folder-new", QStyle::SP_FileDialogNewFolder },
        { "arrow.uturn.backward.circle", "edit-undo", QStyle::SP_ArrowBack },
        { "trash", "user-trash", QStyle::SP_TrashIcon },
        { "checkmark.circle.fill", "emblem-default", QStyle::SP_DialogApplyButton },
        { "trash.circle.fill", "user-trash-full", QStyle::SP_TrashIcon },
        { "xmark.octagon.fill", "dialog-error", QStyle::SP_MessageBoxCritical },
    };
    for (const Entry& entry : entries) {
        // The match is exact and case-sensitive; QLatin1String avoids building a QString for each
        // row.
        if (name == QLatin1String(entry.symbol))
            return QIcon::fromTheme(QLatin1String(entry.theme), QApplication::style()->standardIcon(entry.fallback));
    }
    // An unknown name yields a null icon: labels then show no pixmap and buttons no icon, with no
    // warning.
    return {};
}

// The icon is rendered once into a square pixmap of `size` pixels; the label belongs to `parent`.
QLabel* iconLabel(const QString& name, int size, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(symbol(name).pixmap(size, size));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Word-wrapped and centred; the object name is set only when one is given, so unnamed labels keep
// Qt's empty default.
QLabel* textLabel(const QString& text, QWidget* parent, const QString& objectName = {})
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    if (!objectName.isEmpty())
        label->setObjectName(objectName);
    return label;
}

// 1.4 times the label's point size and bold: a 10 pt default font becomes 14 pt.
QLabel* titleLabel(const QString& text, QWidget* parent, const QString& objectName)
{
    QLabel* label = textLabel(text, parent, objectName);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setBold(true);
    label->setFont(font);
    return label;
}

// 0.85 times the label's point size: a 10 pt default font becomes 8.5 pt.
QLabel* smallLabel(const QString& text, QWidget* parent, const QString& objectName = {})
{
    QLabel* label = textLabel(text, parent, objectName);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    return label;
}

// `prominent` makes the button the default one, which draws it as such; Qt gives a default button
// the Enter key only inside a dialog.
QPushButton* button(const QString& text, const QString& objectName, QWidget* parent, bool prominent = false)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(objectName);
    if (prominent)
        b->setDefault(true);
    return b;
}

// A flat button with a pointing-hand cursor, for the secondary link-like actions.
QPushButton* linkButton(const QString& text, const QString& objectName, QWidget* parent)
{
    QPushButton* b = button(text, objectName, parent);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// A range of 0 to 0 makes QProgressBar show an indeterminate busy animation with no percentage;
// 280 matches the fixed width of the main buttons.
QProgressBar* busyIndicator(QWidget* parent, const QString& objectName)
{
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(objectName);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumWidth(280);
    return bar;
}

// A page of the body: its widgets stacked and centred.
QVBoxLayout* pageLayout(QWidget* page)
{
    // The layout is installed on `page` by its constructor; top alignment keeps pages of different
    // heights starting at the same place.
    auto* layout = new QVBoxLayout(page);
    layout->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    layout->setSpacing(10);
    return layout;
}

} // namespace

// The controller is created in the initialiser list as this view's child, so it lives exactly as
// long as the view and every text below can be read from it.
BackupAccessView::BackupAccessView(BackupLocation location, BackupAccessServices services, QWidget* parent)
    : QWidget(parent)
    , m_controller(new BackupAccessController(std::move(location), std::move(services), this))
{
    setObjectName(QStringLiteral("backupAccessScreen"));
    // The content never gets smaller than the size resizeWindow() is asked for on first show.
    setMinimumSize(BackupAccessController::kWindowSize);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(28, 24, 28, 18);
    root->setSpacing(12);

    // ---- Header
    root->addWidget(iconLabel(QStringLiteral("externaldrive.badge.shield.checkmark"), 48, this));
    root->addWidget(titleLabel(BackupAccessController::title, this, QStringLiteral("backupTitle")));
    // The placeholder-text role dims the folder name under the title.
    QLabel* folder = smallLabel(m_controller->folderName(), this, QStringLiteral("backupFolderName"));
    folder->setForegroundRole(QPalette::PlaceholderText);
    root->addWidget(folder);

    // ---- Progress strip
    auto* strip = new QHBoxLayout;
    strip->addStretch();
    // Index i here is the step number refresh() compares with activeStep(), so this order must
    // match the controller's numbering of the steps.
    const QString stepTexts[3] = { BackupAccessController::stepLocked, BackupAccessController::stepAuthenticated,
                                   BackupAccessController::stepOpen };
    const QString stepIcons[3] = { QStringLiteral("lock.fill"), QStringLiteral("lock.open.fill"),
                                   QStringLiteral("folder.fill") };
    // Arrows go only before steps 1 and 2: three steps, two arrows.
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            strip->addWidget(iconLabel(QStringLiteral("arrow.right"), 14, this));
        strip->addWidget(iconLabel(stepIcons[i], 16, this));
        m_steps[i] = new QLabel(stepTexts[i], this);
        m_steps[i]->setObjectName(QStringLiteral("backupStep%1").arg(i));
        strip->addWidget(m_steps[i]);
    }
    strip->addStretch();
    root->addLayout(strip);

    // ---- Summary card (locked and password)
    m_summary = new QFrame(this);
    m_summary->setObjectName(QStringLiteral("backupSummary"));
    static_cast<QFrame*>(m_summary)->setFrameShape(QFrame::StyledPanel);
    auto* card = new QFormLayout(m_summary);
    // These values are read once, at construction; refresh() only shows or hides the card and
    // never rewrites them.
    m_createdValue = new QLabel(m_controller->createdText(), m_summary);
    m_filesValue = new QLabel(m_controller->fileCountText(), m_summary);
    m_sizeValue = new QLabel(m_controller->sizeText(), m_summary);
    m_appValue = new QLabel(m_controller->appIncludedText(), m_summary);
    m_createdValue->setObjectName(QStringLiteral("summaryCreated"));
    m_filesValue->setObjectName(QStringLiteral("summaryFiles"));
    m_sizeValue->setObjectName(QStringLiteral("summarySize"));
    m_appValue->setObjectName(QStringLiteral("summaryAppIncluded"));
    card->addRow(BackupAccessController::createdLabel, m_createdValue);
    card->addRow(BackupAccessController::filesLabel, m_filesValue);
    card->addRow(BackupAccessController::sizeLabel, m_sizeValue);
    card->addRow(BackupAccessController::appIncludedLabel, m_appValue);
    root->addWidget(m_summary, 0, Qt::AlignHCenter);

    // Stretch factor 1 gives the pages all the height the header, card and footer leave.
    m_pages = new QStackedWidget(this);
    root->addWidget(m_pages, 1);

    // ---- locked
    {
        auto* page = new QWidget(m_pages);
        page->setObjectName(QStringLiteral("lockedPage"));
        QVBoxLayout* layout = pageLayout(page);
        layout->addWidget(textLabel(BackupAccessController::lockedText, page));
        m_unlockButton = button(BackupAccessController::unlockTitle, QStringLiteral("unlockWithKeyButton"), page, true);
        m_unlockButton->setIcon(symbol(QStringLiteral("touchid")));
        m_unlockButton->setFixedWidth(280);
        layout->addWidget(m_unlockButton, 0, Qt::AlignHCenter);
        m_unlockProgress = busyIndicator(page, QStringLiteral("unlockProgress"));
        layout->addWidget(m_unlockProgress, 0, Qt::AlignHCenter);
        m_noKeyHint = smallLabel(BackupAccessController::noKeyHint, page, QStringLiteral("noKeyHint"));
        m_noKeyHint->setStyleSheet(QStringLiteral("color: #e67e00;"));
        layout->addWidget(m_noKeyHint);
        m_usePasswordButton = linkButton(BackupAccessController::usePasswordTitle, QStringLiteral("usePasswordButton"), page);
        layout->addWidget(m_usePasswordButton, 0, Qt::AlignHCenter);
        // Each page is stored at its stage's index; refresh() looks pages up by int(stage), so
        // every stage the controller can report needs its page here.
        m_stagePages[int(Stage::locked)] = page;
        // m_controller is the context object, so these connections end when the controller is
        // destroyed.
        connect(m_unlockButton, &QPushButton::clicked, m_controller, &BackupAccessController::unlockWithKey);
        connect(m_usePasswordButton, &QPushButton::clicked, m_controller, &BackupAccessController::usePasswordInstead);
    }
    // ---- password
    {
        auto* page = new QWidget(m_pages);
        page->setObjectName(QStringLiteral("passwordPage"));
        QVBoxLayout* layout = pageLayout(page);
        QLabel* caption = textLabel(BackupAccessController::passwordCaption, page);
        QFont bold = caption->font();
        bold.setBold(true);
        caption->setFont(bold);
        layout->addWidget(caption);
        layout->addWidget(textLabel(BackupAccessController::passwordText, page));
        m_passwordField = new QLineEdit(page);
        m_passwordField->setObjectName(QStringLiteral("backupPasswordField"));
        m_passwordField->setEchoMode(QLineEdit::Password);
        m_passwordField->setPlaceholderText(BackupAccessController::passwordPlaceholder);
        m_passwordField->setFixedWidth(280);
        layout->addWidget(m_passwordField, 0, Qt::AlignHCenter);
        m_unlockBackupButton = button(BackupAccessController::unlockBackupTitle, QStringLiteral("unlockBackupButton"), page, true);
        m_unlockBackupButton->setFixedWidth(280);
        layout->addWidget(m_unlockBackupButton, 0, Qt::AlignHCenter);
        m_passwordProgress = busyIndicator(page, QStringLiteral("passwordProgress"));
        layout->addWidget(m_passwordProgress, 0, Qt::AlignHCenter);
        m_backButton = linkButton(BackupAccessController::backToTouchIDTitle, QStringLiteral("backToTouchIDButton"), page);
        layout->addWidget(m_backButton, 0, Qt::AlignHCenter);
        m_stagePages[int(Stage::password)] = page;
        // textEdited fires only for user edits, not for setText(), so refresh() writing the field
        // back does not loop into setPassword().
        connect(m_passwordField, &QLineEdit::textEdited, m_controller, &BackupAccessController::setPassword);
        // Enter in the field and the button both submit the same password.
        connect(m_passwordField, &QLineEdit::returnPressed, m_controller, &BackupAccessController::submitPassword);
        connect(m_unlockBackupButton, &QPushButton::clicked, m_controller, &BackupAccessController::submitPassword);
        connect(m_backButton, &QPushButton::clicked, m_controller, &BackupAccessController::backToTouchID);
    }
    // ---- ready
    {
        auto* page = new QWidget(m_pages);
        page->setObjectName(QStringLiteral("readyPage"));
        QVBoxLayout* layout = pageLayout(page);
        layout->addWidget(iconLabel(QStringLiteral("lock.open.fill"), 40, page));
        layout->addWidget(titleLabel(BackupAccessController::readyTitle, page, QStringLiteral("readyTitle")));
        layout->addWidget(textLabel(BackupAccessController::readyText, page));
        // Pairs of symbol name and text, one icon-and-text row each.
        const std::pair<QString, QString> rows[] = {
            { QStringLiteral("folder.badge.plus"), BackupAccessController::readyRestoreRow },
            { QStringLiteral("arrow.uturn.backward.circle"), BackupAccessController::readyPreRestoreRow },
            { QStringLiteral("trash"), BackupAccessController::readyKeepRow },
        };
        for (const auto& [icon, text] : rows) {
            auto* row = new QHBoxLayout;
            // Top alignment keeps the icon level with the first line when the text wraps.
            row->addWidget(iconLabel(icon, 20, page), 0, Qt::AlignTop);
            QLabel* label = textLabel(text, page);
            label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            row->addWidget(label, 1);
            layout->addLayout(row);
        }
        m_openBackupButton = button(BackupAccessController::openBackupTitle, QStringLiteral("openBackupButton"), page, true);
        m_openBackupButton->setIcon(symbol(QStringLiteral("lock.open")));
        m_deleteBackupButton = button(BackupAccessController::deleteBackupTitle, QStringLiteral("deleteBackupButton"), page);
        m_deleteBackupButton->setStyleSheet(QStringLiteral("color: #d0302f;"));
        auto* actions = new QHBoxLayout;
        actions->addStretch();
        actions->addWidget(m_deleteBackupButton);
        actions->addWidget(m_openBackupButton);
        actions->addStretch();
        layout->addLayout(actions);
        m_stagePages[int(Stage::ready)] = page;
        connect(m_openBackupButton, &QPushButton::clicked, m_controller, &BackupAccessController::openBackup);
        connect(m_deleteBackupButton, &QPushButton::clicked, m_controller, &BackupAccessController::requestDelete);
    }
    // ---- working
    {
        auto* page = new QWidget(m_pages);
        page->setObjectName(QStringLiteral("workingPage"));
        QVBoxLayout* layout = pageLayout(page);
        // This page's indicator is always animating; only the status text under it changes, set by
        // refresh().
        layout->addWidget(busyIndicator(page, QStringLiteral("workingProgress")), 0, Qt::AlignHCenter);
        m_statusLabel = textLabel(QString(), page, QStringLiteral("statusMessage"));
        layout->addWidget(m_statusLabel);
        layout->addWidget(smallLabel(BackupAccessController::workingNote, page));
        m_stagePages[int(Stage::working)] = page;
    }
    // ---- done
    {
        auto* page = new QWidget(m_pages);
        page->setObjectName(QStringLiteral("donePage"));
        QVBoxLayout* layout = pageLayout(page);
        layout->addWidget(iconLabel(QStringLiteral("checkmark.circle.fill"), 48, page));
        layout->addWidget(titleLabel(BackupAccessController::doneTitle, page, QStringLiteral("doneTitle")));
        layout->addWidget(textLabel(BackupAccessController::doneText, page));
        QPushButton* open = button(BackupAccessController::openVaultTitle, QStringLiteral("openVaultButton"), page, true);
        layout->addWidget(open, 0, Qt::AlignHCenter);
        m_stagePages[int(Stage::done)] = page;
        connect(open, &QPushButton::clicked, m_controller, &BackupAccessController::openVault);
    }
    // ---- deleted
    {
        auto* page = new QWidget(m_pages);
        page->setObjectName(QStringLiteral("deletedPage"));
        QVBoxLayout* layout = pageLayout(page);
        layout->addWidget(iconLabel(QStringLiteral("trash.circle.fill"), 48, page));
        layout->addWidget(titleLabel(BackupAccessController::deletedTitle, page, QStringLiteral("deletedTitle")));
        layout->addWidget(textLabel(BackupAccessController::deletedText, page));
        QPushButton* quit = button(BackupAccessController::quitVaultTitle, QStringLiteral("quitVaultButton"), page, true);
        layout->addWidget(quit, 0, Qt::AlignHCenter);
        m_stagePages[int(Stage::deleted)] = page;
        // quit() returns a value that the lambda discards, so the signal can be connected with no
        // result.
        connect(quit, &QPushButton::clicked, m_controller, [this] { (void)m_controller->quit(); });
    }
    // ---- failed
    {
        auto* page = new QWidget(m_pages);
        page->setObjectName(QStringLiteral("failedPage"));
        QVBoxLayout* layout = pageLayout(page);
        layout->addWidget(iconLabel(QStringLiteral("xmark.octagon.fill"), 48, page));
        layout->addWidget(titleLabel(BackupAccessController::failedTitle, page, QStringLiteral("failedTitle")));
        QPushButton* again = button(BackupAccessController::tryAgainTitle, QStringLiteral("tryAgainButton"), page, true);
        layout->addWidget(again, 0, Qt::AlignHCenter);
        m_stagePages[int(Stage::failed)] = page;
        connect(again, &QPushButton::clicked, m_controller, &BackupAccessController::tryAgain);
    }
    // Pages are added in stage order, but refresh() selects by widget pointer, so the stack's
    // order does not matter.
    for (QWidget* page : m_stagePages)
        m_pages->addWidget(page);

    // The error, in red small type under the actions.
    m_errorLabel = smallLabel(QString(), this, QStringLiteral("backupErrorMessage"));
    m_errorLabel->setStyleSheet(QStringLiteral("color: #d0302f;"));
    root->addWidget(m_errorLabel);

    // ---- Footer
    auto* footer = new QHBoxLayout;
    QLabel* footerText = smallLabel(BackupAccessController::footerText, this);
    footerText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    footer->addWidget(footerText, 1);
    m_quitButton = button(BackupAccessController::quitTitle, QStringLiteral("backupQuitButton"), this);
    footer->addWidget(m_quitButton);
    root->addLayout(footer);
    connect(m_quitButton, &QPushButton::clicked, m_controller, [this] { (void)m_controller->quit(); });

    // Size requests from the controller reuse the same centring logic as the first show.
    connect(m_controller, &BackupAccessController::changed, this, &BackupAccessView::refresh);
    connect(m_controller, &BackupAccessController::windowSizeRequested, this, &BackupAccessView::resizeWindow);
    // Called once here so the widgets match the controller's state before the first changed
    // signal.
    refresh();
}

// Removes the close filter installed on the top-level window by the first showEvent(), when there
// was one.
BackupAccessView::~BackupAccessView()
{
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
}

// Re-reads everything from the controller on each call, so calling it repeatedly is harmless and
// no widget keeps its own state.
void BackupAccessView::refresh()
{
    const BackupAccessController& c = *m_controller;
    const Stage stage = c.stage();
    const bool busy = c.isBusy();

    // Only the step equal to activeStep() is bold and enabled; a value outside 0 to 2 leaves all
    // three plain and disabled.
    for (int i = 0; i < 3; ++i) {
        QFont font = m_steps[i]->font();
        font.setBold(c.activeStep() == i);
        m_steps[i]->setFont(font);
        m_steps[i]->setEnabled(c.activeStep() == i);
    }
    m_summary->setVisible(c.showsSummary());
    m_pages->setCurrentWidget(m_stagePages[int(stage)]);

    // In the locked stage a busy controller swaps the unlock button for the progress bar; in other
    // stages the button stays visible but disabled.
    m_unlockButton->setVisible(!(busy && stage == Stage::locked));
    m_unlockButton->setEnabled(!busy);
    m_unlockProgress->setVisible(busy && stage == Stage::locked);
    m_noKeyHint->setVisible(!c.hasStoredKey());
    m_usePasswordButton->setEnabled(!busy);

    // Written back only when it differs, because setText() moves the cursor to the end; while the
    // user types, the two already agree and the cursor stays put.
    if (m_passwordField->text() != c.password())
        m_passwordField->setText(c.password());
    m_passwordField->setEnabled(!busy);
    m_unlockBackupButton->setVisible(!(busy && stage == Stage::password));
    // Whether the password can be submitted is the controller's rule, not just a non-empty field.
    m_unlockBackupButton->setEnabled(c.canSubmitPassword());
    m_passwordProgress->setVisible(busy && stage == Stage::password);
    m_backButton->setEnabled(!busy);

    m_openBackupButton->setEnabled(c.canOpenBackup());
    m_deleteBackupButton->setEnabled(!busy);
    m_statusLabel->setText(c.statusMessage());

    // Working, done and deleted pages never show the error, even if the controller still holds
    // one.
    const bool showsError = c.errorMessage().has_value()
        && (stage == Stage::locked || stage == Stage::password || stage == Stage::ready || stage == Stage::failed);
    m_errorLabel->setText(showsError ? *c.errorMessage() : QString());
    m_errorLabel->setVisible(showsError);
    m_quitButton->setEnabled(c.canQuit());

    // At most one box at a time: it opens when the controller starts asking and none is open, and
    // closes when the controller stops asking.
    if (c.showDeleteConfirmation() && !m_deleteBox)
        showDeleteConfirmation();
    else if (!c.showDeleteConfirmation() && m_deleteBox)
        m_deleteBox->close();
    // Focus goes to the field only when it can take input: on the password page, shown, and not
    // busy.
    if (stage == Stage::password && isVisible() && !busy)
        m_passwordField->setFocus();
}

void BackupAccessView::showDeleteConfirmation()
{
    // Opened, not run: no nested event loop, and a test answers it by its buttons.
    auto* box = new QMessageBox(QMessageBox::Warning, BackupAccessController::deleteConfirmTitle,
                                BackupAccessController::deleteConfirmMessage, QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("deleteConfirmation"));
    // The box deletes itself once closed; m_deleteBox is what refresh() checks for an open box.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* remove = box->addButton(BackupAccessController::deleteConfirmButton, QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("confirmDeleteButton"));
    QPushButton* keep = box->addButton(BackupAccessController::keepBackupButton, QMessageBox::RejectRole);
    keep->setObjectName(QStringLiteral("keepBackupButton"));
    // Enter and Escape both pick keep, so deleting the backup always takes a click on the
    // destructive button.
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    m_deleteBox = box;
    // Any answer but the destructive button, including closing the box, cancels the deletion.
    connect(box, &QMessageBox::finished, m_controller, [this, box, remove] {
        if (box->clickedButton() == remove)
            m_controller->confirmDelete();
        else
            m_controller->cancelDelete();
    });
    // open() returns at once and shows the box modal to this window only.
    box->open();
}

// The setup below runs on the first show only; later shows just pass the event on.
void BackupAccessView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    // Closing the window (its close button, the Quit key) waits while the backup opens.
    m_watchedWindow = window();
    m_watchedWindow->installEventFilter(this);
    // Queued with a zero-delay timer so the resize, raise and activation happen after the show has
    // finished processing.
    QTimer::singleShot(0, this, [this] {
        resizeWindow(BackupAccessController::kWindowSize);
        window()->raise();
        window()->activateWindow();
    });
}

bool BackupAccessView::eventFilter(QObject* watched, QEvent* event)
{
    // ignore() tells Qt not to close, and returning true stops the event from reaching the window
    // at all.
    if (watched == m_watchedWindow && event->type() == QEvent::Close && !m_controller->canQuit()) {
        event->ignore();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Sizes the top-level window so this view's area is `content`, then centres it on its screen.
void BackupAccessView::resizeWindow(QSize content)
{
    QWidget* top = window();
    // The content takes the size; a main window's menu bar comes on top of it.
    const QSize extra = top == this ? QSize(0, 0) : (top->size() - size()).expandedTo(QSize(0, 0));
    top->resize(content + extra);
    // Centring uses the screen's available geometry, which excludes panels; with no screen the
    // window keeps its position.
    if (const QScreen* screen = top->screen()) {
        QRect frame = top->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        top->move(frame.topLeft());
    }
}

} // namespace Quillbox
