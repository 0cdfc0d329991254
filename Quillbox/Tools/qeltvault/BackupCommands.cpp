// Manual backups: backup, restore-backup, verify-backup. (restore takes an item out of
// the trash; restore-backup replaces the whole vault.)
#include "Cli.h"
#include "TerminalText.h"

#include "Quillbox/Core/common/SecureBytes.h"
#include "Quillbox/Core/vault/VaultManager.h"
#include "Quillbox/Features/backup/BackupManager.h"
#include "Quillbox/Features/backup/DeletionBackupManager.h"

#include <QFileInfo>

#include <algorithm>
#include <memory>
#include <mutex>

using namespace Quillbox;
using Cli::Context;

namespace {

// True only for exactly one argument. Otherwise it prints the usage line, and the callers return
// 2: the exit code these commands use for bad usage, against 1 for a failed operation.
bool expectOneArgument(const Context& context, const char* usage)
{
    if (context.arguments().size() == 1)
        return true;
    Context::err(QStringLiteral("Usage: qeltvault %1").arg(QLatin1StringView(usage)));
    return false;
}

int backupCommand(Context& context)
{
    if (!expectOneArgument(context, "backup FOLDER"))
        return 2;
    // The password is only verified here, not used to unlock anything.
    if (!Cli::checkVaultPassword(context))
        return 1;
    // On a terminal, this shows a line with a running percentage; endProgress clears it before the
    // result or the error is printed.
    auto made = BackupManager::shared().createBackup(context.arguments().first(),
                                                     Context::percentProgress(QStringLiteral("Copying and checking the vault…")));
    Context::endProgress();
    if (!made) {
        Context::err(made.error().message());
        return 1;
    }
    // *made is the new backup folder's path, printed as the only output line.
    Context::out(*made);
    return 0;
}

int restoreBackupCommand(Context& context)
{
    if (!expectOneArgument(context, "restore-backup BACKUP_FOLDER"))
        return 2;
    BackupManager& manager = BackupManager::shared();
    // A folder that is not a backup is refused before the password is asked for.
    if (!BackupManager::vaultFolderOf(context.arguments().first())) {
        // verifyBackup supplies the specific reason. If it somehow succeeds, the generic
        // invalid-backup message is shown, because vaultFolderOf still found no vault folder.
        auto checked = manager.verifyBackup(context.arguments().first());
        Context::err(checked ? ErrorTraits<BackupError>::describe(BackupError::invalidBackup) : checked.error().message());
        return 1;
    }
    // Unlocked, so that the restore can tell whether the vault it brings back opens the
    // hidden apps this one keeps; the restore locks it again.
    if (VaultManager::shared().vaultExists() && !Cli::unlockSharedVault(context))
        return 1;
    // On success, the result holds an optional path: set when an existing vault was moved aside,
    // empty when there was none.
    auto restored = manager.restore(context.arguments().first(), Context::percentProgress(QStringLiteral("Restoring the vault…")));
    Context::endProgress();
    if (!restored) {
        Context::err(restored.error().message());
        return 1;
    }
    // The first * unwraps the result, the second the optional path.
    if (*restored)
        Context::out(QStringLiteral("The previous vault was moved to ") + **restored);
    else
        Context::out(QStringLiteral("The vault was restored; there was no previous vault."));
    Context::out(QStringLiteral("Unlock it with the password that was used when the backup was created."));
    return 0;
}

int verifyBackupCommand(Context& context)
{
    if (!expectOneArgument(context, "verify-backup BACKUP_FOLDER"))
        return 2;
    // A fixed progress line with no percentage, since verifyBackup is given no progress callback.
    Context::progress(QStringLiteral("Checking the backup…"));
    auto checked = BackupManager::shared().verifyBackup(context.arguments().first());
    Context::endProgress();
    if (!checked) {
        Context::err(checked.error().message());
        return 1;
    }
    Context::out(QStringLiteral("The backup is complete and intact."));
    // *checked lists what a restore would leave out of the backup; an empty list means nothing
    // extra was found.
    if (!checked->isEmpty()) {
        Context::out(QStringLiteral("A restore leaves out what is no part of a vault:"));
        for (const QString& entry : *checked)
            Context::out(QStringLiteral("  ") + entry);
    }
    return 0;
}

int deleteBackupCommand(Context& context)
{
    if (!expectOneArgument(context, "delete-backup BACKUP_FOLDER"))
        return 2;
    const QString folder = context.arguments().first();
    // What the backup screen's "Delete Backup…" does; a manual backup is an ordinary folder
    // the user removes as any other.
    const BackupLocation location { folder, BackupManifest {} };
    // The result is scoped to the if, since only its error path uses it.
    if (auto removed = DeletionBackupManager::shared().remove(location); !removed) {
        Context::err(removed.error().message());
        return 1;
    }
    Context::out(QStringLiteral("The backup was deleted."));
    return 0;
}

// Each registration holds the command's name, usage line, help text and handler. The usage strings
// match those that expectOneArgument prints.
const Cli::Registrar registerBackup({ QStringLiteral("backup"), QStringLiteral("backup FOLDER"),
                                      QStringLiteral("Writes a checked copy of the encrypted vault into a new folder inside FOLDER and "
                                                     "prints its path."),
                                      backupCommand });
const Cli::Registrar registerRestoreBackup(
    { QStringLiteral("restore-backup"), QStringLiteral("restore-backup BACKUP_FOLDER"),
      QStringLiteral("Replaces the vault with a manual or deletion backup; the previous vault is kept beside it and its new "
                     "path printed."),
      restoreBackupCommand });
// Registered here among the backup commands, though the removal itself is done by
// DeletionBackupManager.
const Cli::Registrar registerDeleteBackup({ QStringLiteral("delete-backup"), QStringLiteral("delete-backup BACKUP_FOLDER"),
                                            QStringLiteral("Deletes a deletion backup: its Vault, app copy, README.txt and "
                                                           "Backup.json, each removed as what it is (a link is never followed), "
                                                           "then the folder when nothing else is in it."),
                                            deleteBackupCommand });
const Cli::Registrar registerVerifyBackup({ QStringLiteral("verify-backup"), QStringLiteral("verify-backup BACKUP_FOLDER"),
                                            QStringLiteral("Checks a backup's files, format, database and encrypted files without "
                                                           "touching the vault."),
                                            verifyBackupCommand });

} // namespace
