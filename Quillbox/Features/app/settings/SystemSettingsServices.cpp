/*
 * Fills the settings window's service functions with the application's shared managers: the vault
 * and authentication managers for the security tab, the file manager and, when built with backup
 * support, the backup manager for the storage tab. Deletion protection and password change exist
 * only when built with `QUILLBOX_HAVE_DELETION` or `QUILLBOX_HAVE_BACKUP`; otherwise simple
 * replacements are put in place. Blocking work goes through `runOffMainThread`, which runs it on
 * Qt's thread pool and returns the result on the context object's thread.
 */
#include "SystemSettingsServices.h"

#include "Quillbox/Core/store/FileManagerService.h"
#include "Quillbox/Core/vault/AuthManager.h"
#include "Quillbox/Core/vault/VaultManager.h"
#include "Quillbox/Features/app/AppState.h"
#include "Quillbox/Features/app/screens/FilesViewController.h"
#include "Quillbox/Features/app/screens/ShellServices.h"
#ifdef QUILLBOX_HAVE_BACKUP
#include "Quillbox/Core/store/DatabaseManager.h"
#include "Quillbox/Core/vault/KeychainManager.h"
#include "Quillbox/Features/backup/BackupKeyStore.h"
#include "Quillbox/Features/backup/BackupManager.h"
#include "Quillbox/Features/backup/PasswordChange.h"
#endif
#ifdef QUILLBOX_HAVE_DELETION
#include "Quillbox/Features/deletion/DeletionPhrase.h"
#include "Quillbox/Features/deletion/DeletionProtection.h"
#endif

#include <QDir>
#include <QFile>
#include <QFutureWatcher>
#include <QPointer>
#include <QtConcurrent>

#include <algorithm>
#include <atomic>

namespace Quillbox {

void runOffMainThread(QObject* context, std::function<void()> work, std::function<void()> then)
{
    // The watcher is a child of `context`, so it dies with it; connecting `finished` with
    // `context` as receiver drops `then` once the context is destroyed.
    auto* watcher = new QFutureWatcher<void>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, then = std::move(then)] {
        // The watcher deletes itself later, after this slot has returned.
        watcher->deleteLater();
        then();
    });
    // The future is set only after the connection, so a quick finish still reaches `then`.
    watcher->setFuture(QtConcurrent::run(std::move(work)));
}

SettingsServices systemSettingsServices(AppState& state, ShellServices& shell)
{
    // The functions capture `state`, the shell's reveal service and the shared managers by
    // reference, so `state` must outlive every function put in here.
    SettingsServices s;
    VaultManager& vault = VaultManager::shared();
    AuthManager& auth = AuthManager::shared();

    SettingsController::Services& security = s.security;
    security.isLocked = [&state] { return state.isLocked(); };
    security.hasMasterKey = [&vault] { return vault.getMasterKey() != nullptr; };
    security.lock = [&state] { state.lock(); };
    security.isTouchIDAvailable = [&auth] { return auth.isTouchIDAvailable(); };
    security.hasBiometricKey = [&auth] { return auth.hasBiometricKey(); };
    security.authenticate = [&auth, &state](const QString& reason, std::function<void(Result<bool>)> done) {
        auth.authenticateWithTouchID(reason, &state, std::move(done));
    };
    security.storeBiometricKey = [&auth, &vault]() -> Status {
        const auto key = vault.getMasterKey();
        // A locked vault has no key to store, so the error is the controller's locked message.
        if (!key)
            return Error::platform(SettingsController::lockedMessage);
        return auth.storeBiometricKey(*key);
    };
    security.removeBiometricKey = [&auth] { auth.removeBiometricKey(); };
#ifdef QUILLBOX_HAVE_DELETION
    security.isDeletionProtectionSupported = [] { return DeletionProtection::shared().isSupported(); };
    security.isDeletionProtectionEnabled = [] { return DeletionProtection::shared().isEnabled(); };
    security.enableDeletionProtection = [&state](std::function<void(Status)> done) {
        // Installing copies the bundle and talks to the service manager: never on the
        // main thread.
        auto status = std::make_shared<Status>();
        runOffMainThread(
            &state, [status] { *status = DeletionProtection::shared().enable(); },
            [status, done = std::move(done)] { done(*status); });
    };
    security.disableDeletionProtection = [] { DeletionProtection::shared().disable(true); };
    security.setRecoveryPhrase = [&vault](const QString& phrase) -> Status {
        const auto directory = vault.getVaultDirectory();
        if (!directory)
            return Error::platform(SettingsController::lockedMessage);
        return DeletionPhrase(*directory).setPhrase(phrase);
    };
#else
    security.isDeletionProtectionSupported = [] { return false; };
    security.isDeletionProtectionEnabled = [] { return false; };
    security.enableDeletionProtection = [](std::function<void(Status)> done) {
        // Reports the error at once, on the calling thread, without starting any work.
        done(Error::platform(QStringLiteral("Deletion protection is not part of this build.")));
    };
    security.disableDeletionProtection = [] {};
#endif

#ifdef QUILLBOX_HAVE_BACKUP
    security.changeMasterPassword = [&state, &vault](const QString& current, const QString& next, const QString& again,
                                                     std::function<void(qint64, qint64)> progress,
                                                     std::function<void(Result<QString>)> done) {
        // Starts as an empty success, overwritten by the worker.
        auto result = std::make_shared<Result<QString>>(QString());
        // Progress comes from the working threads; the screen hears of it on the main
        // thread, once per thousandth.
        auto shown = std::make_shared<std::atomic<int>>(-1);
        QPointer<QObject> receiver(&state);
        BackupManager::Progress report = [receiver, shown, progress](qint64 doneBytes, qint64 total) {
            // E.g. 500 of 2000 bytes gives 250; a total of 0 or less gives 0, and values are
            // clamped to 0..1000.
            const int permille = total > 0 ? static_cast<int>(std::clamp<qint64>(doneBytes * 1000 / total, 0, 1000)) : 0;
            // `exchange` returns the previous value, so a report with the same permille is
            // dropped, as is any report after `state` is gone.
            if (shown->exchange(permille) == permille || !receiver)
                return;
            QMetaObject::invokeMethod(receiver, [progress, doneBytes, total] { progress(doneBytes, total); }, Qt::QueuedConnection);
        };
        runOffMainThread(
            &state,
            [result, report, current, next, again, &vault] {
                PasswordChange::Options options;
                // The callback passed here removes `faceauth.bin` from the vault directory, when a
                // directory is known.
                options.keyCopies = PasswordChange::standardKeyCopies(KeychainManager::shared(), BackupKeyStore::shared(), [&vault] {
                    if (const auto directory = vault.getVaultDirectory())
                        (void)QFile::remove(QDir(*directory).filePath(QStringLiteral("faceauth.bin")));
                });
                PasswordChange change(vault, DatabaseManager::shared(), BackupManager::shared(), options);
                auto changed = change.change(current, next, again, report);
                // A success stores its message text; a failure stores its error.
                if (changed)
                    *result = changed->message();
                else
                    *result = changed.error();
            },
            [result, done = std::move(done)] { done(*result); });
    };
#endif

    StorageSettingsController::Services& storage = s.storage;
    FileManagerService& files = FileManagerService::shared();
    // The storage tab shares the security tab's lock state and lock action.
    storage.isLocked = security.isLocked;
    storage.lock = security.lock;
    storage.isVaultUnlocked = [&vault] { return vault.getMasterKey() != nullptr; };
    storage.vaultDirectory = [&vault] { return vault.getVaultDirectory(); };
    storage.locationText = [&vault] {
        const auto directory = vault.getVaultDirectory();
        // The location is shown relative to the home directory; with no vault directory it is
        // empty.
        return directory ? vaultLocationText(*directory, QDir::homePath()) : QString();
    };
    storage.storageStats = [&files] { return files.storageStats(); };
    // The result of saving is discarded.
    storage.saveOpenedCopies = [&files] { (void)files.saveChangedCopies(); };
    storage.verifyIntegrity = [&files] { return files.verifyIntegrity(); };
#ifdef QUILLBOX_HAVE_BACKUP
    BackupManager& backups = BackupManager::shared();
    storage.createBackup = [&backups](const QString& destination, const StorageSettingsController::Progress& progress) {
        return backups.createBackup(destination, progress);
    };
    storage.restore = [&backups](const QString& folder, const StorageSettingsController::Progress& progress) {
        return backups.restore(folder, progress);
    };
    // Reduces the check to a status: only whether the folder holds a usable backup is passed on.
    storage.checkBackup = [&backups](const QString& folder) -> Status {
        auto checked = backups.verifyBackup(folder);
        if (!checked)
            return checked.error();
        return {};
    };
    storage.isOtherWorkRunning = [&files, &backups] {
        // Counts as busy during an import, file work in the files view, or a running backup or
        // restore.
        return files.isImporting() || FilesViewController::fileWorkRunning() || backups.isRunning();
    };
#else
    storage.isOtherWorkRunning = [&files] { return files.isImporting() || FilesViewController::fileWorkRunning(); };
#endif
    storage.reveal = shell.revealInFileViewer;
    // Passed on without a null check: the storage tab always gets background work in this setup.
    storage.runInBackground = runOffMainThread;
    return s;
}

} // namespace Quillbox
