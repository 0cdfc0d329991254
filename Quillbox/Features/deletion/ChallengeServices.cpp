/*
 * Provides the deletion challenge's default services, built on the shared vault, authentication,
 * backup and deletion-protection instances plus platform trash and process control. The protected
 * bundle is disposed of by one of three routes: it is already gone, it is removed recursively
 * because it is the running bundle, or it is moved to the trash and then checked. Each service is
 * a lambda that reaches the shared instances at call time, so it sees the configuration current
 * when the challenge runs.
 */
#include "ChallengeServices.h"

#include "DeletionPhrase.h"
#include "DeletionProtection.h"
#include "InstanceCloser.h"

#include "Quillbox/Core/platform/Processes.h"
#include "Quillbox/Core/platform/Trash.h"
#include "Quillbox/Core/vault/AuthManager.h"
#include "Quillbox/Core/vault/VaultManager.h"
#include "Quillbox/Features/backup/BackupKeyStore.h"
#include "Quillbox/Features/backup/DeletionBackupManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace Quillbox {

Status trashOriginalApp(const std::optional<GuardianConfig>& config, const std::optional<QString>& runningBundle, Trash& trash)
{
    if (!config)
        return Error::platform(QStringLiteral("The deletion guard configuration is missing."));
    const QString appPath = config->appPath;
    // QFileInfo::exists follows symlinks, so a link whose target is gone reports false; the
    // isSymLink test keeps such a dangling link from counting as already deleted.
    if (!QFileInfo::exists(appPath) && !QFileInfo(appPath).isSymLink())
        return {}; // the usual case: the user deleted it already
    // Both paths are cleaned before comparing, so "/A/X.app/" and "/A/X.app" match and take the
    // removal branch instead of the trash.
    if (runningBundle && QDir::cleanPath(appPath) == QDir::cleanPath(*runningBundle)) {
        if (!QDir(appPath).removeRecursively())
            return Error::platform(QStringLiteral("QELT Vault.app could not be removed."));
        return {};
    }
    if (auto trashed = trash.moveToTrash(appPath); !trashed)
        return trashed.error();
    // A trash call that reports success still fails here if the path remains on disk.
    if (QFileInfo::exists(appPath))
        return Error::platform(QStringLiteral("QELT Vault.app could not be moved to the Trash."));
    return {};
}

DeletionChallengeController::Services sharedChallengeServices()
{
    // Function-local statics outlive every returned Services value, so the lambdas can use them
    // without capturing.
    static LinuxTrash trash;
    static LinuxProcessControl processes;
    DeletionChallengeController::Services s;
    // The right password also opens the vault for this process: the hidden apps' list is
    // sealed with its key, and they go back to their places before the program goes.
    s.verifyPassword = [](const QString& password) -> Result<bool> {
        const Status unlocked = VaultManager::shared().unlockVault(password);
        if (unlocked)
            return true;
        // Only a wrong password becomes a plain false that the controller counts as an attempt;
        // any other vault error is passed on as an error.
        if (unlocked.error().is(VaultError::invalidPassword))
            return false;
        return unlocked.error();
    };
    s.isTouchIDAvailable = [] { return AuthManager::shared().isTouchIDAvailable(); };
    s.authenticateWithTouchID = [](const QString& reason, std::function<void(Result<bool>)> done) {
        AuthManager::shared().authenticateWithTouchID(reason, nullptr, std::move(done));
    };
    s.verifyPhrase = [](const QString& phrase) {
        const auto directory = VaultManager::shared().getVaultDirectory();
        // Without a vault directory there is no phrase to compare against, so every phrase is
        // rejected.
        return directory && DeletionPhrase(*directory).verify(phrase);
    };
    s.hasBackupKey = [] { return BackupKeyStore::shared().hasKey(); };
    // Passes this process's id and a ten-second limit.
    s.closeOtherInstances = [] { closeOtherInstances(processes, ::getpid(), std::chrono::seconds(10)); };
    s.createBackup = []() -> Result<QString> {
        auto& backups = DeletionBackupManager::shared();
        // The provider is installed on every backup and reads the protection config when the
        // manager calls it; with no config it returns nullopt.
        backups.setProtectedPathsProvider([]() -> std::optional<DeletionBackupManager::ProtectedPaths> {
            const auto config = DeletionProtection::shared().config();
            if (!config)
                return std::nullopt;
            return DeletionBackupManager::ProtectedPaths { config->appPath, config->projectPath };
        });
        const auto bundle = DeletionProtection::shared().runningBundle();
        // With no running bundle, an empty path is passed.
        auto made = backups.createBackup(bundle.value_or(QString()));
        if (!made)
            return made.error();
        return made->folder;
    };
    s.trashOriginalApp = [] {
        return trashOriginalApp(DeletionProtection::shared().config(), DeletionProtection::shared().runningBundle(), trash);
    };
    s.uninstallAfterDeletion = [] { DeletionProtection::shared().uninstallAfterDeletion(); };
    s.deferChallenge = [](int minutes) { DeletionProtection::shared().deferChallenge(minutes); };
    s.quit = [] { QCoreApplication::quit(); };
    return s;
}

} // namespace Quillbox
