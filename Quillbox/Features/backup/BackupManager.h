#pragma once

#include "StagedRestore.h"

#include "Quillbox/Core/common/Clock.h"
#include "Quillbox/Core/common/Result.h"
#include "Quillbox/Core/common/SymmetricKey.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Quillbox {

class DatabaseManager;
class VaultManager;

enum class BackupError {
    destinationUnavailable,
    invalidBackup,
    busy,
    verificationFailed,
    hiddenAppsUnreadable,
};

template <>
struct ErrorTraits<BackupError> {
    static constexpr std::string_view domain = "BackupError";
    static QString describe(BackupError e);
};

// Manual backups: a verified copy of the vault's own files in a folder the user picks, and
// restoring such a copy (or the vault of a deletion backup) over the live vault.
//
// A backup is written into a hidden folder beside its final place, checked file by file,
// flushed and only then renamed: a folder with the final name is always complete. A restore
// goes through StagedRestore: staged, checked, flushed, swapped, recorded for crash recovery.
//
// Both block for as long as the vault takes to copy: screens call them from a worker. One
// runs at a time, and neither starts while `otherWorkRunning` says an import, export or
// open is under way; while one runs, `isRunning()` is true for those to check.
class BackupManager final {
public:
    static inline const QString folderPrefix = QStringLiteral("QELT Vault Backup-");
    static inline const QString folderExtension = QStringLiteral(".quillbox");

    // Bytes copied and checked so far, of the whole; from the working thread.
    using Progress = BackupFiles::Progress;

    struct Options {
        std::shared_ptr<Clock> clock;
        // Space left on the volume holding a path; default: statvfs.
        std::function<std::optional<qint64>(const QString&)> availableSpace;
        // True while the vault is busy with other long work.
        std::function<bool()> otherWorkRunning;
        // Asked before each step of a backup or restore; none by default.
        std::shared_ptr<const StepFaults> faults;
    };

    static BackupManager& shared();
    BackupManager(VaultManager& vault, DatabaseManager& database, Options options);
    BackupManager(const BackupManager&) = delete;
    BackupManager& operator=(const BackupManager&) = delete;

    void setOtherWorkProbe(std::function<bool()> probe);

    // The new backup folder's path.
    [[nodiscard]] Result<QString> createBackup(const QString& destination, const Progress& progress = {});
    // The pre-restore copy's path. `folder` is a manual backup or a deletion backup. The
    // vault is locked afterwards, whatever the outcome.
    [[nodiscard]] Result<std::optional<QString>> restore(const QString& folder, const Progress& progress = {});
    // Checks a backup without touching the live vault: its files, format, database and
    // payloads. `folder` as for restore(). Success names what a restore would leave out.
    [[nodiscard]] Result<QStringList> verifyBackup(const QString& folder) const;
    // Finishes or rolls back a restore that a crash interrupted. Call at start-up, before
    // the vault is opened.
    void recoverInterruptedRestore();

    [[nodiscard]] bool isRunning() const { return m_running.load(); }

    // The vault folder a backup folder holds: the folder itself for a manual backup, its
    // "Vault" for a deletion backup; absent when it is neither. Links above and at
    // `folder` are resolved (the user's own set-up); below it nothing is followed.
    [[nodiscard]] static std::optional<QString> vaultFolderOf(const QString& folder);

    // What a vault copy (a backup's, or a restore's staged copy) holds.
    struct VaultCopy {
        std::vector<BackupFiles::FileEntry> files; // what a restore brings back
        QStringList leftOut;                       // entries that are no part of a vault
        qint64 bytes = 0;                          // the size of `files`
    };
    // The checks a vault copy must pass before it may become the vault. Everything in it is
    // looked at without following links, and a link, pipe, socket or device anywhere makes
    // it invalid, naming the entry. It needs vault.json of a format this build reads, a
    // 32-byte salt, a database checked as strictly as the vault's own when it opens (with
    // `expectedRows` rows when given), and every payload the database names with the size
    // its row implies. A key-check file is not required. Only the vault's own files are
    // kept; anything else is listed as left out.
    [[nodiscard]] static Result<VaultCopy> inspectVaultCopy(const QString& folder,
                                                            std::optional<qint64> expectedRows = std::nullopt);
    // Whether `key` opens the key-check file of the vault at `relative` below `root` (a
    // backup folder and "Vault", or a vault folder and nothing), read without following
    // any link.
    [[nodiscard]] static bool keyOpens(const SymmetricKey& key, const QString& root, const QString& relative = QString());
    [[nodiscard]] static Status checkVaultCopy(const QString& folder, std::optional<qint64> expectedRows = std::nullopt);

    // A restore keeps the live vault's hidden apps; their catalogue is sealed with the live
    // vault's key. Refuses, naming what to do, a restore after which the restored vault
    // could not open it. `backupKey`: the backup's key when known; the live key is taken
    // from the vault manager when it is unlocked. `dropCatalogue` is set when the kept
    // catalogue lists nothing and is better removed after the restore.
    [[nodiscard]] static Status checkHiddenAppsStayReadable(const QString& live, const QString& source,
                                                            const SymmetricKey* backupKey,
                                                            const std::shared_ptr<const SymmetricKey>& liveKey,
                                                            bool& dropCatalogue);
    // Removes the kept hidden-app catalogue that listed nothing (see above).
    static void dropEmptyCatalogue(const QString& live);

private:
    [[nodiscard]] Result<QString> writeBackup(const QString& vaultDirectory, const QString& destination,
                                              const Progress& progress);
    [[nodiscard]] Status claim();

    VaultManager& m_vault;
    DatabaseManager& m_database;
    Options m_options;
    std::atomic<bool> m_running { false };
};

} // namespace Quillbox
