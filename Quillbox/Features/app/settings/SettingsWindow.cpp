/*
 * Builds the settings tool window from three tabs (security, storage, general) whose widgets only
 * show state and forward clicks. The state lives in a SettingsController, a
 * StorageSettingsController and the shell's face-unlock callbacks. Each control calls a controller
 * method. The controllers' changed and alertRequested signals and AppState::stateChanged all lead
 * to render(), which reads every state again and writes it into every widget, so no widget keeps
 * state of its own. Showing the window, switching tabs and activating the window also read states
 * again. open() reuses a window already open over the same host. When the window is destroyed
 * while storage work runs, that controller is handed to the host window so its result alert still
 * appears.
 */
#include "SettingsWindow.h"

#include "ChangePasswordSheet.h"
#include "Quillbox/Core/common/PlatformWords.h"

#include "Quillbox/Features/app/AppState.h"
#include "Quillbox/Features/app/screens/ShellServices.h"
#include "Quillbox/Features/app/ui/Appearance.h"
#include "Quillbox/Features/app/ui/MainWindowView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QKeyEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

namespace Quillbox {

namespace {

// Every label is plain text, so paths and messages that contain markup show literally. It wraps,
// and gets an object name only when one is passed; unnamed labels keep the empty default.
QLabel* plainText(const QString& text, QWidget* parent, const QString& name = {})
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

// The same label drawn in the palette's placeholder colour, for the dimmer notes under controls.
QLabel* secondaryText(const QString& text, QWidget* parent, const QString& name = {})
{
    QLabel* label = plainText(text, parent, name);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// A push button with an object name, which is used to find the widget by name.
QPushButton* button(const QString& text, const QString& name, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    return b;
}

// A folder chooser with the given texts, a window of its own over `parent`; no modal loop.
void chooseFolder(QWidget* parent, const QString& name, const QString& message, const QString& accept,
                  std::function<void(const QString&)> chosen)
{
    // The chooser starts in the home folder; `message` becomes its window title.
    auto* panel = new QFileDialog(parent, message, QDir::homePath());
    panel->setObjectName(name);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    // Window-modal with open(): only the parent window is blocked and the call returns at once.
    // WA_DeleteOnClose frees the panel after it finishes, so it has no other owner.
    panel->setWindowModality(Qt::WindowModal);
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setOption(QFileDialog::ShowDirsOnly);
    panel->setFileMode(QFileDialog::Directory);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setLabelText(QFileDialog::Accept, accept);
    // The panel is the connection's context, so the callback goes when the panel is deleted.
    // `chosen` runs only on Accept and only when exactly one folder came back; on cancel nothing
    // is called.
    QObject::connect(panel, &QFileDialog::finished, panel, [panel, chosen = std::move(chosen)](int result) {
        const QStringList folders = result == QDialog::Accepted ? panel->selectedFiles() : QStringList();
        if (folders.size() == 1)
            chosen(folders.first());
    });
    panel->open();
}

} // namespace

// Builds the whole window up front. The controllers must exist before the tabs are built, because
// the tab builders connect buttons to m_security and m_storage.
SettingsWindow::SettingsWindow(AppState& state, Preferences& preferences, ShellServices& shell,
                               SettingsServices services, QWidget* over)
    : QWidget(over, Qt::Tool) // a tool window of the program's window: it stays above it
    , m_state(state)
    , m_shell(shell)
    , m_alertHost(over ? over->window() : nullptr)
{
    setObjectName(QStringLiteral("settingsWindow"));
    setWindowTitle(QStringLiteral("Settings"));
    // Closing destroys the window, which runs the destructor's hand-off of running storage work.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(fixedSize);

    // Both controllers are children of this window and die with it. The storage one may be moved
    // to the host window in the destructor instead.
    m_security = new SettingsController(std::move(services.security), preferences, this);
    m_storage = new StorageSettingsController(std::move(services.storage), this);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("settingsTabs"));
    // The tab order matters: the currentChanged handler below treats index 0 as security and 1 as
    // storage.
    m_tabs->addTab(buildSecurityTab(), QIcon::fromTheme(QStringLiteral("security-high")), QStringLiteral("Security"));
    m_tabs->addTab(buildStorageTab(), QIcon::fromTheme(QStringLiteral("drive-harddisk")), QStringLiteral("Storage"));
    m_tabs->addTab(buildGeneralTab(), QIcon::fromTheme(QStringLiteral("preferences-system")), QStringLiteral("General"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);

    // Every state change, from either controller or from the application's lock state, ends in one
    // full render().
    connect(m_security, &SettingsController::changed, this, &SettingsWindow::render);
    connect(m_security, &SettingsController::alertRequested, this, &SettingsWindow::showAlert);
    // The theme applies app-wide as soon as the controller reports the new appearance, not only
    // inside this window.
    connect(m_security, &SettingsController::appearanceChanged, this, [](const QString& appearance) {
        applyAppearance(appearance);
    });
    connect(m_storage, &StorageSettingsController::changed, this, &SettingsWindow::render);
    connect(m_storage, &StorageSettingsController::alertRequested, this, &SettingsWindow::showAlert);
    connect(&m_state, &AppState::stateChanged, this, &SettingsWindow::render);
    // A saved or removed enrollment shows at once, wherever it was made.
    if (m_shell.watchFaceStatus)
        m_shell.watchFaceStatus(this, [this] { render(); });
    // Switching to the general tab (index 2) reads nothing again and only renders.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        // Each tab reads the real states again when it appears.
        if (index == 0) {
            m_security->refresh();
            if (m_shell.refreshFaceStatus)
                m_shell.refreshFaceStatus();
        } else if (index == 1) {
            m_storage->refresh();
        }
        render();
    });

    // The storage controller asks for folders through these callbacks; each opens a window-modal
    // chooser over this window with texts for its purpose.
    m_storage->panels.chooseBackupDestination = [this](std::function<void(const QString&)> chosen) {
        chooseFolder(this, QStringLiteral("backupDestinationPanel"), QStringLiteral("Choose a folder to store the encrypted backup"),
                     QStringLiteral("Create Backup"), std::move(chosen));
    };
    m_storage->panels.chooseRestoreFolder = [this](std::function<void(const QString&)> chosen) {
        chooseFolder(this, QStringLiteral("restoreFolderPanel"), QStringLiteral("Choose a QELT Vault backup folder"),
                     QStringLiteral("Restore"), std::move(chosen));
    };
    // Fills every widget once before the window is shown; showEvent then reads the live states.
    render();
}

// Keeps one settings window per host: an existing direct child of `over` is raised and focused,
// and the `services` passed in this call are then dropped unused.
SettingsWindow* SettingsWindow::open(AppState& state, Preferences& preferences, ShellServices& shell,
                                     SettingsServices services, QWidget* over)
{
    if (over) {
        if (auto* existing = over->findChild<SettingsWindow*>(QString(), Qt::FindDirectChildrenOnly)) {
            existing->raise();
            existing->activateWindow();
            return existing;
        }
    }
    // Created with `over` as parent, which is what lets the next open() find it with findChild.
    auto* window = new SettingsWindow(state, preferences, shell, std::move(services), over);
    // Over the middle of the program's window, not wherever the window manager starts
    // child windows (on some, the bottom-left corner, partly off screen).
    if (QWidget* host = over ? over->window() : nullptr)
        window->move(host->geometry().center() - QPoint(fixedSize.width() / 2, fixedSize.height() / 2));
    // show() triggers showEvent, which refreshes both controllers.
    window->show();
    return window;
}

// When no storage work runs, or there is no host, the storage controller is deleted with this
// window as its child.
SettingsWindow::~SettingsWindow()
{
    // Closed, or closed by a lock, while a backup, restore or check runs: the work goes on,
    // and its controller outlives the window so the result is still shown, over the
    // program's window.
    if (!m_storage->isWorking() || !m_alertHost)
        return;
    // Cuts the storage controller's connections to this window (render, showAlert, showProgress),
    // whose slots must not run on an object being destroyed.
    m_storage->disconnect(this);
    // Reparenting takes the controller out of this window's children, so QObject deletion of this
    // window no longer deletes it.
    m_storage->setParent(m_alertHost);
    connect(m_storage, &StorageSettingsController::alertRequested, m_alertHost,
            [host = m_alertHost](const QString& title, const QString& message) { showAlertOver(host, title, message); });
    // Deletes the controller once a changed signal reports the work has ended. deleteLater defers
    // this, because the controller is still inside its own emission.
    connect(m_storage, &StorageSettingsController::changed, m_storage, [storage = m_storage] {
        if (!storage->isWorking())
            storage->deleteLater();
    });
}

// Only a bare Escape closes; Escape with modifiers and every other key go on to QWidget.
void SettingsWindow::keyPressEvent(QKeyEvent* event)
{
    // Escape closes the window like its close button, as it does every dialog here.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool SettingsWindow::event(QEvent* event)
{
    // Keys this window leaves alone go to the vault window's shortcuts (a tool window
    // passes them on); Escape is this window's own.
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepting ShortcutOverride for bare Escape stops a shortcut bound to Escape elsewhere
        // from taking it, so the key press reaches keyPressEvent. Other keys fall through to the
        // base class and on to the vault window.
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            event->accept();
            return true;
        }
    }
    // The face model may have been installed or removed while this window was in the back.
    if (event->type() == QEvent::WindowActivate) {
        // Face status is read again on every activation and the window renders, and the event
        // still goes on to QWidget::event.
        if (m_shell.refreshFaceStatus)
            m_shell.refreshFaceStatus();
        render();
    }
    return QWidget::event(event);
}

void SettingsWindow::showEvent(QShowEvent* event)
{
    // The base handler runs first, then both controllers and the face status read their real
    // states.
    QWidget::showEvent(event);
    m_security->refresh();
    if (m_shell.refreshFaceStatus)
        m_shell.refreshFaceStatus();
    m_storage->refresh();
}

QWidget* SettingsWindow::buildSecurityTab()
{
    // The page sits in a resizable scroll area, so the group boxes stay usable in the fixed-size
    // window when their notes grow.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("securityTab"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget(scroll);
    auto* layout = new QVBoxLayout(page);

    // Authentication
    auto* auth = new QGroupBox(QStringLiteral("Authentication"), page);
    auto* authLayout = new QFormLayout(auth);
    m_touchID = new QCheckBox(platformText(QStringLiteral("Enable Touch ID unlock")), auth);
    m_touchID->setObjectName(QStringLiteral("touchIDToggle"));
    authLayout->addRow(m_touchID);
    m_touchIDNote = secondaryText(QString(), auth, QStringLiteral("touchIDNote"));
    authLayout->addRow(m_touchIDNote);
    m_autoLock = new QComboBox(auth);
    m_autoLock->setObjectName(QStringLiteral("autoLockPicker"));
    // Each item's data is its minutes value. render() selects by that data, so a stored value that
    // is not among the choices leaves the combo with no selection (findData gives -1).
    for (const auto& choice : SettingsController::autoLockChoices())
        m_autoLock->addItem(choice.title, choice.minutes);
    authLayout->addRow(QStringLiteral("Auto-lock after"), m_autoLock);
    m_changePassword = button(QStringLiteral("Change Master Password\u2026"), QStringLiteral("changeMasterPasswordButton"), auth);
    authLayout->addRow(m_changePassword);
    connect(m_changePassword, &QPushButton::clicked, this, &SettingsWindow::openChangePasswordSheet);
    m_lockOnScreenLock = new QCheckBox(SettingsController::lockOnScreenLockTitle, auth);
    m_lockOnScreenLock->setObjectName(QStringLiteral("lockOnScreenLockToggle"));
    authLayout->addRow(m_lockOnScreenLock);
    m_lockBeforeSleep = new QCheckBox(SettingsController::lockBeforeSleepTitle, auth);
    m_lockBeforeSleep->setObjectName(QStringLiteral("lockBeforeSleepToggle"));
    authLayout->addRow(m_lockBeforeSleep);
    layout->addWidget(auth);
    // clicked fires only on user action, not on setChecked, so render() writing the boxes never
    // calls back into the controller.
    connect(m_lockOnScreenLock, &QCheckBox::clicked, this, [this](bool on) { m_security->setLockOnScreenLock(on); });
    connect(m_lockBeforeSleep, &QCheckBox::clicked, this, [this](bool on) { m_security->setLockBeforeSleep(on); });
    // The controller decides; the box shows the real state again after each click.
    connect(m_touchID, &QCheckBox::clicked, this, [this](bool on) {
        // The click has already flipped the box. The controller may refuse or start an
        // asynchronous prompt, so render() puts back the real state at once.
        m_security->setTouchIDEnabled(on);
        render();
    });
    // activated, unlike currentIndexChanged, is not emitted by render()'s setCurrentIndex, so
    // rendering never saves a value.
    connect(m_autoLock, &QComboBox::activated, this,
            [this](int index) { m_security->setAutoLockMinutes(m_autoLock->itemData(index).toInt()); });

    // Face unlock
    auto* face = new QGroupBox(QStringLiteral("Face Unlock"), page);
    auto* faceLayout = new QFormLayout(face);
    m_faceStatus = plainText(QString(), face, QStringLiteral("faceStatus"));
    faceLayout->addRow(QStringLiteral("Status"), m_faceStatus);
    m_faceNote = secondaryText(QString(), face, QStringLiteral("faceNote"));
    faceLayout->addRow(m_faceNote);
    m_faceEnroll = button(QString(), QStringLiteral("faceEnrollButton"), face);
    m_faceRemove = button(QStringLiteral("Remove Face Unlock"), QStringLiteral("faceRemoveButton"), face);
    faceLayout->addRow(m_faceEnroll);
    faceLayout->addRow(m_faceRemove);
    m_faceLockedNote = secondaryText(QStringLiteral("Unlock the vault to change face unlock settings."), face,
                                     QStringLiteral("faceLockedNote"));
    faceLayout->addRow(m_faceLockedNote);
    layout->addWidget(face);
    // The lock state is checked again at click time, in case the button's enabled state is out of
    // date.
    connect(m_faceEnroll, &QPushButton::clicked, this, [this] {
        if (!m_state.isLocked() && m_shell.openFaceEnrollment)
            m_shell.openFaceEnrollment(this);
    });
    connect(m_faceRemove, &QPushButton::clicked, this, &SettingsWindow::confirmRemoveFace);

    // Deletion protection
    auto* deletion = new QGroupBox(QStringLiteral("Deletion Protection"), page);
    auto* deletionLayout = new QFormLayout(deletion);
    m_deletion = new QCheckBox(QStringLiteral("Challenge deletion attempts"), deletion);
    m_deletion->setObjectName(QStringLiteral("deletionToggle"));
    deletionLayout->addRow(m_deletion);
    m_deletionStatus = plainText(QString(), deletion, QStringLiteral("deletionStatus"));
    deletionLayout->addRow(QStringLiteral("Status"), m_deletionStatus);
    deletionLayout->addRow(secondaryText(
        platformText(QStringLiteral("A protected copy of QELT Vault runs in the background and watches the app and project folders. "
                       "If either disappears, the deletion challenge opens and asks for your vault password, face, "
                       "Touch ID, or the recovery phrase. Authorized deletion writes a verified encrypted backup to "
                       "Downloads before the app is moved to the Trash.")),
        deletion));
    // Shown by render() only while the deletion protection service reports it is not supported.
    m_deletionUnsupported = plainText(
        QStringLiteral("Deletion protection can only be installed while QELT Vault runs from its app bundle."), deletion,
        QStringLiteral("deletionUnsupportedNote"));
    {
        // Only WindowText is changed, on a copy of the label's own palette, so the note keeps the
        // other roles.
        QPalette orange = m_deletionUnsupported->palette();
        orange.setColor(QPalette::WindowText, QColor(255, 149, 0));
        m_deletionUnsupported->setPalette(orange);
    }
    deletionLayout->addRow(m_deletionUnsupported);
    m_recoveryPhrase = button(QStringLiteral("Set Recovery Phrase\u2026"), QStringLiteral("recoveryPhraseButton"), deletion);
    deletionLayout->addRow(m_recoveryPhrase);
    layout->addWidget(deletion);
    // The same pattern as the Touch ID box: the controller decides, and render() corrects the box
    // right after the click.
    connect(m_deletion, &QCheckBox::clicked, this, [this](bool on) {
        m_security->setDeletionProtectionEnabled(on);
        render();
    });
    connect(m_recoveryPhrase, &QPushButton::clicked, this, &SettingsWindow::openRecoveryPhraseSheet);

    // Security status
    auto* status = new QGroupBox(QStringLiteral("Security Status"), page);
    auto* statusLayout = new QFormLayout(status);
    statusLayout->addRow(QStringLiteral("Encryption"), plainText(QStringLiteral("AES-256-GCM"), status));
    statusLayout->addRow(QStringLiteral("Key derivation"),
                         plainText(QStringLiteral("PBKDF2-SHA256 \u00b7 310,000 iterations"), status));
    // Filled in by render() from the controller's vaultStateText().
    m_vaultState = plainText(QString(), status, QStringLiteral("vaultStateValue"));
    statusLayout->addRow(QStringLiteral("Vault state"), m_vaultState);
    m_lockNow = button(QStringLiteral("Lock Vault Now"), QStringLiteral("lockNowButton"), status);
    statusLayout->addRow(m_lockNow);
    layout->addWidget(status);
    // Wired straight to the controller; the window updates through the state and changed
    // connections made in the constructor.
    connect(m_lockNow, &QPushButton::clicked, m_security, &SettingsController::lockNow);

    layout->addStretch(1);
    scroll->setWidget(page);
    return scroll;
}

QWidget* SettingsWindow::buildStorageTab()
{
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("storageTab"));
    auto* layout = new QVBoxLayout(page);

    auto* location = new QGroupBox(QStringLiteral("Vault Location"), page);
    auto* locationLayout = new QFormLayout(location);
    m_location = plainText(QString(), location, QStringLiteral("vaultLocationValue"));
    // Selectable so the path can be copied.
    m_location->setTextInteractionFlags(Qt::TextSelectableByMouse);
    locationLayout->addRow(QStringLiteral("Location"), m_location);
    auto* reveal = button(platformTitle(QStringLiteral("Show in Finder")), QStringLiteral("showInFinderButton"), location);
    locationLayout->addRow(reveal);
    layout->addWidget(location);
    connect(reveal, &QPushButton::clicked, m_storage, &StorageSettingsController::showInFileViewer);

    auto* usage = new QGroupBox(QStringLiteral("Storage Usage"), page);
    auto* usageLayout = new QFormLayout(usage);
    m_usedBytes = plainText(QString(), usage, QStringLiteral("encryptedDataValue"));
    m_fileCount = plainText(QString(), usage, QStringLiteral("fileCountValue"));
    m_folderCount = plainText(QString(), usage, QStringLiteral("folderCountValue"));
    usageLayout->addRow(QStringLiteral("Encrypted data"), m_usedBytes);
    usageLayout->addRow(QStringLiteral("Files"), m_fileCount);
    usageLayout->addRow(QStringLiteral("Folders"), m_folderCount);
    auto* refresh = button(QStringLiteral("Refresh"), QStringLiteral("refreshStatsButton"), usage);
    usageLayout->addRow(refresh);
    layout->addWidget(usage);
    // Refresh reads the statistics again through the controller; render() follows on its changed
    // signal.
    connect(refresh, &QPushButton::clicked, m_storage, &StorageSettingsController::refresh);

    auto* maintenance = new QGroupBox(QStringLiteral("Maintenance"), page);
    auto* maintenanceLayout = new QVBoxLayout(maintenance);
    m_verify = button(QStringLiteral("Verify Vault Integrity"), QStringLiteral("verifyIntegrityButton"), maintenance);
    m_backup = button(QStringLiteral("Create Encrypted Backup\u2026"), QStringLiteral("createBackupButton"), maintenance);
    m_restore = button(QStringLiteral("Restore from Backup\u2026"), QStringLiteral("restoreBackupButton"), maintenance);
    m_progress = new QProgressBar(maintenance);
    m_progress->setObjectName(QStringLiteral("backupProgress"));
    m_progress->setRange(0, 0); // a busy bar until the work reports how far it is
    m_progressText = secondaryText(QString(), maintenance, QStringLiteral("backupProgressText"));
    for (QWidget* w : std::initializer_list<QWidget*> { m_verify, m_backup, m_restore, m_progress, m_progressText })
        maintenanceLayout->addWidget(w);
    layout->addWidget(maintenance);
    layout->addStretch(1);
    connect(m_verify, &QPushButton::clicked, m_storage, &StorageSettingsController::verifyIntegrity);
    connect(m_backup, &QPushButton::clicked, m_storage, &StorageSettingsController::createBackup);
    // Progress updates only move the bar, not a full render.
    connect(m_storage, &StorageSettingsController::progressChanged, this, &SettingsWindow::showProgress);
    connect(m_restore, &QPushButton::clicked, m_storage, &StorageSettingsController::chooseRestore);
    return page;
}

QWidget* SettingsWindow::buildGeneralTab()
{
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("generalTab"));
    auto* layout = new QVBoxLayout(page);

    auto* appearance = new QGroupBox(QStringLiteral("Appearance"), page);
    auto* appearanceLayout = new QFormLayout(appearance);
    m_theme = new QComboBox(appearance);
    m_theme->setObjectName(QStringLiteral("themePicker"));
    // The item data strings are the values setAppearance and appearance() exchange with the
    // controller; render() selects by them.
    m_theme->addItem(QStringLiteral("System"), QStringLiteral("system"));
    m_theme->addItem(QStringLiteral("Light"), QStringLiteral("light"));
    m_theme->addItem(QStringLiteral("Dark"), QStringLiteral("dark"));
    appearanceLayout->addRow(QStringLiteral("Theme"), m_theme);
    layout->addWidget(appearance);
    connect(m_theme, &QComboBox::activated, this,
            [this](int index) { m_security->setAppearance(m_theme->itemData(index).toString()); });

    auto* files = new QGroupBox(QStringLiteral("File Manager"), page);
    auto* filesLayout = new QFormLayout(files);
    m_defaultView = new QComboBox(files);
    m_defaultView->setObjectName(QStringLiteral("defaultViewPicker"));
    m_defaultView->addItem(QStringLiteral("List"), QStringLiteral("list"));
    m_defaultView->addItem(QStringLiteral("Grid"), QStringLiteral("grid"));
    filesLayout->addRow(QStringLiteral("Default view"), m_defaultView);
    layout->addWidget(files);
    // Saves the default view through the controller.
    connect(m_defaultView, &QComboBox::activated, this, [this](int index) {
        const QString view = m_defaultView->itemData(index).toString();
        m_security->setDefaultView(view);
        // The vault window this was opened over shows the chosen view at once.
        if (auto* main = qobject_cast<MainWindowView*>(parentWidget()))
            main->controller().setViewMode(view == QLatin1String("grid") ? ViewMode::grid : ViewMode::list);
    });

    auto* about = new QGroupBox(QStringLiteral("About"), page);
    auto* aboutLayout = new QFormLayout(about);
    aboutLayout->addRow(QStringLiteral("Version"), plainText(QStringLiteral("1.0.0"), about));
    aboutLayout->addRow(QStringLiteral("Storage"), plainText(QStringLiteral("Local only \u00b7 no network access"), about));
    layout->addWidget(about);
    layout->addStretch(1);
    return page;
}

// Rewrites every widget from the controllers, AppState and shell callbacks; it keeps no state
// between calls and can run any number of times.
void SettingsWindow::render()
{
    const bool locked = m_state.isLocked();

    m_touchID->setChecked(m_security->touchIDEnabled());
    m_touchID->setEnabled(m_security->touchIDToggleEnabled());
    const QString touchNote = m_security->touchIDNote();
    m_touchIDNote->setText(touchNote);
    m_touchIDNote->setVisible(!touchNote.isEmpty());
    // For example, with a stored 5 minutes, the combo selects the item whose data is 5.
    m_autoLock->setCurrentIndex(m_autoLock->findData(m_security->autoLockMinutes()));
    // Visible only when the change-password service was provided; whether it can be used right now
    // is the controller's decision.
    m_changePassword->setVisible(static_cast<bool>(m_security->services().changeMasterPassword));
    m_changePassword->setEnabled(m_security->changePasswordEnabled());
    m_lockOnScreenLock->setChecked(m_security->lockOnScreenLock());
    m_lockBeforeSleep->setChecked(m_security->lockBeforeSleep());

    const bool modelAvailable = ShellServices::ask(m_shell.isFaceModelAvailable);
    const bool enrolled = ShellServices::ask(m_shell.isFaceEnrolled);
    // Shown only when enrolled.
    m_faceStatus->setText(enrolled ? QStringLiteral("Enabled \u00b7 5 face captures") : QStringLiteral("Not set up"));
    // The whole row, label and value, so no empty "Status" stands there without a model.
    if (auto* form = qobject_cast<QFormLayout*>(m_faceStatus->parentWidget()->layout()))
        form->setRowVisible(m_faceStatus, modelAvailable);
    // With no model, the note says so whatever the enrollment. With a model but no enrollment, it
    // shows the capture instructions. With both, it is hidden.
    m_faceNote->setText(!modelAvailable ? QStringLiteral("The face recognition model is unavailable in this build.")
                                        : QStringLiteral("Capture 5 photos of your face. Only encrypted face data is "
                                                         "stored; photos are never saved."));
    m_faceNote->setVisible(!modelAvailable || !enrolled);
    m_faceEnroll->setText(enrolled ? QStringLiteral("Re-enroll Face\u2026") : QStringLiteral("Set Up Face Unlock\u2026"));
    m_faceEnroll->setVisible(modelAvailable);
    // Enroll and Remove work only while unlocked; the locked note below explains why they are
    // disabled.
    m_faceEnroll->setEnabled(!locked);
    // Removing stays possible when the model went missing, so stale face data can go.
    m_faceRemove->setVisible(enrolled);
    m_faceRemove->setEnabled(!locked);
    m_faceLockedNote->setVisible(locked);

    m_deletion->setChecked(m_security->deletionProtectionEnabled());
    m_deletion->setEnabled(m_security->deletionToggleEnabled());
    m_deletionStatus->setText(m_security->deletionStatus());
    // The unsupported warning appears only when the service says the app cannot be protected.
    m_deletionUnsupported->setVisible(!ShellServices::ask(m_security->services().isDeletionProtectionSupported));
    // The button exists only when the setRecoveryPhrase service was provided.
    m_recoveryPhrase->setVisible(static_cast<bool>(m_security->services().setRecoveryPhrase));
    m_recoveryPhrase->setEnabled(m_security->recoveryPhraseEnabled());

    m_vaultState->setText(m_security->vaultStateText());
    m_lockNow->setEnabled(m_security->lockNowEnabled());

    m_location->setText(m_storage->locationText());
    m_usedBytes->setText(m_storage->usedBytesText());
    m_fileCount->setText(QString::number(m_storage->stats().fileCount));
    m_folderCount->setText(QString::number(m_storage->stats().folderCount));
    const bool maintenance = m_storage->maintenanceEnabled();
    m_verify->setEnabled(maintenance);
    m_backup->setEnabled(maintenance);
    m_restore->setEnabled(maintenance);
    // The bar and its text appear only while backup, restore or verification runs.
    m_progress->setVisible(m_storage->isWorking());
    m_progressText->setVisible(m_storage->isWorking());
    m_progressText->setText(m_storage->workingText());
    showProgress();
    // The controller asks for the restore confirmation through its state. m_restoreConfirmation
    // keeps later renders from opening a second dialog for the same request.
    if (m_storage->showRestoreConfirmation() && !m_restoreConfirmation)
        confirmRestore();

    // An unknown or empty stored value gives findData -1, and std::max turns that into the first
    // item, System or List.
    m_theme->setCurrentIndex(std::max(0, m_theme->findData(m_security->appearance())));
    m_defaultView->setCurrentIndex(std::max(0, m_defaultView->findData(m_security->defaultView())));
}

void SettingsWindow::showAlert(const QString& title, const QString& message)
{
    // Over this window while it is visible, otherwise over the host window. With no host, the box
    // has no parent.
    showAlertOver(isVisible() ? this : m_alertHost.data(), title, message);
}

// Static, so the destructor's hand-off can use it after this window is gone. Plain text shows
// messages literally, and open() returns without a modal loop.
void SettingsWindow::showAlertOver(QWidget* host, const QString& title, const QString& message)
{
    auto* alert = new QMessageBox(QMessageBox::NoIcon, title, message, QMessageBox::Ok, host);
    alert->setObjectName(QStringLiteral("settingsAlert"));
    alert->setTextFormat(Qt::PlainText);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->open();
}

void SettingsWindow::confirmRemoveFace()
{
    // Does nothing while locked, matching the disabled button.
    if (m_state.isLocked())
        return;
    auto* dialog = new QMessageBox(QMessageBox::Warning, QStringLiteral("Remove Face Unlock?"),
                                   platformText(QStringLiteral("Your stored face data will be deleted. You will need your password or "
                                                  "Touch ID to unlock QELT Vault.")),
                                   QMessageBox::NoButton, this);
    dialog->setObjectName(QStringLiteral("removeFaceConfirmation"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* remove = dialog->addButton(QStringLiteral("Remove"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("removeFaceButton"));
    dialog->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Only Remove acts. Cancel just closes the dialog, which deletes itself, and render() shows
    // the new enrollment state.
    connect(remove, &QPushButton::clicked, this, [this] {
        if (m_shell.removeFaceEnrollment)
            m_shell.removeFaceEnrollment();
        render();
    });
    dialog->open();
}

// The controller decides when this opens, through render(), and gets exactly one answer back:
// confirmRestore for Restore, and cancelRestore for any other button.
void SettingsWindow::confirmRestore()
{
    auto* dialog = new QMessageBox(QMessageBox::Warning, QStringLiteral("Restore Vault?"),
                                   QStringLiteral("The current vault will be kept as a pre-restore backup. After restoring, "
                                                  "you must unlock with the password that was used when the backup was "
                                                  "created."),
                                   QMessageBox::NoButton, this);
    dialog->setObjectName(QStringLiteral("restoreConfirmation"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* restore = dialog->addButton(QStringLiteral("Restore"), QMessageBox::DestructiveRole);
    restore->setObjectName(QStringLiteral("confirmRestoreButton"));
    QPushButton* cancel = dialog->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelRestoreButton"));
    // Kept so render() can tell that a confirmation is already open.
    m_restoreConfirmation = dialog;
    connect(dialog, &QMessageBox::buttonClicked, this, [this, restore](QAbstractButton* clicked) {
        if (clicked == restore)
            m_storage->confirmRestore();
        else
            m_storage->cancelRestore();
    });
    dialog->open();
}

void SettingsWindow::openRecoveryPhraseSheet()
{
    // The same gate as the button's enabled state, checked again in case the click came from a
    // stale state.
    if (!m_security->recoveryPhraseEnabled())
        return;
    auto* sheet = new QDialog(this);
    sheet->setObjectName(QStringLiteral("recoveryPhraseSheet"));
    sheet->setWindowTitle(QStringLiteral("Recovery Phrase"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(sheet);
    // The sheet's size follows its layout's minimum, so it grows when the error line appears.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    QLabel* intro = plainText(QStringLiteral("The recovery phrase passes the deletion challenge when no other check "
                                             "can. Choose at least %1 characters.")
                                  .arg(SettingsController::kMinimumPhraseLength),
                              sheet);
    // Wide enough for its text on a few lines (the layout's minimum sets the sheet's); it
    // grows with its message and never cuts it.
    intro->setMinimumWidth(420);
    layout->addWidget(intro);
    auto* phrase = new QLineEdit(sheet);
    phrase->setObjectName(QStringLiteral("recoveryPhraseField"));
    // Both fields hide their text; the confirmation field is how typing mistakes are caught.
    phrase->setEchoMode(QLineEdit::Password);
    phrase->setPlaceholderText(QStringLiteral("Recovery Phrase"));
    auto* confirmation = new QLineEdit(sheet);
    confirmation->setObjectName(QStringLiteral("recoveryPhraseConfirmField"));
    confirmation->setEchoMode(QLineEdit::Password);
    confirmation->setPlaceholderText(QStringLiteral("Repeat the Phrase"));
    QLabel* error = plainText(QString(), sheet, QStringLiteral("recoveryPhraseError"));
    error->hide();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, sheet);
    buttons->button(QDialogButtonBox::Save)->setObjectName(QStringLiteral("saveRecoveryPhraseButton"));
    for (QWidget* w : std::initializer_list<QWidget*> { phrase, confirmation, error, buttons })
        layout->addWidget(w);
    connect(buttons, &QDialogButtonBox::rejected, sheet, &QDialog::reject);
    // Save is connected to this lambda and not to accept(), so the sheet stays open while the
    // controller rejects the phrase.
    connect(buttons, &QDialogButtonBox::accepted, sheet, [this, sheet, phrase, confirmation, error] {
        // The rules (length, match) live in the controller; an empty answer means the phrase was
        // stored.
        const QString problem = m_security->setRecoveryPhrase(phrase->text(), confirmation->text());
        if (problem.isEmpty()) {
            // The fields are cleared before the sheet closes and deletes itself.
            phrase->clear();
            confirmation->clear();
            sheet->accept();
            return;
        }
        // What was typed stays, to be corrected rather than typed again.
        error->setText(problem);
        error->show();
        // Resizes the sheet to fit the error that just appeared.
        sheet->adjustSize();
    });
    sheet->open();
}

void SettingsWindow::openChangePasswordSheet()
{
    // Does nothing unless the controller allows the change right now.
    if (!m_security->changePasswordEnabled())
        return;
    (new ChangePasswordSheet(*m_security, this))->open();
}

void SettingsWindow::showProgress()
{
    // With no permille yet, the range 0..0 shows a busy bar. Once one arrives the range becomes
    // 0..1000, so for example 250 fills a quarter of the bar.
    const auto permille = m_storage->progressPermille();
    m_progress->setRange(0, permille ? 1000 : 0);
    if (permille)
        m_progress->setValue(*permille);
}

} // namespace Quillbox
