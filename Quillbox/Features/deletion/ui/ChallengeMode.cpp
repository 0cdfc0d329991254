/*
 * Runs the deletion challenge as a program of its own. It builds a widget application and takes
 * the single-challenge lifetime, returning at once if another challenge holds it. It wires the
 * controller's services to this process's face stage, file-browser reveal and hidden-app restore,
 * then shows the view centred on its screen. The event loop ends when the last window closes,
 * except while a deletion is running; after that the lifetime is finished and the vault is locked.
 */
#include "ChallengeMode.h"

#include "DeletionChallengeView.h"
#include "FaceStageHook.h"

#include "Quillbox/Core/vault/AuthManager.h"
#include "Quillbox/Core/vault/VaultManager.h"
#include "Quillbox/Features/backup/DeletionBackupManager.h"
#include "Quillbox/Features/deletion/ChallengeServices.h"
#include "Quillbox/Features/deletion/GuardianService.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QScreen>
#include <QUrl>

namespace Quillbox {

namespace {

void reveal(const QString& folder)
{
    // Asks the desktop's file manager over the session bus to show the folder selected, waiting at
    // most three seconds; any reply other than a method return falls back to opening the folder's
    // parent directory.
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList { QUrl::fromLocalFile(folder).toString() } << QString();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(folder).absolutePath()));
}

} // namespace

int runChallengeMode(int argc, char* argv[], std::function<std::vector<DeletionChallengeController::HiddenAppReturn>()> restoreHiddenApps)
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quillbox"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillbox"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("QELT Vault"));
    // Automatic quitting is off so the lastWindowClosed handler below can refuse to quit while
    // session.isDeleting is set.
    QApplication::setQuitOnLastWindowClosed(false);

    ChallengeLifetime lifetime;
    if (!lifetime.acquire())
        return 0; // a challenge is showing already
    DeletionBackupManager::shared().recoverInterruptedRestore();
    AuthManager::shared().followUnlocks(VaultManager::shared());

    DeletionChallengeSession& session = DeletionChallengeSession::shared();
    DeletionChallengeController::Services services = sharedChallengeServices();
    services.makeFaceStage = deletionFaceStageFactory();
    services.revealInFileBrowser = &reveal;
    services.restoreHiddenApps = std::move(restoreHiddenApps);
    DeletionChallengeController controller(std::move(services), session);
    DeletionChallengeView view(controller, session, &deletionFaceStageView);
    view.resize(640, 720);
    if (const QScreen* screen = view.screen())
        view.move(screen->availableGeometry().center() - view.rect().center());
    view.show();

    // The last window closing quits, unless the deletion runs.
    QObject::connect(&app, &QApplication::lastWindowClosed, &app, [&session] {
        if (!session.isDeleting)
            QCoreApplication::quit();
    });
    const int status = app.exec();
    // finish() and lock() run after the event loop returns, whatever ended it.
    lifetime.finish();
    VaultManager::shared().lock();
    return status;
}

} // namespace Quillbox
