#include "SharedServices.h"

#include "../screens/DesktopApplications.h"

#include "Quillbox/Core/platform/FileOpener.h"
#include "Quillbox/Core/store/DatabaseManager.h"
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
#include <QStandardPaths>
#include <QUrl>

#include <memory>

namespace Quillbox {

namespace {

// Whether the desktop has something to open `path` with. Asked first so the answer is
// known now (the launcher would fail later) and no warning naming a decrypted copy is
// printed.
bool canOpenWithDesktop(const QString& path)
{
    return !QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()
        && DesktopApplications::fromEnvironment().hasApplicationFor(DesktopApplications::mimeTypesOfFile(path));
}

bool openWithDesktop(const QString& path)
{
    return canOpenWithDesktop(path) && QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

// Opening a decrypted copy: refused at once when the desktop has no application for its
// type, otherwise handed to xdg-open, whose exit status says whether it worked (the
// desktop services would only say that the request was made).
class DesktopFileOpener final : public FileOpener {
public:
    void openWithDefaultApplication(const QString& path, Outcome outcome) override
    {
        if (!canOpenWithDesktop(path)) {
            outcome(FileOpenError::noApplication);
            return;
        }
        m_xdgOpen.openWithDefaultApplication(path, std::move(outcome));
    }

private:
    XdgFileOpener m_xdgOpen;
};

} // namespace

bool revealInFileViewer(const QString& path)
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
                return true;
        }
    }
    // No file manager answers on the bus: open the folder that holds the item, if the
    // desktop has anything that opens folders.
    return openWithDesktop(QFileInfo(path).absolutePath());
}

ShellServices sharedShellServices()
{
#if defined(QUILLBOX_HAVE_AUTH_UI)
    installAuthPromptDialogs();
#endif
    FileManagerService::shared().setFileOpener(std::make_unique<DesktopFileOpener>());
    ShellServices s = ShellServices::over(VaultManager::shared(), AuthManager::shared(), FileManagerService::shared());
    s.databaseVersion = [] { return DatabaseManager::shared().dataVersion(); };
#if defined(QUILLBOX_HAVE_FACE)
    s.isFaceModelAvailable = [] { return FaceRecognitionModel::isBundled(); };
    s.isFaceEnrolled = [] { return FaceAuthManager::shared().isEnrolled(); };
    s.refreshFaceStatus = [] { FaceAuthManager::shared().refreshStatus(); };
    s.removeFaceEnrollment = [] { FaceAuthManager::shared().removeEnrollment(); };
    s.watchFaceStatus = [](QObject* receiver, std::function<void()> changed) {
        QObject::connect(&FaceAuthManager::shared(), &FaceAuthManager::isEnrolledChanged, receiver,
                         [changed = std::move(changed)] { changed(); });
    };
#endif
    s.revealInFileViewer = [](const QString& path) { return revealInFileViewer(path); };
    return s;
}

} // namespace Quillbox
