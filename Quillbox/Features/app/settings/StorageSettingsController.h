#pragma once

#include "Quillbox/Core/common/Result.h"
#include "Quillbox/Core/store/FileManagerService.h"
#include "Quillbox/Core/store/VaultObject.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace Quillbox {

// The storage tab's logic, without widgets: the vault's location and statistics, the
// integrity check, and manual backup and restore. Backup and restore block for as long as
// the vault takes to copy, and the integrity check decrypts everything, so these three run
// through `runInBackground` while the tab shows their progress; everything else runs on
// the main thread.
class StorageSettingsController final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StorageSettingsController)

public:
    // Bytes copied and checked so far, of the whole; called from the worker.
    using Progress = std::function<void(qint64 done, qint64 total)>;

    struct Services {
        std::function<bool()> isLocked; // the application state says locked
        std::function<void()> lock;     // the application state's lock()
        std::function<bool()> isVaultUnlocked;
        std::function<std::optional<QString>()> vaultDirectory;
        std::function<QString()> locationText; // the vault's location as shown
        std::function<VaultStorageStats()> storageStats;
        std::function<IntegrityReport()> verifyIntegrity; // blocks; called from the worker
        // Both block; called from `runInBackground`'s worker.
        std::function<Result<QString>(const QString& destination, const Progress& progress)> createBackup;
        std::function<Result<std::optional<QString>>(const QString& folder, const Progress& progress)> restore;
        // Seals edits made to opened copies into the vault (main thread), before a restore
        // replaces it and the copies are erased.
        std::function<void()> saveOpenedCopies;
        // Checks a backup folder without touching the vault (blocks; called from the
        // worker). Absent: a chosen folder goes straight to the confirmation.
        std::function<Status(const QString& folder)> checkBackup;
        // An import, export or open runs, or another backup or restore.
        std::function<bool()> isOtherWorkRunning;
        std::function<bool(const QString& path)> reveal;
        // Runs `work` off the main thread, then `then` on the main thread (dropped when
        // `context` is gone). Absent: both run at once on the calling thread.
        std::function<void(QObject* context, std::function<void()> work, std::function<void()> then)> runInBackground;
    };

    // The open panels: the tab's widgets set them, tests replace them. Each calls `chosen`
    // with the folder, or not at all when the panel is cancelled.
    struct Panels {
        std::function<void(std::function<void(const QString& folder)> chosen)> chooseBackupDestination;
        std::function<void(std::function<void(const QString& folder)> chosen)> chooseRestoreFolder;
    };

    static constexpr int kIntegrityLinesShown = 10;
    static inline const QString busyMessage =
        QStringLiteral("Another vault operation is in progress. Try again when it has finished.");

    explicit StorageSettingsController(Services services, QObject* parent = nullptr);

    Panels panels;

    // Reloads the statistics; called whenever the tab appears and by "Refresh".
    void refresh();

    [[nodiscard]] QString locationText() const;
    [[nodiscard]] const VaultStorageStats& stats() const { return m_stats; }
    [[nodiscard]] QString usedBytesText() const;
    [[nodiscard]] bool maintenanceEnabled() const; // the three maintenance buttons
    [[nodiscard]] bool isWorking() const { return m_working; }
    [[nodiscard]] const QString& workingText() const { return m_workingText; }
    // How far the running backup or restore is, 0–1000; absent before its first report
    // (the tab then shows a busy bar).
    [[nodiscard]] std::optional<int> progressPermille() const;
    [[nodiscard]] bool showRestoreConfirmation() const { return m_pendingRestore.has_value(); }

    void showInFileViewer();
    void verifyIntegrity();
    void createBackup();   // opens the destination panel
    void chooseRestore();  // opens the backup folder panel, then asks to confirm
    void confirmRestore(); // "Restore" in the confirmation
    void cancelRestore();  // "Cancel" in the confirmation

    // The alert texts of a finished integrity check.
    [[nodiscard]] static std::pair<QString, QString> integrityAlert(const IntegrityReport& report);
    // The message of a restore that went through; names where the previous vault was kept.
    [[nodiscard]] static QString restoredMessage(const std::optional<QString>& previousVault);
    static inline const QString noFileManagerTitle = QStringLiteral("Error");

signals:
    void changed();
    void progressChanged(); // while working, at most every 100 ms
    void alertRequested(const QString& title, const QString& message);

private:
    void backUpInto(const QString& destination);
    void checkThenConfirm(const QString& folder);
    [[nodiscard]] bool refuseWhileBusy(const QString& title);
    void run(const QString& text, std::function<void()> work, std::function<void()> then);
    void finishWork();
    // A fresh progress record for the work about to run, and the worker's side of it.
    [[nodiscard]] Progress newProgress();

    struct WorkProgress {
        std::atomic<qint64> done { 0 };
        std::atomic<qint64> total { -1 };
    };

    Services m_services;
    VaultStorageStats m_stats;
    std::optional<QString> m_pendingRestore;
    bool m_working = false;
    QString m_workingText;
    std::shared_ptr<WorkProgress> m_progress; // shared with the worker, which may outlive us
    QTimer* m_progressTimer = nullptr;
    std::optional<int> m_shownPermille;
};

} // namespace Quillbox
