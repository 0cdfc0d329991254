// Program entry: picks the launch mode from the command line, then runs the guardian
// (no window at all) or the windowed application.
#include "AppState.h"
#include "LaunchMode.h"
#include "Preferences.h"
#include "screens/DesktopEntry.h"
#include "screens/SingleInstance.h"
#include "ui/RootWindow.h"
#include "ui/SharedServices.h"

#include "Quillbox/Core/store/DatabaseManager.h"
#include "Quillbox/Core/store/FileManagerService.h"
#include "Quillbox/Core/vault/VaultManager.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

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
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quillbox"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillbox"));
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    const QStringList arguments = argumentsOf(argc, argv);
    const LaunchMode mode = launchModeFor(arguments);
    if (mode == LaunchMode::guardian)
        return runGuardian(argc, argv);

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quillbox"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillbox"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("QELT Vault"));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.quillbox.app"));
    QApplication::setQuitOnLastWindowClosed(true);

    // One normal instance per user: a later start hands its launch URL over and ends.
    // The challenge never takes part, so it can always show.
    const QUrl launchURL = launchURLFromArguments(arguments);
    SingleInstance instance;
    if (mode == LaunchMode::normal) {
        if (instance.handOff(launchURL))
            return 0;
        instance.listen();
        // Lets "qeltvault:" links from launch gates reach this program.
        (void)DesktopEntry::ensure(DesktopEntry::userApplicationsFolder(), QCoreApplication::applicationFilePath());
    }

    Preferences preferences;
    QPointer<RootWindow> windowRef;
    AppStateCollaborators collaborators = AppStateCollaborators::fromSharedServices();
    collaborators.activateApplication = [&windowRef] {
        if (windowRef)
            windowRef->bringToFront();
    };
    AppState state(std::move(collaborators), preferences);
    ShellServices services = sharedShellServices();

    // The backup-access screen joins with the backup feature; until then no running copy
    // counts as living inside a backup folder.
    const bool runningFromBackup = services.runningBackupLocation && services.runningBackupLocation().has_value();
    RootWindow window(state, services, preferences, mode, runningFromBackup);
    windowRef = &window;
    window.show();

    QObject::connect(&instance, &SingleInstance::messageReceived, &window, [&window](const QUrl& url) {
        if (url.isEmpty())
            window.bringToFront();
        else
            window.openURL(url);
    });
    if (mode == LaunchMode::normal && !launchURL.isEmpty())
        QTimer::singleShot(0, &window, [&window, launchURL] { window.openURL(launchURL); });

    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [] {
        FileManagerService::shared().cleanupTemporaryExports();
        VaultManager::shared().lock();
        DatabaseManager::shared().close();
    });
    return app.exec();
}
