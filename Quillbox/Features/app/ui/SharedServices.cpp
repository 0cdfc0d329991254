#include "SharedServices.h"

#include "Quillbox/Core/platform/FileOpener.h"
#include "Quillbox/Core/store/FileManagerService.h"
#include "Quillbox/Core/vault/AuthManager.h"
#include "Quillbox/Core/vault/VaultManager.h"

#if defined(QUILLBOX_HAVE_AUTH_UI)
#include "Quillbox/Features/app/auth/AuthPromptDialogs.h"
#endif
#if defined(QUILLBOX_HAVE_FACE)
#include "Quillbox/Features/face/FaceAuthManager.h"
#include "Quillbox/Features/face/FaceRecognitionModel.h"
#endif

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace Quillbox {

namespace {

// Opening a decrypted copy goes through the desktop's own services.
class DesktopFileOpener final : public FileOpener {
public:
    bool openWithDefaultApplication(const QString& path) override
    {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    }
};

} // namespace

void revealInFileViewer(const QString& path)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusInterface viewer(QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
                              QStringLiteral("org.freedesktop.FileManager1"), bus);
        viewer.setTimeout(3000);
        if (viewer.isValid()) {
            const QDBusMessage reply = viewer.call(QStringLiteral("ShowItems"),
                                                   QStringList { QUrl::fromLocalFile(path).toString() }, QString());
            if (reply.type() != QDBusMessage::ErrorMessage)
                return;
        }
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

ShellServices sharedShellServices()
{
#if defined(QUILLBOX_HAVE_AUTH_UI)
    installAuthPromptDialogs();
#endif
    FileManagerService::shared().setFileOpener(std::make_unique<DesktopFileOpener>());
    ShellServices s = ShellServices::over(VaultManager::shared(), AuthManager::shared(), FileManagerService::shared());
#if defined(QUILLBOX_HAVE_FACE)
    s.isFaceModelAvailable = [] { return FaceRecognitionModel::isBundled(); };
    s.isFaceEnrolled = [] { return FaceAuthManager::shared().isEnrolled(); };
#endif
    s.revealInFileViewer = [](const QString& path) { revealInFileViewer(path); };
    return s;
}

} // namespace Quillbox
