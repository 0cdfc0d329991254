#pragma once

#include "BackupFiles.h"
#include "StepFaults.h"

#include "Quillbox/Core/common/Result.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace Quillbox {

// Brings a copy of a vault in place of the live one: the copy is staged beside the live
// vault, checked, flushed, and then the two are swapped by renames. A record beside the
// vault says how far the work got, so that a crash half-way is finished or undone at the
// next start (recover()). The former vault stays as the pre-restore copy.
//
// Shared by restores of deletion backups and of manual backups.
class StagedRestore final {
public:
    static constexpr qint64 kSpaceMargin = 8 * 1024 * 1024;
    // Why a restore did not start while another process has the vault open.
    static inline const QString vaultInUse = QStringLiteral(
        "The vault is open in another copy of QELT Vault or in a qeltvault command. Quit it or let the command "
        "finish, then try again.");

    // Entries of the vault folder that belong to the live installation rather than to the
    // vault: never copied into a backup, and kept in place by a restore (the hidden apps,
    // the guardian's copy, its configuration and pending-challenge record, and the count of
    // failed password attempts: a restore neither brings back an old lock-out nor ends the
    // current one).
    static const QStringList& liveOnlyEntries();

    struct Plan {
        QString source;          // the folder whose contents become the vault
        // The files of `source` that make up the vault (relative paths and sizes, as
        // BackupManager::inspectVaultCopy() found them); nothing else is copied.
        std::vector<BackupFiles::FileEntry> files;
        QString live;            // the live vault folder
        QString stagingInfix;    // "." + live name + this + a UUID
        QString preRestoreStamp; // live name + ".pre-restore-" + this
        // The staged copy must pass this before anything of the live vault moves.
        std::function<Status(const QString& staged)> checkStaged;
        // Closes the database and locks the vault; called once the copy is checked.
        std::function<void()> takeDown;
        // Reloads the vault's state; called after success and after a rollback.
        std::function<void()> bringUp;
        std::function<std::optional<qint64>(const QString&)> availableSpace;
        // Asked before each step; none in the application.
        const StepFaults* faults = nullptr;
        BackupFiles::Progress progress; // the copy and its check
    };

    // Success: the pre-restore copy's path (absent when there was no live vault). A failure
    // leaves the live vault where and as it was; `error.message()` then says so.
    [[nodiscard]] static Result<std::optional<QString>> run(const Plan& plan);
    // Finishes or rolls back a restore that a crash interrupted. Returns whether there
    // was one. Call before the vault is opened.
    static bool recover(const QString& live);
    [[nodiscard]] static QString journalPath(const QString& live);
};

} // namespace Quillbox
