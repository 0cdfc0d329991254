#include "RootWindow.h"

#include "Appearance.h"
#include "LockScreenView.h"
#include "MainWindowView.h"
#include "OnboardingView.h"

#include "../AppState.h"
#include "../Preferences.h"
#include "../screens/LockScreenController.h"
#include "../screens/ShellServices.h"

#ifdef QUILLBOX_HAVE_BACKUP_UI
#include "../screens/SingleInstance.h"
#include "Quillbox/Features/backup/DeletionBackupManager.h"
#include "Quillbox/Features/backup/ui/BackupAccessView.h"
#endif

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QMenuBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace Quillbox {

namespace {

#ifdef QUILLBOX_HAVE_BACKUP_UI
// The backup screen for the folder this copy runs from; null when it is no backup.
QWidget* makeBackupAccessScreen(AppState& state, ShellServices& services, QWidget* parent)
{
    const std::optional<QString> folder = services.runningBackupLocation ? services.runningBackupLocation() : std::nullopt;
    const std::optional<BackupLocation> location = folder ? DeletionBackupManager::locationAt(*folder) : std::nullopt;
    if (!location)
        return nullptr;
    BackupAccessServices access = BackupAccessServices::shared(*location);
    // This copy does not listen on the single-instance socket, so anyone answering there
    // is a live copy holding the vault.
    access.isLiveInstanceRunning = [] {
        return BackupAccessController::isServerListening(SingleInstance::defaultServerName());
    };
    access.activateRestoredVault = [&state] { state.activateRestoredVault(); };
    access.quit = [] { QApplication::closeAllWindows(); };
    access.byteCountText = [](qint64 bytes) { return fileStyleByteCount(bytes); };
    return new BackupAccessView(*location, std::move(access), parent);
}
#endif

} // namespace

RootWindow::RootWindow(AppState& state, ShellServices& services, Preferences& preferences, LaunchMode mode,
                       bool runningFromBackup, QWidget* parent)
    : QMainWindow(parent)
    , m_state(state)
    , m_services(services)
    , m_preferences(preferences)
    , m_mode(mode)
    , m_runningFromBackup(runningFromBackup)
{
    setObjectName(QStringLiteral("rootWindow"));
    setWindowTitle(QStringLiteral("QELT Vault"));
    resize(defaultSize(mode, runningFromBackup));
    setMinimumSize(minimumSizeFor(mode, runningFromBackup));

    // No "New Window" or other new-item commands: one window only. The file commands act
    // on the vault's window and follow its enabling rules; the keys are spelled out, as
    // the standard ones are empty in some keyboard schemes.
    QMenu* vaultMenu = menuBar()->addMenu(QStringLiteral("Vault"));
    vaultMenu->setObjectName(QStringLiteral("vaultMenu"));
    auto addCommand = [this, vaultMenu](const QString& title, const QString& name, const QKeySequence& keys) {
        QAction* action = vaultMenu->addAction(title);
        action->setObjectName(name);
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        return action;
    };
    m_importAction = addCommand(QStringLiteral("Import\u2026"), QStringLiteral("importAction"), QKeySequence(Qt::CTRL | Qt::Key_I));
    connect(m_importAction, &QAction::triggered, this, [this] {
        if (auto* main = qobject_cast<MainWindowView*>(m_screenWidget.data()))
            main->controller().startImport();
    });
    m_newFolderAction = addCommand(QStringLiteral("New Folder"), QStringLiteral("newFolderAction"),
                                   QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    connect(m_newFolderAction, &QAction::triggered, this, [this] {
        if (auto* main = qobject_cast<MainWindowView*>(m_screenWidget.data()))
            main->controller().beginNewFolder();
    });
    vaultMenu->addSeparator();
    QAction* settings = addCommand(QStringLiteral("Settings\u2026"), QStringLiteral("settingsAction"),
                                   QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(settings, &QAction::triggered, this, [this] {
        if (m_services.openSettings && m_screenWidget)
            m_services.openSettings(m_screenWidget);
    });
    m_lockAction = addCommand(QStringLiteral("Lock Vault"), QStringLiteral("lockVaultAction"), MainWindowController::lockShortcut());
    // The lock works from every window of the program, the settings window included.
    m_lockAction->setShortcutContext(Qt::ApplicationShortcut);
    connect(m_lockAction, &QAction::triggered, &m_state, &AppState::lock);
    vaultMenu->addSeparator();
    // Quitting closes every window, which ends the program the way closing the last
    // window does.
    QAction* quit = addCommand(QStringLiteral("Quit"), QStringLiteral("quitAction"), QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, this, [] { QApplication::closeAllWindows(); });

    connect(&m_state, &AppState::stateChanged, this, &RootWindow::refresh);
    refresh();
}

RootWindow::~RootWindow() = default;

QSize RootWindow::defaultSize(LaunchMode mode, bool runningFromBackup)
{
    if (mode == LaunchMode::challenge || runningFromBackup)
        return { 640, 720 };
    return { 1140, 740 };
}

QSize RootWindow::minimumSizeFor(LaunchMode mode, bool runningFromBackup)
{
    if (mode == LaunchMode::challenge || runningFromBackup)
        return { 640, 600 };
    return { 980, 620 };
}

void RootWindow::endProgramWhenClosed()
{
    // Qt's own rule ends the program when the last "primary" window closes. Settings,
    // alerts and panels left over from a screen a restore's lock replaced can count as
    // such a window, so closing one of them ended the program while the vault window
    // stood (and a backup ran). Only this window's closing ends it now.
    QApplication::setQuitOnLastWindowClosed(false);
    connect(this, &RootWindow::closed, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

void RootWindow::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    if (event->isAccepted())
        emit closed();
}

bool RootWindow::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate) {
        // A face model installed by the command-line tool, or an enrollment changed by
        // another copy, shows without a lock: the screen reads them again.
        if (auto* main = qobject_cast<MainWindowView*>(m_screenWidget.data()))
            main->controller().recheckFace();
        else if (auto* lock = qobject_cast<LockScreenView*>(m_screenWidget.data()))
            lock->controller().recheckMethods();
    }
    return QMainWindow::event(event);
}

void RootWindow::openURL(const QUrl& url)
{
    m_state.handleLaunchURL(url);
}

void RootWindow::bringToFront()
{
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

void RootWindow::refresh()
{
    // A screen that changes the state while it is being built (the main window consumes
    // its hand-overs as it appears) must not start a second screen from inside the first.
    if (m_building) {
        m_refreshPending = true;
        return;
    }
    m_lockAction->setEnabled(!m_state.isLocked());
    updateFileCommands();
    applyAppearance();
    const RootScreen screen = routeFor(m_mode, m_runningFromBackup, m_state);
    if (m_screenWidget && screen == m_screen)
        return;
    m_screen = screen;
    // The old screen may be the one whose button started this change: let it finish first.
    if (m_screenWidget) {
        closeWindowsOwnedBy(m_screenWidget);
        m_screenWidget->hide();
        m_screenWidget->deleteLater();
    }
    m_building = true;
    m_screenWidget = makeScreen(screen);
    m_building = false;
    // takeCentralWidget keeps the old screen alive until its deferred deletion.
    if (centralWidget())
        takeCentralWidget();
    setCentralWidget(m_screenWidget);
    if (auto* main = qobject_cast<MainWindowView*>(m_screenWidget.data()))
        connect(&main->controller(), &MainWindowController::changed, this, &RootWindow::updateFileCommands);
    updateFileCommands();
    if (std::exchange(m_refreshPending, false))
        refresh();
}

void RootWindow::updateFileCommands()
{
    auto* main = qobject_cast<MainWindowView*>(m_screenWidget.data());
    m_importAction->setEnabled(main && main->controller().canImport());
    m_newFolderAction->setEnabled(main && main->controller().canCreateFolder());
}

void RootWindow::closeWindowsOwnedBy(QWidget* screen)
{
    // Dialogs, sheets, panels and menus are separate windows whose parent is the screen
    // or a widget inside it. Each is closed quietly, before the screen goes: no answer is
    // given on its behalf (its signals are blocked), a dialog's own modal loop, if some
    // code runs one, is ended, and the window is hidden at once so nothing of the unlocked
    // vault stays on screen. The screen's deletion then takes them along.
    auto ownedByScreen = [screen](const QWidget* window) {
        for (const QWidget* w = window->parentWidget(); w != nullptr; w = w->parentWidget()) {
            if (w == screen)
                return true;
        }
        return false;
    };
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        if (window == screen || !ownedByScreen(window))
            continue;
        const QSignalBlocker blocker(window);
        if (auto* dialog = qobject_cast<QDialog*>(window))
            dialog->done(QDialog::Rejected);
        window->hide();
        window->deleteLater();
    }
}

QWidget* RootWindow::makeScreen(RootScreen screen)
{
    switch (screen) {
    case RootScreen::onboarding:
        return new OnboardingView(m_state, m_services, this);
    case RootScreen::locked:
        return new LockScreenView(m_state, m_services, this);
    case RootScreen::main:
        return new MainWindowView(m_state, m_preferences, m_services, this);
    case RootScreen::backupAccess:
#ifdef QUILLBOX_HAVE_BACKUP_UI
        if (QWidget* view = makeBackupAccessScreen(m_state, m_services, this))
            return view;
#endif
        break;
    case RootScreen::challenge:
        break;
    }
    // The deletion challenge and the backup-access screen join with their features.
    auto* slot = new QWidget(this);
    slot->setObjectName(screen == RootScreen::challenge ? QStringLiteral("challengeScreen")
                                                        : QStringLiteral("backupAccessScreen"));
    return slot;
}

void RootWindow::applyAppearance()
{
    const QString appearance = m_preferences.appearance();
    if (appearance == m_appliedAppearance)
        return;
    m_appliedAppearance = appearance;
    Quillbox::applyAppearance(appearance);
}

} // namespace Quillbox
