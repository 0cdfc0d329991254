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
#include <QPointer>
#include <QStandardPaths>
#include <QUrl>

#include <memory>
#include <vector>

namespace Quillbox {

namespace {

// Who wants to hear about files the desktop cannot open (the main window, while it shows).
class OpenFailureListeners final {
public:
    void add(QObject* receiver, std::function<void(const QString&)> noApplication)
    {
        m_listeners.push_back({ receiver, std::move(noApplication) });
    }

    void notify(const QString& path)
    {
        std::erase_if(m_listeners, [](const Listener& listener) { return listener.receiver.isNull(); });
        const std::vector<Listener> listeners = m_listeners; // a listener may subscribe anew
        for (const Listener& listener : listeners) {
            if (listener.receiver)
                listener.noApplication(path);
        }
    }

private:
    struct Listener {
        QPointer<QObject> receiver;
        std::function<void(const QString&)> noApplication;
    };
    std::vector<Listener> m_listeners;
};

// Asks the desktop to open `path` when something is there to do it. Checked first so the
// answer is known now (the launcher would fail later, unseen) and no warning naming a
// decrypted copy is printed.
bool openWithDesktop(const QString& path)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
        return false;
    if (!DesktopApplications::fromEnvironment().hasApplicationFor(DesktopApplications::mimeTypesOfFile(path)))
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

// Opening a decrypted copy goes through the desktop's own services; a file nothing can
// open is reported to whoever listens.
class DesktopFileOpener final : public FileOpener {
public:
    explicit DesktopFileOpener(std::shared_ptr<OpenFailureListeners> listeners)
        : m_listeners(std::move(listeners))
    {
    }

    bool openWithDefaultApplication(const QString& path) override
    {
        const bool opened = openWithDesktop(path);
        if (!opened)
            m_listeners->notify(path);
        return opened;
    }

private:
    std::shared_ptr<OpenFailureListeners> m_listeners;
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
    auto listeners = std::make_shared<OpenFailureListeners>();
    FileManagerService::shared().setFileOpener(std::make_unique<DesktopFileOpener>(listeners));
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
    s.watchOpenFailures = [listeners](QObject* receiver, std::function<void(const QString&)> noApplication) {
        listeners->add(receiver, std::move(noApplication));
    };
    return s;
}

} // namespace Quillbox
