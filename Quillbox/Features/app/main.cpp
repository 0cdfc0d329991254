// Program entry: picks the launch mode from the command line, then runs the guardian
// (no window at all) or the windowed application.
#include "AppState.h"
#include "LaunchMode.h"
#include "Preferences.h"
#include "screens/DesktopEntry.h"
#include "screens/FilesViewController.h"
#include "screens/SingleInstance.h"
#include "settings/SystemSettingsServices.h"
#include "ui/Appearance.h"
#include "ui/RootWindow.h"
#include "ui/SharedServices.h"
#include "ui/StartupTiming.h"

#include "Quillbox/Core/common/ProcessHardening.h"
#include "Quillbox/Core/platform/SessionEvents.h"
#include "Quillbox/Core/store/DatabaseManager.h"
#include "Quillbox/Core/store/FileManagerService.h"
#include "Quillbox/Core/vault/AuthManager.h"
#include "Quillbox/Core/vault/VaultManager.h"
#ifdef QUILLBOX_HAVE_DELETION
#include "Quillbox/Features/deletion/GuardianService.h"
#include "Quillbox/Features/deletion/ui/ChallengeMode.h"
#ifdef QUILLBOX_HAVE_HIDDENAPPS_UI
#include "ui/ChallengeHiddenApps.h"
#endif
#endif
#ifdef QUILLBOX_HAVE_BACKUP
#include "Quillbox/Features/backup/BackupManager.h"
#include "Quillbox/Features/backup/DeletionBackupManager.h"
#endif
#ifdef QUILLBOX_HAVE_FACE_UI
#include "ui/FaceSheets.h"

#include "Quillbox/Features/face/ui/FaceCameraServices.h"
#endif
#ifdef QUILLBOX_HAVE_HIDDENAPPS_UI
#include "screens/HiddenAppsServices.h"

#include "Quillbox/Core/platform/AdministratorRunner.h"
#include "Quillbox/Core/platform/FileFlags.h"
#include "Quillbox/Core/platform/LaunchServices.h"
#include "Quillbox/Core/platform/Trash.h"
#include "Quillbox/Core/platform/Workspace.h"
#include "Quillbox/Features/hiddenapps/HiddenAppsScreenController.h"
#include "Quillbox/Features/hiddenapps/HiddenAppsService.h"
#include "Quillbox/Features/hiddenapps/HiddenAppsStore.h"
#include "Quillbox/Features/hiddenapps/LaunchLinkSetup.h"
#endif

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <memory>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

using namespace Quillbox;

namespace {

QStringList argumentsOf(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// The guardian runs without any window, menu or application state, and always ends the
// process with status 0, whether or not it could watch anything.
int runGuardian(int argc, char* argv[])
{
#ifdef QUILLBOX_HAVE_DELETION
    return runGuardianMode(argc, argv);
#else
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quillbox"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillbox"));
    return 0;
#endif
}

int g_signalPipe[2] = { -1, -1 };

void onTerminationSignal(int)
{
    const char byte = 1;
    if (::write(g_signalPipe[0], &byte, 1) < 0) {
        // Nothing can be done inside a signal handler; the request is lost.
    }
}

// A termination request from the session (logout, SIGTERM, Ctrl-C in a terminal) quits
// through the event loop, so decrypted temporary copies are erased and the database is
// closed exactly as when the window closes.
void quitOnTerminationSignals(QCoreApplication& app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
        char byte = 0;
        if (::read(g_signalPipe[1], &byte, 1) < 0)
            byte = 0;
        notifier->setEnabled(false);
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : { SIGTERM, SIGINT, SIGHUP })
        ::sigaction(signal, &action, nullptr);
}

// The bundle this program runs from ("….app", three levels above the executable), or
// empty when it does not run from one.
QString ownBundlePath()
{
    QDir folder(QCoreApplication::applicationDirPath());
    if (folder.dirName() != QLatin1String("MacOS") || !folder.cdUp() || folder.dirName() != QLatin1String("Contents")
        || !folder.cdUp() || QFileInfo(folder.absolutePath()).suffix() != QLatin1String("app"))
        return {};
    return folder.absolutePath();
}

// A copy started from a backup folder leaves the user's desktop settings alone.
bool runsFromBackupCopy()
{
#ifdef QUILLBOX_HAVE_BACKUP
    return DeletionBackupManager::currentLocation().has_value();
#else
    return false;
#endif
}

#ifdef QUILLBOX_HAVE_HIDDENAPPS_UI
// The platform services hidden apps use, for the life of the program.
struct HiddenAppsPlatformServices {
    PkexecAdministratorRunner administrator;
    LinuxWorkspace workspace;
    DesktopEntryLaunchServices launchServices;
    LinuxFileFlags flags;
    LinuxTrash trash;

    HiddenAppsPlatform platform()
    {
        return HiddenAppsPlatform { administrator, workspace, launchServices, flags, trash };
    }
};
#endif

// The windows, the application state and what they work with, for one run of the event
// loop. Everything here goes before the application object does.
int runWindows(QApplication& app, LaunchMode mode, SingleInstance& instance, const QUrl& launchURL)
{
    Preferences preferences;
    QPointer<RootWindow> windowRef;
    AppStateCollaborators collaborators = AppStateCollaborators::fromSharedServices();
    collaborators.activateApplication = [&windowRef] {
        if (windowRef)
            windowRef->bringToFront();
    };
#ifdef QUILLBOX_HAVE_HIDDENAPPS_UI
    HiddenAppsPlatformServices hiddenAppsPlatform;
    HiddenAppsService hiddenAppsService(VaultManager::shared(), hiddenAppsPlatform.platform(), ownBundlePath());
    HiddenAppsStore hiddenApps(hiddenAppsService, VaultManager::shared());
    // One screen for the life of the program: a panel's answer may come after the window
    // that asked has gone.
    HiddenAppsScreenController hiddenAppsScreen(hiddenApps);
    useHiddenApps(collaborators, hiddenApps);
#endif
    // The whole session's input counts for the auto-lock where the desktop reports it.
    auto sessionIdle = std::make_shared<DBusSessionIdleSource>();
    collaborators.sessionIdleMilliseconds = [sessionIdle] { return sessionIdle->idleMilliseconds(); };
    AppState state(std::move(collaborators), preferences);
    // The screen locking and the machine going to sleep lock the vault (each a preference).
    SessionEvents sessionEvents(QDBusConnection::systemBus(), QDBusConnection::sessionBus());
    QObject::connect(&sessionEvents, &SessionEvents::sessionLocked, &state, &AppState::sessionLocked);
    QObject::connect(&sessionEvents, &SessionEvents::aboutToSleep, &state, &AppState::aboutToSleep);
    ShellServices services = sharedShellServices();
#ifdef QUILLBOX_HAVE_HIDDENAPPS_UI
    useHiddenApps(services, hiddenApps, hiddenAppsScreen);
#endif
#ifdef QUILLBOX_HAVE_FACE_UI
    // Each sheet makes its own camera when it opens; none is opened before.
    useFaceSheets(services, state, systemFaceFlowServices([&state] { return state.isLocked(); }));
#endif

#ifdef QUILLBOX_HAVE_BACKUP
    services.runningBackupLocation = []() -> std::optional<QString> {
        const auto location = DeletionBackupManager::currentLocation();
        return location ? std::optional<QString>(location->folder) : std::nullopt;
    };
    services.isBackupRunning = [] { return BackupManager::shared().isRunning(); };
    // A backup or restore waits for imports, exports and opens, whichever window runs them.
    BackupManager::shared().setOtherWorkProbe([] { return FilesViewController::fileWorkRunning(); });
#endif
    services.openSettings = [&state, &preferences, &services](QWidget* over) -> QWidget* {
        return SettingsWindow::open(state, preferences, services, systemSettingsServices(state, services), over);
    };
    // The appearance reaches every window and alert, from the first one on.
    applyAppearance(preferences.appearance());

    const bool runningFromBackup = services.runningBackupLocation && services.runningBackupLocation().has_value();
    RootWindow window(state, services, preferences, mode, runningFromBackup);
    windowRef = &window;
    window.endProgramWhenClosed();
    StartupTiming::watchFirstFrame(window);
    StartupTiming::mark("window");
    window.show();
    if (runningFromBackup) {
        // Says, for whoever started this copy from a terminal or a script, why it shows the
        // backup screen and neither joins the running program nor touches the menu entry.
        std::fprintf(stderr, "QELT Vault: running from the backup in \"%s\"; the live program and its desktop settings are left alone.\n",
                     qPrintable(*services.runningBackupLocation()));
        std::fflush(stderr);
    }

    QObject::connect(&instance, &SingleInstance::messageReceived, &window, [&window](const QUrl& url) {
        if (url.isEmpty())
            window.bringToFront();
        else
            window.openURL(url);
    });
    if (mode == LaunchMode::normal && !launchURL.isEmpty())
        QTimer::singleShot(0, &window, [&window, launchURL] { window.openURL(launchURL); });

    QObject::connect(&app, &QCoreApplication::aboutToQuit, &window, [&window] {
        // Sheets release their cameras as they close.
        RootWindow::closeWindowsOwnedBy(window.currentScreenWidget());
        // Edits in opened copies reach the vault before the copies go; one that cannot is
        // kept for the next unlock.
        if (VaultManager::shared().isUnlocked())
            (void)FileManagerService::shared().saveChangedCopies();
        FileManagerService::shared().cleanupTemporaryExports();
        VaultManager::shared().lock();
        DatabaseManager::shared().close();
    });
    return app.exec();
}

} // namespace

int main(int argc, char* argv[])
{
    StartupTiming::mark("main");
    hardenProcess(); // before any key or password exists, in every mode
    const QStringList arguments = argumentsOf(argc, argv);
    const LaunchMode mode = launchModeFor(arguments);
    if (mode == LaunchMode::guardian)
        return runGuardian(argc, argv);
#ifdef QUILLBOX_HAVE_DELETION
#ifdef QUILLBOX_HAVE_HIDDENAPPS_UI
    if (mode == LaunchMode::challenge)
        return runChallengeMode(argc, argv, &returnHiddenAppsWithSystemServices);
#else
    if (mode == LaunchMode::challenge)
        return runChallengeMode(argc, argv);
#endif
#endif

    QApplication app(argc, argv);
    StartupTiming::mark("application");
    QCoreApplication::setOrganizationName(QStringLiteral("Quillbox"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillbox"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("QELT Vault"));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.quillbox.app"));
    // The vault window ends the program when it closes; no other window does (see RootWindow).
    QApplication::setQuitOnLastWindowClosed(false);
    quitOnTerminationSignals(app);

    // One normal instance per user: a later start hands its launch URL over and ends.
    // The challenge never takes part, so it can always show; nor does a copy started from
    // a backup folder, which must not hand itself to the live program or rewrite its
    // desktop entry.
    const QUrl launchURL = launchURLFromArguments(arguments);
    SingleInstance instance;
    const bool fromBackupCopy = runsFromBackupCopy();
    if (mode == LaunchMode::normal && !fromBackupCopy) {
        if (instance.handOff(launchURL))
            return 0;
        instance.listen();
        // Lets "qeltvault:" links from launch gates reach this program: its desktop entry,
        // named as the handler of the links.
        (void)DesktopEntry::ensure(DesktopEntry::userApplicationsFolder(), QCoreApplication::applicationFilePath());
#ifdef QUILLBOX_HAVE_HIDDENAPPS_UI
        (void)LaunchLinkSetup::registerLaunchLinkHandler(LaunchLinkSetup::StartKind::normal);
#endif
    }
#ifdef QUILLBOX_HAVE_BACKUP
    if (mode == LaunchMode::normal && !fromBackupCopy) {
        // A restore that a crash interrupted is finished or rolled back before the vault
        // opens, so the onboarding never shows while a vault sits under another name. A
        // copy started from a backup folder leaves that to the live program: a restore it
        // is running at this moment must not be "recovered" from under it.
        DeletionBackupManager::shared().recoverInterruptedRestore();
        BackupManager::shared().recoverInterruptedRestore();
    }
#endif

    // Every unlock path, whichever screen started it, marks the authentication state.
    AuthManager::shared().followUnlocks(VaultManager::shared());

    // Payload pieces of an import that a crash or power cut interrupted: their originals
    // are still where they were, so the pieces are only clutter.
    (void)FileManagerService::shared().removeAbandonedPartials();
    // Payloads whose rows a crash removed just before them.
    (void)FileManagerService::shared().removeOrphanedPayloads();

    StartupTiming::mark("services");
    const int status = runWindows(app, mode, instance, launchURL);
    // Screens and sheets put away at the end go now, while the application still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return status;
}
