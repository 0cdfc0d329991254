/*
 * Fills a ShellServices with callbacks bound by reference to a vault manager, an authentication
 * manager and a file service, and turns a vault directory into display text. The callbacks hold
 * only references, so the three objects must outlive every copy of the returned struct. Every
 * other entry stays empty.
 */
#include "ShellServices.h"

#include "Quillbox/Core/store/FileManagerService.h"
#include "Quillbox/Core/vault/AuthManager.h"
#include "Quillbox/Core/vault/VaultManager.h"

#include <QDir>
#include <QTimer>

namespace Quillbox {

ShellServices ShellServices::over(VaultManager& vault, AuthManager& auth, FileManagerService& files)
{
    ShellServices s;
    s.createVault = [&vault](const QString& password) { return vault.createVault(password); };
    s.unlockVault = [&vault](const QString& password) { return vault.unlockVault(password); };
    s.isVaultUnlocked = [&vault] { return vault.isUnlocked(); };
    s.vaultDirectory = [&vault] { return vault.getVaultDirectory(); };
    s.checkLockout = [&auth] { return auth.checkLockout(); };
    s.recordFailedAttempt = [&auth] { auth.recordFailedAttempt(); };
    // Usable only with both a stored biometric key and available hardware.
    s.isTouchIDUsable = [&auth] { return auth.hasBiometricKey() && auth.isTouchIDAvailable(); };
    s.unlockWithTouchID = [&auth, &vault](QObject* receiver, std::function<void(Status)> done) {
        auth.unlockWithTouchID(vault, receiver, std::move(done));
    };
    s.isSilentAuthError = [](const Error& error) { return AuthManager::isSilent(error); };
    s.files = &files;
    // The connection lasts until receiver is destroyed; the callback is moved into the connected
    // lambda.
    s.watchOpenFailures = [&files](QObject* receiver, std::function<void(const QString&, const Error&)> failed) {
        QObject::connect(&files, &FileManagerService::openFailed, receiver,
                         [failed = std::move(failed)](const QString& name, const Error& error) { failed(name, error); });
    };
    s.schedule = [](int milliseconds, QObject* context, std::function<void()> action) {
        // The timer is bound to context, so the action is dropped if context is destroyed first.
        QTimer::singleShot(milliseconds, context, std::move(action));
    };
    return s;
}

QString vaultLocationText(const QString& vaultDirectory, const QString& homeDirectory)
{
    const QString path = QDir::cleanPath(vaultDirectory);
    const QString home = QDir::cleanPath(homeDirectory);
    // An empty or root home is never shortened, so a home of "/" does not turn every path into a
    // "~" path.
    if (!home.isEmpty() && home != QLatin1String("/")) {
        if (path == home)
            return QStringLiteral("~");
        // The slash check keeps a sibling folder from matching. For example, with home /home/user,
        // /home/user/.local/share/Quillbox becomes ~/.local/share/Quillbox, but /home/user2 stays
        // as it is.
        if (path.startsWith(home + QLatin1Char('/')))
            return QStringLiteral("~") + path.mid(home.size());
    }
    return path;
}

} // namespace Quillbox
