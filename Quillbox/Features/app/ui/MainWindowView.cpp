/*
 * Assembles the unlocked main window around a MainWindowController it creates: a toolbar, a
 * sidebar, a stack of content pages, a detail column and a notice line. render runs on each
 * changed signal. It picks the page for the selected sidebar section and asks each part to render,
 * with m_rendering guarding it against re-entry. It then schedules syncDialogs on the event loop.
 * syncDialogs matches each request the controller raises against the dialog pointer it holds,
 * opening the dialog when it is wanted and missing and closing it when it is no longer wanted. So
 * buttons change controller state, and dialogs follow that state. The platform's file panels and
 * settings are handed to the controller as callbacks.
 */
#include "MainWindowView.h"

#include "DetailView.h"
#include "FilesView.h"
#include "HiddenAppsPageView.h"
#include "Icons.h"
#include "MainWindowDialogs.h"
#include "SidebarView.h"
#include "StorageView.h"
#include "TextLabels.h"
#include "WindowWidgets.h"

#include "Quillbox/Core/store/FileManagerService.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace Quillbox {

MainWindowView::MainWindowView(AppState& state, Preferences& preferences, ShellServices& services, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
    , m_controller(new MainWindowController(state, preferences, services, this))
{
    setObjectName(QStringLiteral("mainWindow"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(buildToolbar());

    auto* columns = new QSplitter(Qt::Horizontal, this);
    columns->setObjectName(QStringLiteral("columns"));
    // Dragging a splitter handle cannot squeeze a column down to nothing.
    columns->setChildrenCollapsible(false);
    m_sidebar = new SidebarView(m_controller->sidebar(), this);
    columns->addWidget(m_sidebar);

    m_content = new QStackedWidget(columns);
    m_content->setObjectName(QStringLiteral("contentColumn"));
    // Each page takes its part of the controller by reference; the controller is a child of this
    // view, so it outlives every page.
    m_filesView = new FilesView(m_controller->files(), this);
    m_hiddenAppsView = new HiddenAppsPageView(m_controller->hiddenApps(), services, this, this);
    // During render the change is skipped, because render ends with renderDetail anyway; outside
    // render only the detail column is refreshed.
    connect(m_hiddenAppsView, &HiddenAppsPageView::detailChanged, this, [this] {
        if (!m_rendering)
            renderDetail();
    });
    m_projectsView = buildPlaceholder(QStringLiteral("projectsPlaceholder"), QStringLiteral("briefcase"),
                                      QStringLiteral("Projects"),
                                      QStringLiteral("Project workspaces are not available in this version."));
    m_tagsView = buildPlaceholder(QStringLiteral("tagsPlaceholder"), QStringLiteral("tag"), QStringLiteral("Tags"),
                                  QStringLiteral("No tags have been added to items."));
    m_storageView = new StorageView(m_controller->storage(), this);
    // Pages are chosen with setCurrentWidget, so their order in the stack carries no meaning.
    for (QWidget* page : std::initializer_list<QWidget*> { m_filesView, m_hiddenAppsView, m_projectsView, m_tagsView,
                                                           m_storageView })
        m_content->addWidget(page);
    columns->addWidget(m_content);

    m_detailView = new DetailView(m_controller->detail(), columns);
    columns->addWidget(m_detailView);
    // Only the middle column grows or shrinks with the window; the sidebar and detail column keep
    // their 210 and 280 pixels.
    columns->setStretchFactor(0, 0);
    columns->setStretchFactor(1, 1);
    columns->setStretchFactor(2, 0);
    columns->setSizes({ 210, 640, 280 });
    // Stretch 1 lets the columns take all spare height, which keeps the notice line at the bottom.
    outer->addWidget(columns, 1);
    // A short line under the columns, no alert: a copy's changes are in the vault.
    m_notice = plainLabel(QString(), this);
    m_notice->setObjectName(QStringLiteral("noticeLabel"));
    m_notice->setContentsMargins(10, 4, 10, 4);
    m_notice->setVisible(false);
    outer->addWidget(m_notice);

    // The platform's panels; tests replace them. Like every dialog of this screen they
    // belong to it and never run a modal loop of their own, so a lock can close them and
    // tear the screen down at any moment.
    m_controller->panels.pickImportFiles = [this](std::function<void(const QStringList&)> chosen) {
        openImportPanel(this, std::move(chosen));
    };
    m_controller->panels.chooseExportLocation = [this](const QString& suggestedName,
                                                       std::function<void(const QString&)> chosen) {
        openExportPanel(this, suggestedName, std::move(chosen));
    };
    m_controller->panels.openSettings = [this] {
        // With no settings service set, the command does nothing.
        if (m_services.openSettings)
            m_services.openSettings(this);
    };
    installShortcuts();

    // Connected before appear() so that any change appear makes is rendered; the explicit render
    // after it covers the case where nothing changed.
    connect(m_controller, &MainWindowController::changed, this, &MainWindowView::render);
    m_controller->appear();
    render();
    // Focus starts on the item list, so the keyboard works right after the unlock.
    m_filesView->focusItems();
}

MainWindowView::~MainWindowView()
{
    // The hidden-apps screen stays; nothing of it may reach this window's parts while
    // they are taken down.
    m_hiddenAppsView->disconnectScreen();
}

// ---- Building

QWidget* MainWindowView::buildToolbar()
{
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("toolbar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 6, 10, 6);
    // The leading stretch pushes all toolbar buttons to the right edge.
    row->addStretch();
    m_newFolder = toolButton(QStringLiteral("newFolderButton"), QStringLiteral("folder.badge.plus"),
                             QStringLiteral("New Folder"), QStringLiteral("New folder"), bar);
    m_import = toolButton(QStringLiteral("importButton"), QStringLiteral("square.and.arrow.down"),
                          QStringLiteral("Import"), QStringLiteral("Import files"), bar);
    // Starts without text or tooltip; render sets the face button's title, tooltip and style from
    // the sidebar controller.
    m_toolbarFace = toolButton(QStringLiteral("toolbarFaceButton"), QStringLiteral("faceid"), QString(), QString(), bar);
    auto* lock = toolButton(QStringLiteral("toolbarLockButton"), QStringLiteral("lock.fill"), QStringLiteral("Lock"),
                            SidebarController::lockToolTip(), bar);
    row->addWidget(m_newFolder);
    row->addWidget(m_import);
    row->addWidget(m_toolbarFace);
    row->addWidget(lock);
    // Clicks go straight to the sub-controllers; the state changes they make come back to render
    // through the controller's changed signal.
    connect(m_newFolder, &QToolButton::clicked, &m_controller->files(), &FilesViewController::beginNewFolder);
    connect(m_import, &QToolButton::clicked, &m_controller->files(), &FilesViewController::startImport);
    connect(m_toolbarFace, &QToolButton::clicked, &m_controller->sidebar(), &SidebarController::openFaceEnrollment);
    connect(lock, &QToolButton::clicked, &m_controller->sidebar(), &SidebarController::lock);
    return bar;
}

QWidget* MainWindowView::buildPlaceholder(const QString& name, const QString& icon, const QString& title,
                                          const QString& message)
{
    // A static page: nothing in render updates it after it is built.
    auto* view = new QWidget(this);
    view->setObjectName(name);
    auto* layout = new QVBoxLayout(view);
    layout->addStretch();
    QLabel* iconLabel = plainLabel(QString(), view);
    iconLabel->setPixmap(symbolIcon(icon).pixmap(48, 48));
    iconLabel->setAlignment(Qt::AlignCenter);
    auto* titleLabel = boldLabel(title, view, 1.3);
    titleLabel->setAlignment(Qt::AlignCenter);
    QLabel* messageLabel = plainLabel(message, view);
    // The message's name derives from the page's name, for example "tagsPlaceholder" becomes
    // "tagsPlaceholderMessage".
    messageLabel->setObjectName(name + QStringLiteral("Message"));
    messageLabel->setAlignment(Qt::AlignCenter);
    messageLabel->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(iconLabel);
    layout->addWidget(titleLabel);
    layout->addWidget(messageLabel);
    layout->addStretch();
    return view;
}

// ---- Rendering

void MainWindowView::render()
{
    // A render that a part triggers from inside render returns here at once; parts already drawn
    // in the outer pass are not redrawn for that change.
    if (m_rendering)
        return;
    m_rendering = true;
    const MainWindowController& c = *m_controller;
    const SidebarSection section = c.selectedSection();

    m_sidebar->render();
    const SidebarController& sidebar = m_controller->sidebar();
    m_toolbarFace->setEnabled(sidebar.isFaceModelAvailable());
    m_toolbarFace->setText(sidebar.faceToolbarTitle());
    m_toolbarFace->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_toolbarFace->setToolTip(sidebar.faceToolTip());
    // New Folder and Import appear only in All Files, while their enabled state follows the files
    // controller.
    m_newFolder->setVisible(section == SidebarSection::allFiles);
    m_newFolder->setEnabled(m_controller->files().canCreateFolder());
    m_import->setVisible(section == SidebarSection::allFiles);
    m_import->setEnabled(m_controller->files().canImport());

    switch (section) {
    // The four file sections share one FilesView, which shows the section's own items.
    case SidebarSection::allFiles:
    case SidebarSection::recent:
    case SidebarSection::favorites:
    case SidebarSection::trash:
        m_content->setCurrentWidget(m_filesView);
        break;
    case SidebarSection::hiddenApps:
        m_content->setCurrentWidget(m_hiddenAppsView);
        break;
    case SidebarSection::projects:
        m_content->setCurrentWidget(m_projectsView);
        break;
    case SidebarSection::tags:
        m_content->setCurrentWidget(m_tagsView);
        break;
    case SidebarSection::storage:
        m_content->setCurrentWidget(m_storageView);
        break;
    }

    // The files view renders only when it is the shown page, while the storage and hidden-apps
    // views render on every pass.
    if (isFilesSection(section))
        m_filesView->render();

    m_storageView->render();

    m_hiddenAppsView->render();
    renderDetail();
    m_notice->setText(c.notice());
    m_notice->setVisible(!c.notice().isEmpty());
    // The flag is cleared before appearIfShown, so a detailChanged emitted there reaches
    // renderDetail.
    m_rendering = false;
    m_hiddenAppsView->appearIfShown();
    // Dialogs open after the window reflects the state they ask about.
    QTimer::singleShot(0, this, &MainWindowView::syncDialogs);
}

void MainWindowView::renderDetail()
{
    // A hidden app's detail is built by the hidden-apps view into the detail column's body;
    // everything else is drawn by the detail view from its own controller.
    if (m_controller->detail().showsHiddenApp())
        m_detailView->showContent(m_hiddenAppsView->makeDetail(m_detailView->body()));
    else
        m_detailView->render();
}

// ---- Dialogs and sheets

QMenu* MainWindowView::contextMenuFor(const VaultObject& item, QWidget* parent)
{
    // Menus come from the files view, so they match its own item actions.
    return m_filesView->contextMenuFor(item, parent);
}

void MainWindowView::syncDialogs()
{
    // A screen the root window has put away (hidden on purpose when the vault locked)
    // opens nothing more: what was open has been closed with it.
    if (isHidden() && testAttribute(Qt::WA_WState_ExplicitShowHide))
        return;
    MainWindowController& c = *m_controller;
    FilesViewController& files = c.files();
    // Generic, so it serves every guarded dialog pointer. The dialog is hidden at once but deleted
    // later, because this may run inside one of that dialog's own signals. The pointer is cleared,
    // so the next request opens a fresh dialog.
    auto closeIfOpen = [](auto& pointer) {
        if (pointer) {
            pointer->hide();
            pointer->deleteLater();
            pointer.clear();
        }
    };

    // Each block has three cases: open when requested and missing, close when no longer requested,
    // and leave an open dialog alone while the request stands.
    if (files.showNewFolderSheet() && !m_newFolderSheet) {
        // The callbacks write the typed name, the submit and the cancel back into the files
        // controller; its next change closes the sheet through this same function.
        m_newFolderSheet = openNamePrompt(
            this, QStringLiteral("newFolderSheet"), FilesViewController::newFolderSheet, files.newFolderName(),
            [this](const QString& text) { m_controller->files().setNewFolderName(text); },
            [this] { m_controller->files().submitNewFolder(); }, [this] { m_controller->files().cancelNewFolder(); });
    } else if (!files.showNewFolderSheet()) {
        closeIfOpen(m_newFolderSheet);
    }

    if (files.renameTarget() && !m_renameSheet) {
        m_renameSheet = openNamePrompt(
            this, QStringLiteral("renameSheet"), FilesViewController::renameSheet, files.renameName(),
            [this](const QString& text) { m_controller->files().setRenameName(text); }, [this] { m_controller->files().submitRename(); },
            [this] { m_controller->files().cancelRename(); });
    } else if (!files.renameTarget()) {
        closeIfOpen(m_renameSheet);
    }

    if (files.showDeleteConfirm() && !m_deleteDialog) {
        m_deleteDialog = openMessageBox(this, QStringLiteral("deleteConfirmDialog"), FilesViewController::deleteConfirmTitle,
                                        FilesViewController::deleteConfirmMessage);
        m_deleteDialog->setIcon(QMessageBox::Warning);
        QPushButton* remove = m_deleteDialog->addButton(FilesViewController::deleteButtonTitle, QMessageBox::DestructiveRole);
        remove->setObjectName(QStringLiteral("deleteButton"));
        QPushButton* cancel = m_deleteDialog->addButton(MainWindowTexts::cancelTitle, QMessageBox::RejectRole);
        cancel->setObjectName(QStringLiteral("cancelButton"));
        // Cancel is both default and Escape button, so Return alone never deletes.
        m_deleteDialog->setDefaultButton(cancel);
        m_deleteDialog->setEscapeButton(cancel);
        makePlainAndWide(m_deleteDialog);
        // Escape and the close button count as Cancel.
        QMessageBox* box = m_deleteDialog;
        // finished fires for every way the box ends; only a press on the delete button confirms.
        connect(box, &QMessageBox::finished, this, [this, box, remove] {
            if (box->clickedButton() == remove)
                m_controller->files().confirmDelete();
            else
                m_controller->files().cancelDelete();
        });
        box->open();
    } else if (!files.showDeleteConfirm()) {
        closeIfOpen(m_deleteDialog);
    }

    if (files.showEmptyTrashConfirm() && !m_emptyTrashDialog) {
        m_emptyTrashDialog = openMessageBox(this, QStringLiteral("emptyTrashDialog"), FilesViewController::emptyTrashConfirmTitle,
                                            FilesViewController::emptyTrashConfirmMessage);
        m_emptyTrashDialog->setIcon(QMessageBox::Warning);
        QPushButton* empty = m_emptyTrashDialog->addButton(FilesViewController::emptyTrashTitle, QMessageBox::DestructiveRole);
        empty->setObjectName(QStringLiteral("emptyTrashConfirmButton"));
        QPushButton* cancel = m_emptyTrashDialog->addButton(MainWindowTexts::cancelTitle, QMessageBox::RejectRole);
        cancel->setObjectName(QStringLiteral("cancelButton"));
        // As with delete, Cancel is the default, so emptying the trash always takes a deliberate
        // press.
        m_emptyTrashDialog->setDefaultButton(cancel);
        m_emptyTrashDialog->setEscapeButton(cancel);
        makePlainAndWide(m_emptyTrashDialog);
        QMessageBox* box = m_emptyTrashDialog;
        connect(box, &QMessageBox::finished, this, [this, box, empty] {
            if (box->clickedButton() == empty)
                m_controller->files().confirmEmptyTrash();
            else
                m_controller->files().cancelEmptyTrash();
        });
        box->open();
    } else if (!files.showEmptyTrashConfirm()) {
        closeIfOpen(m_emptyTrashDialog);
    }

    if (files.showExportWarning() && !m_exportWarning) {
        m_exportWarning = openMessageBox(this, QStringLiteral("exportWarningDialog"), FilesViewController::exportWarningMessage,
                                         FilesViewController::exportWarningInformative);
        m_exportWarning->setIcon(QMessageBox::Warning);
        QPushButton* exportButton = m_exportWarning->addButton(FilesViewController::exportButtonTitle, QMessageBox::AcceptRole);
        exportButton->setObjectName(QStringLiteral("exportButton"));
        QPushButton* cancel = m_exportWarning->addButton(MainWindowTexts::cancelTitle, QMessageBox::RejectRole);
        cancel->setObjectName(QStringLiteral("cancelButton"));
        // Here Export is the default, since the warning only asks to go on.
        m_exportWarning->setDefaultButton(exportButton);
        m_exportWarning->setEscapeButton(cancel);
        makePlainAndWide(m_exportWarning);
        QMessageBox* box = m_exportWarning;
        connect(box, &QMessageBox::finished, this, [this, box, exportButton] {
            // The save panel opens once the warning has gone.
            QTimer::singleShot(0, m_controller, [this, accepted = box->clickedButton() == exportButton] {
                if (accepted)
                    m_controller->files().confirmExport();
                else
                    m_controller->files().cancelExport();
            });
        });
        box->open();
    } else if (!files.showExportWarning()) {
        closeIfOpen(m_exportWarning);
    }

    if (c.showError() && !m_errorAlert) {
        m_errorAlert = openMessageBox(this, QStringLiteral("errorAlert"), c.errorTitle(), c.errorMessage());
        m_errorAlert->setIcon(QMessageBox::Warning);
        m_errorAlert->setWindowTitle(c.errorTitle());
        QPushButton* ok = m_errorAlert->addButton(MainWindowTexts::okTitle, QMessageBox::AcceptRole);
        ok->setObjectName(QStringLiteral("okButton"));
        m_errorAlert->setEscapeButton(ok);
        makePlainAndWide(m_errorAlert);
        // Any way of closing the alert dismisses the error; the next sync then sees showError
        // false and finds the pointer already cleared by deletion.
        connect(m_errorAlert, &QMessageBox::finished, m_controller, &MainWindowController::dismissError);
        m_errorAlert->open();
    } else if (c.showError()
               && (m_errorAlert->text() != c.errorTitle() || m_errorAlert->informativeText() != wrappable(c.errorMessage()))) {
        // A second error while the alert is up (an import report after a failed open):
        // the alert shows the latest.
        m_errorAlert->setWindowTitle(c.errorTitle());
        m_errorAlert->setText(c.errorTitle());
        m_errorAlert->setInformativeText(wrappable(c.errorMessage()));
        makePlainAndWide(m_errorAlert);
    } else if (!c.showError()) {
        closeIfOpen(m_errorAlert);
    }

    // Waits while an error alert is up: with an error and a kept copy both pending, the error
    // shows first and the kept-copy dialog follows on a sync after its dismissal.
    if (c.keptCopy() && !m_keptCopyDialog && !c.showError()) {
        // The path is copied out, so the message is built from a fixed value.
        const QString path = *c.keptCopy();
        m_keptCopyDialog = openMessageBox(this, QStringLiteral("keptCopyDialog"), MainWindowController::keptCopyTitle,
                                          MainWindowController::keptCopyMessage(FileManagerService::keptCopyName(path), path));
        m_keptCopyDialog->setIcon(QMessageBox::Warning);
        QPushButton* importButton = m_keptCopyDialog->addButton(MainWindowController::importKeptCopyTitle, QMessageBox::AcceptRole);
        importButton->setObjectName(QStringLiteral("importKeptCopyButton"));
        QPushButton* later = m_keptCopyDialog->addButton(MainWindowController::postponeKeptCopyTitle, QMessageBox::RejectRole);
        later->setObjectName(QStringLiteral("postponeKeptCopyButton"));
        m_keptCopyDialog->setDefaultButton(importButton);
        m_keptCopyDialog->setEscapeButton(later);
        makePlainAndWide(m_keptCopyDialog);
        QMessageBox* box = m_keptCopyDialog;
        connect(box, &QMessageBox::finished, this, [this, box, importButton] {
            // Deferred like the export warning, so what the choice opens comes up only after this
            // box has gone.
            QTimer::singleShot(0, m_controller, [this, accepted = box->clickedButton() == importButton] {
                if (accepted)
                    m_controller->importKeptCopy();
                else
                    m_controller->postponeKeptCopies();
            });
        });
        box->open();
    } else if (!c.keptCopy()) {
        closeIfOpen(m_keptCopyDialog);
    }

    // The item's name and the destination list are taken when the chooser opens; later changes to
    // either do not reach an open chooser.
    if (files.moveTarget() && !m_moveChooser) {
        m_moveChooser = openMoveChooser(
            this, files.displayName(*files.moveTarget()), files.moveDestinations(),
            [this](const std::optional<QUuid>& folder) { m_controller->files().submitMove(folder); },
            [this] { m_controller->files().cancelMove(); });
    } else if (!files.moveTarget()) {
        closeIfOpen(m_moveChooser);
    }

    if (files.showDropConfirm() && !m_dropConfirm) {
        m_dropConfirm = openMessageBox(this, QStringLiteral("dropConfirmDialog"), FilesViewController::dropConfirmTitle,
                                       FilesViewController::dropConfirmMessage);
        m_dropConfirm->setIcon(QMessageBox::Question);
        QPushButton* importButton = m_dropConfirm->addButton(FilesViewController::importPanelButton, QMessageBox::AcceptRole);
        importButton->setObjectName(QStringLiteral("importButton"));
        QPushButton* cancel = m_dropConfirm->addButton(MainWindowTexts::cancelTitle, QMessageBox::RejectRole);
        cancel->setObjectName(QStringLiteral("cancelButton"));
        // Import is the default, so Return confirms the drop; Escape cancels it.
        m_dropConfirm->setDefaultButton(importButton);
        m_dropConfirm->setEscapeButton(cancel);
        makePlainAndWide(m_dropConfirm);
        QMessageBox* box = m_dropConfirm;
        connect(box, &QMessageBox::finished, this, [this, box, importButton] {
            if (box->clickedButton() == importButton)
                m_controller->files().confirmDrop();
            else
                m_controller->files().cancelDrop();
        });
        box->open();
    } else if (!files.showDropConfirm()) {
        closeIfOpen(m_dropConfirm);
    }

    // This request has no closing branch: the sheet stays until it closes itself, and its
    // destruction ends the request.
    if (c.showFaceEnrollment() && !m_faceEnrollmentSheet) {
        m_faceEnrollmentSheet = m_services.openFaceEnrollment ? m_services.openFaceEnrollment(this) : nullptr;
        if (m_faceEnrollmentSheet) {
            // The sheet deletes itself when it closes (also when a lock closes it with this
            // screen); only then is the request over.
            connect(m_faceEnrollmentSheet, &QObject::destroyed, &m_controller->sidebar(),
                    &SidebarController::closeFaceEnrollment);
        } else {
            // Nothing can show it: the request ends here, so it is not repeated on every unlock.
            m_controller->sidebar().closeFaceEnrollment();
        }
    }
}

// ---- Keys

void MainWindowView::installShortcuts()
{
    // Window-wide while this screen shows, wherever the focus is (also nowhere, right
    // after the unlock), and never while a sheet or dialog is open over the window.
    auto shortcut = [this](const QKeySequence& keys, const QString& name, auto slot) {
        auto* s = new QShortcut(keys, this);
        s->setObjectName(name);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, slot);
        return s;
    };
    // Import (Ctrl+I) and New Folder (Ctrl+Shift+N) are the window's Vault menu commands.
    shortcut(QKeySequence(Qt::Key_Escape), QStringLiteral("clearSearchShortcut"), [this] { m_controller->files().clearSearch(); });
}

} // namespace Quillbox
