#include "RootWindow.h"

#include "Appearance.h"
#include "LockScreenView.h"
#include "MainWindowView.h"
#include "OnboardingView.h"

#include "../AppState.h"
#include "../Preferences.h"
#include "../screens/ShellServices.h"

#ifdef QUILLBOX_HAVE_BACKUP_UI
#include "../screens/SingleInstance.h"
#include "Quillbox/Features/backup/DeletionBackupManager.h"
#include "Quillbox/Features/backup/ui/BackupAccessView.h"
#endif

#include <QAction>
#include <QApplication>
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

    // No "New Window" or other new-item commands: one window only.
    QMenu* vaultMenu = menuBar()->addMenu(QStringLiteral("Vault"));
    m_lockAction = vaultMenu->addAction(QStringLiteral("Lock Vault"));
    m_lockAction->setObjectName(QStringLiteral("lockVaultAction"));
    m_lockAction->setShortcut(MainWindowController::lockShortcut());
    m_lockAction->setShortcutContext(Qt::ApplicationShortcut);
    connect(m_lockAction, &QAction::triggered, &m_state, &AppState::lock);
    QAction* settings = vaultMenu->addAction(QStringLiteral("Settings\u2026"));
    settings->setObjectName(QStringLiteral("settingsAction"));
    connect(settings, &QAction::triggered, this, [this] {
        if (m_services.openSettings && m_screenWidget)
            m_services.openSettings(m_screenWidget);
    });

    // Quitting has no menu entry, only its key: closing every window ends the program the
    // way closing the last window does.
    auto* quit = new QAction(QStringLiteral("Quit"), this);
    quit->setObjectName(QStringLiteral("quitAction"));
    // Spelled out: the standard Quit key is empty in some keyboard schemes.
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::WindowShortcut);
    connect(quit, &QAction::triggered, this, [] { QApplication::closeAllWindows(); });
    addAction(quit);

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
    if (std::exchange(m_refreshPending, false))
        refresh();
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
