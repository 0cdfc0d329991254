// Program entry: picks the launch mode from the command line, then runs the guardian
// (no window at all) or the windowed application.
#include "AppState.h"
#include "LaunchMode.h"
#include "Preferences.h"
#include "ui/RootWindow.h"

#include "Quillbox/Core/store/DatabaseManager.h"
#include "Quillbox/Core/vault/VaultManager.h"

#include <QApplication>
#include <QCoreApplication>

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
    const LaunchMode mode = launchModeFor(argumentsOf(argc, argv));
    if (mode == LaunchMode::guardian)
        return runGuardian(argc, argv);

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quillbox"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillbox"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("QELT Vault"));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.quillbox.app"));
    QApplication::setQuitOnLastWindowClosed(true);

    Preferences preferences;
    AppState state(AppStateCollaborators::fromSharedServices(), preferences);

    RootWindow window(state, mode, false);
    window.show();

    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [] {
        VaultManager::shared().lock();
        DatabaseManager::shared().close();
    });
    return app.exec();
}
