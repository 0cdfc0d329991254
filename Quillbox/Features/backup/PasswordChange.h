#pragma once

#include "BackupFiles.h"
#include "StagedRestore.h"
#include "StepFaults.h"

#include "Quillbox/Core/common/Result.h"
#include "Quillbox/Core/common/SymmetricKey.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace Quillbox {

class BackupKeyStore;
class BackupManager;
class DatabaseManager;
class KeychainManager;
class VaultManager;

enum class PasswordChangeError {
    tooShort,
    mismatch,
    insufficientSpace,
};

template <>
struct ErrorTraits<PasswordChangeError> {
    static constexpr std::string_view domain = "PasswordChangeError";
    static QString describe(PasswordChangeError e);
};

// Changes the master password. The key is derived from the password, so everything the
// vault sealed moves to the new key: a copy of the vault is staged beside it with a fresh
// salt, every name, payload, the key check and the hidden-app catalogue sealed again, and
// proved (every payload and name opens with the new key to what it held before) before it
// is swapped in by StagedRestore, with its record and crash recovery. The former vault is
// removed only once the new one has opened. The file formats do not change: the result is
// an ordinary vault that opens with the new password.
//
// Blocks for as long as the vault takes to read and write: screens call it from a worker.
// It holds BackupManager's claim, so it does not start while an import, export, backup or
// restore runs, nor they while it does.
class PasswordChange final {
public:
    // The steps, in order, for fault injection in tests: the staged copy's names, its
    // payloads, its proof, the swap (as StagedRestore names it), then the copies of the
    // key outside the vault and the removal of the former vault.
    enum class Step {
        sealNames,
        sealPayloads,
        verify,
        keepLiveEntries,
        moveLiveAside,
        moveStagedIn,
        finish,
        replaceLiveFiles,
        replaceKeyCopies,
        removeOldVault,
    };
    using Fault = StepFaults::Fault;
    using Progress = BackupFiles::Progress;

    static inline const QString tooShortMessage = QStringLiteral("Password must be at least 12 characters.");
    static inline const QString mismatchMessage = QStringLiteral("Passwords do not match.");
    static inline const QString earlierBackupsNote = QStringLiteral(
        "Deletion backups and manual backups made earlier still open with the password they were made with.");

    // A copy of the master key kept outside the vault (the fingerprint and face copies in
    // the key store, the deletion-protection backup key). After the swap each one present
    // is replaced; if that fails the unlock method is turned off instead, and said so.
    struct KeyCopy {
        QString name; // "Fingerprint unlock", as the settings name it
        std::function<bool()> present;
        std::function<Status(const SymmetricKey&)> replace;
        std::function<void()> turnOff;
    };

    // The fingerprint copy, the face copy and the deletion-protection backup key.
    // Turning face unlock off removes both face keys and then calls `turnOffFace`, which
    // removes the enrollment (face unlock is forgotten entirely, as when the user removes it).
    [[nodiscard]] static std::vector<KeyCopy> standardKeyCopies(KeychainManager& keychain, BackupKeyStore& backupKeys,
                                                                std::function<void()> turnOffFace);

    struct Options {
        std::vector<KeyCopy> keyCopies;
        // Space left on the volume holding a path; default: statvfs.
        std::function<std::optional<qint64>(const QString&)> availableSpace;
        std::function<Fault(Step)> fault;
    };

    struct Outcome {
        QStringList turnedOff; // one line per unlock method that had to be turned off
        // The text of the result alert.
        [[nodiscard]] QString message() const;
    };

    PasswordChange(VaultManager& vault, DatabaseManager& database, BackupManager& backups, Options options);
    PasswordChange(const PasswordChange&) = delete;
    PasswordChange& operator=(const PasswordChange&) = delete;

    // Nothing changes unless `current` is the vault's password and `newPassword` (at least
    // twelve characters) equals `confirmation`. A vault that was unlocked is unlocked again
    // afterwards (with the new key on success, the old one on failure).
    [[nodiscard]] Result<Outcome> change(const QString& current, const QString& newPassword, const QString& confirmation,
                                         const Progress& progress = {});

    // The rules of a new password, as onboarding applies them; absent when it passes.
    [[nodiscard]] static std::optional<QString> newPasswordProblem(const QString& newPassword, const QString& confirmation);

private:
    [[nodiscard]] Fault fault(Step step) const { return m_options.fault ? m_options.fault(step) : Fault::none; }

    VaultManager& m_vault;
    DatabaseManager& m_database;
    BackupManager& m_backups;
    Options m_options;
};

} // namespace Quillbox
