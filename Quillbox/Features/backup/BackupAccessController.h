#pragma once

#include "BackupManifest.h"
#include "Quillbox/Core/common/PlatformWords.h"

#include "Quillbox/Core/common/Result.h"
#include "Quillbox/Core/common/SymmetricKey.h"

#include <QObject>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace Quillbox {

class DeletionBackupManager;
class VaultManager;

// What the backup screen asks of the rest of the program. Tests pass fakes; the
// application passes the shared key store, backup manager and vault manager.
struct BackupAccessServices {
    using KeyHandler = std::function<void(Result<SymmetricKey>)>;

    // A copy of the master key sits in the secret store. Never prompts.
    std::function<bool()> hasKey;
    // Asks for the device owner, then reads the stored key; `done` runs on the main thread
    // and is dropped when `receiver` goes away.
    std::function<void(const QString& reason, QObject* receiver, KeyHandler done)> loadKey;
    // The key opens this backup's vault. Quick (one small file), main thread.
    std::function<bool(const SymmetricKey& key)> validateKey;
    // Derives the key from the vault password and checks it. Slow: runs on a worker.
    std::function<Result<SymmetricKey>(const QString& password)> validatePassword;
    // Puts the backup in place of the live vault (which is kept as a pre-restore copy).
    // Slow: runs on a worker.
    std::function<Status(const SymmetricKey& key)> restore;
    // Opens the restored vault with the key. Runs on a worker.
    std::function<Status(const SymmetricKey& key)> unlockWithKey;
    // Removes the backup folder. Main thread.
    std::function<Status()> deleteBackup;
    // Another copy of the program is running on the live vault.
    std::function<bool()> isLiveInstanceRunning;
    // Leaves this screen for the restored vault.
    std::function<void()> activateRestoredVault;
    // Ends the program.
    std::function<void()> quit;
    // A file size for the summary ("12.3 MB"); default: the locale's SI units.
    std::function<QString(qint64 bytes)> byteCountText;
    // Runs `work` off the main thread, then `done` on the main thread unless `context` has
    // gone. Default: a thread-pool task; tests run both by hand.
    std::function<void(QObject* context, std::function<void()> work, std::function<void()> done)> runInBackground;

    // The shared key store, backup manager and vault manager, for the backup at `location`;
    // the rest is left for the caller.
    [[nodiscard]] static BackupAccessServices shared(const BackupLocation& location);
    // The key checks, restore, unlock and deletion through `manager` and `vault` (which
    // must outlive the services); the key store and the rest are left for the caller.
    [[nodiscard]] static BackupAccessServices forManager(DeletionBackupManager& manager, VaultManager& vault,
                                                         const BackupLocation& location);
    // The thread-pool runner used when none is given.
    static void runOnThreadPool(QObject* context, std::function<void()> work, std::function<void()> done);
};

// The screen shown when the program runs from inside a deletion backup folder: prove the
// key (the stored copy behind the device-owner check, or the vault password), then open
// the backup (restore and unlock) or delete it. Main thread; a fresh one per screen.
class BackupAccessController final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BackupAccessController)

public:
    enum class Stage { locked, password, ready, working, done, deleted, failed };

    // Window content sizes: while the backup is shown, and once it has been opened.
    static constexpr QSize kWindowSize { 640, 600 };
    static constexpr QSize kOpenedWindowSize { 1060, 700 };
    // How long the check for a running copy waits for its socket to answer.
    static constexpr int kLiveInstanceTimeoutMs = 1000;

    // ---- Frame
    static inline const QString title = QStringLiteral("Encrypted QELT Vault Backup");
    static inline const QString stepLocked = QStringLiteral("Locked");
    static inline const QString stepAuthenticated = QStringLiteral("Authenticated");
    static inline const QString stepOpen = QStringLiteral("Open");
    static inline const QString footerText =
        QStringLiteral("This backup is encrypted with your vault key. Nothing is readable until you authenticate.");
    static inline const QString quitTitle = QStringLiteral("Quit");
    // ---- Summary card
    static inline const QString createdLabel = QStringLiteral("Created");
    static inline const QString filesLabel = QStringLiteral("Encrypted files");
    static inline const QString sizeLabel = QStringLiteral("Encrypted size");
    static inline const QString appIncludedLabel = QStringLiteral("App included");
    // ---- Locked
    static inline const QString lockedText =
        QStringLiteral("The vault in this backup is encrypted. Authenticate to decrypt and open it.");
    static inline const QString unlockTitle = platformTitle(QStringLiteral("Unlock with Touch ID or Mac Password"));
    static inline const QString noKeyHint =
        platformText(QStringLiteral("No backup key is stored on this Mac. Use the original vault password."));
    static inline const QString usePasswordTitle = QStringLiteral("Use Vault Password Instead");
    static inline const QString keyFailureSuffix = QStringLiteral(" Use the original vault password instead.");
    // ---- Password
    static inline const QString passwordCaption = QStringLiteral("Vault password");
    static inline const QString passwordText =
        QStringLiteral("Enter the QELT Vault master password that protected this vault.");
    static inline const QString passwordPlaceholder = QStringLiteral("Master Password");
    static inline const QString unlockBackupTitle = QStringLiteral("Unlock Backup");
    static inline const QString backToTouchIDTitle = platformTitle(QStringLiteral("Back to Touch ID"));
    static inline const QString passwordFailurePrefix = QStringLiteral("Incorrect password for this backup. ");
    // ---- Ready
    static inline const QString readyTitle = QStringLiteral("Backup authenticated");
    static inline const QString readyText = QStringLiteral("The backup key matches this encrypted vault.");
    static inline const QString readyRestoreRow = QStringLiteral(
        "Opening restores this backup into QELT Vault's vault location so you can read, open, or delete your files.");
    static inline const QString readyPreRestoreRow = platformText(QStringLiteral(
        "If a vault already exists there, it is kept as a pre-restore copy in Application Support."));
    static inline const QString readyKeepRow =
        QStringLiteral("The backup folder in Downloads is not changed unless you delete it.");
    static inline const QString openBackupTitle = QStringLiteral("Open Backup");
    static inline const QString deleteBackupTitle = QStringLiteral("Delete Backup\u2026");
    static inline const QString liveInstanceMessage = QStringLiteral(
        "QELT Vault is running and has the vault open. Quit it first, then choose Open Backup again.");
    // ---- Delete confirmation
    static inline const QString deleteConfirmTitle = QStringLiteral("Delete this backup permanently?");
    static inline const QString deleteConfirmMessage = QStringLiteral(
        "The encrypted vault and the app copy in this folder will be removed from Downloads. This cannot be undone.");
    static inline const QString deleteConfirmButton = QStringLiteral("Delete Backup");
    static inline const QString keepBackupButton = QStringLiteral("Keep Backup");
    // ---- Working
    static inline const QString restoringStatus = QStringLiteral("Restoring the encrypted vault\u2026");
    static inline const QString unlockingStatus = QStringLiteral("Unlocking your files\u2026");
    static inline const QString workingNote = QStringLiteral("Do not quit QELT Vault until this finishes.");
    // ---- Done
    static inline const QString doneTitle = QStringLiteral("Backup opened");
    static inline const QString doneText = QStringLiteral(
        "Your encrypted files are restored and unlocked in QELT Vault. You can now read, open, or delete them.");
    static inline const QString openVaultTitle = QStringLiteral("Open QELT Vault");
    // ---- Deleted
    static inline const QString deletedTitle = QStringLiteral("Backup deleted");
    static inline const QString deletedText =
        QStringLiteral("The backup folder and its encrypted vault were removed from Downloads.");
    static inline const QString quitVaultTitle = QStringLiteral("Quit QELT Vault");
    // ---- Failed
    static inline const QString failedTitle = QStringLiteral("Something went wrong");
    static inline const QString tryAgainTitle = QStringLiteral("Try Again");

    BackupAccessController(BackupLocation location, BackupAccessServices services, QObject* parent = nullptr);
    ~BackupAccessController() override;

    // True when something listens on the local socket `serverName`: the single-instance
    // socket of a copy that holds the live vault.
    [[nodiscard]] static bool isServerListening(const QString& serverName, int timeoutMs = kLiveInstanceTimeoutMs);

    // ---- State
    [[nodiscard]] const BackupLocation& location() const { return m_location; }
    [[nodiscard]] Stage stage() const { return m_stage; }
    [[nodiscard]] const QString& password() const { return m_password; }
    [[nodiscard]] bool hasKeyHeld() const { return m_key.has_value(); }
    [[nodiscard]] bool isBusy() const { return m_isBusy; }
    [[nodiscard]] const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    [[nodiscard]] const QString& statusMessage() const { return m_statusMessage; }
    [[nodiscard]] bool showDeleteConfirmation() const { return m_showDeleteConfirmation; }
    // The backup is already in the vault location; only the unlock remains.
    [[nodiscard]] bool isRestored() const { return m_restored; }

    // ---- What the screen shows
    [[nodiscard]] QString folderName() const;
    [[nodiscard]] bool hasStoredKey() const;
    [[nodiscard]] bool showsSummary() const { return m_stage == Stage::locked || m_stage == Stage::password; }
    [[nodiscard]] QString createdText() const;
    [[nodiscard]] QString fileCountText() const;
    [[nodiscard]] QString sizeText() const;
    [[nodiscard]] QString appIncludedText() const;
    // Which step of the progress strip is active: 0 Locked, 1 Authenticated, 2 Open, or -1.
    [[nodiscard]] int activeStep() const;
    [[nodiscard]] bool canQuit() const { return m_stage != Stage::working; }
    [[nodiscard]] bool canSubmitPassword() const { return !m_isBusy && !m_password.isEmpty(); }
    [[nodiscard]] bool canOpenBackup() const { return !m_isBusy && m_key.has_value(); }

    // ---- Input
    void unlockWithKey();
    void usePasswordInstead();
    void setPassword(const QString& password);
    void submitPassword();
    void backToTouchID();
    void openBackup();
    // "Delete Backup…" shows the confirmation; the view answers it.
    void requestDelete();
    void confirmDelete();
    void cancelDelete();
    void tryAgain();
    // "Open QELT Vault" in the done state.
    void openVault();
    // "Quit" and "Quit QELT Vault"; refused (false) while the backup is being opened.
    bool quit();

signals:
    void changed();
    // The window's content should take this size, centred on the screen.
    void windowSizeRequested(QSize size);

private:
    void setStage(Stage stage);
    void startUnlock();
    void finishWork(const Status& result);

    BackupLocation m_location;
    BackupAccessServices m_services;
    Stage m_stage = Stage::locked;
    QString m_password;
    std::optional<SymmetricKey> m_key;
    bool m_isBusy = false;
    std::optional<QString> m_errorMessage;
    QString m_statusMessage;
    bool m_showDeleteConfirmation = false;
    bool m_restored = false;
    mutable std::optional<bool> m_hasStoredKey;
};

} // namespace Quillbox
