#pragma once

#include "BackupManifest.h"
#include "StagedRestore.h"

#include "Quillbox/Core/common/Clock.h"
#include "Quillbox/Core/common/Result.h"
#include "Quillbox/Core/common/SymmetricKey.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace Quillbox {

class DatabaseManager;
class VaultManager;

// Deletion backups: a verified copy of the vault and of the application in Downloads,
// recognised when the application runs from inside one, checked against a password or
// key, restored over the live vault and deleted.
//
// Creation and restore block for as long as whole folders take to copy: call them away
// from the main thread.
class DeletionBackupManager final {
public:
    static inline const QString folderPrefix = QStringLiteral("QELT-Vault-Backup-");
    static inline const QString manifestName = QStringLiteral("Backup.json");
    static inline const QString readmeName = QStringLiteral("README.txt");
    static inline const QString vaultFolderName = QStringLiteral("Vault");
    static inline const QString appFolderName = QStringLiteral("QELT Vault.app");
    static constexpr qint64 kSpaceMargin = 8 * 1024 * 1024;

    // Entries of the vault folder that belong to the live installation rather than to the
    // vault: never copied into a backup, and kept in place by a restore. The guardian's
    // copy, configuration and pending-challenge record are here so that a backup never
    // carries a second guardian and a restore never removes the running one.
    static const QStringList& liveOnlyEntries();

    // What the guardian protects; recorded in Backup.json.
    struct ProtectedPaths {
        QString appPath;
        std::optional<QString> projectPath;
    };

    struct Options {
        // Absent: the guardian configuration is missing and no backup is made.
        std::function<std::optional<ProtectedPaths>()> protectedPaths;
        // The Downloads folder; default: the platform's, else ~/Downloads.
        std::function<QString()> downloadsFolder;
        // Space left on the volume holding a path; default: statvfs.
        std::function<std::optional<qint64>(const QString&)> availableSpace;
        std::shared_ptr<Clock> clock;
        // Asked before each step of a restore; none by default.
        std::shared_ptr<const StepFaults> faults;
    };

    static DeletionBackupManager& shared();
    DeletionBackupManager(VaultManager& vault, DatabaseManager& database, Options options);
    DeletionBackupManager(const DeletionBackupManager&) = delete;
    DeletionBackupManager& operator=(const DeletionBackupManager&) = delete;

    // The shared instance asks this for the protected paths (the guardian configuration).
    void setProtectedPathsProvider(std::function<std::optional<ProtectedPaths>()> provider);

    [[nodiscard]] Result<DeletionBackup> createBackup(const QString& appURL);

    // The backup the running application was started from, if any.
    [[nodiscard]] static std::optional<BackupLocation> currentLocation();
    // The backup in `folder`: a readable Backup.json and a Vault holding vault.json.
    [[nodiscard]] static std::optional<BackupLocation> locationAt(const QString& folder);

    [[nodiscard]] Result<SymmetricKey> validatePassword(const QString& password, const BackupLocation& location) const;
    [[nodiscard]] bool validate(const SymmetricKey& key, const BackupLocation& location) const;

    // Copies the backup's vault beside the live one, checks it, then swaps the two by
    // renames; the former vault stays as the pre-restore copy whose path is returned
    // (absent when there was no live vault). Any failure leaves the live vault as it was.
    [[nodiscard]] Result<std::optional<QString>> restore(const BackupLocation& location, const SymmetricKey& key);
    // Finishes or rolls back a restore that a crash interrupted. Call once at start-up,
    // before the vault is opened.
    void recoverInterruptedRestore();

    // Removes the entries a backup consists of (Vault, the app copy, README.txt and
    // Backup.json, each as what it is: a link is unlinked, never followed), then the folder
    // if nothing else is in it. The folder needs a readable Backup.json; one that is, holds
    // or lies inside the live vault is refused.
    [[nodiscard]] Status remove(const BackupLocation& location);

private:
    [[nodiscard]] Result<DeletionBackup> writeBackup(const QString& vaultDirectory, const QString& appURL,
                                                     const ProtectedPaths& paths, QString& createdFolder);
    [[nodiscard]] QString downloadsFolder() const;

    VaultManager& m_vault;
    DatabaseManager& m_database;
    Options m_options;
};

} // namespace Quillbox
