/*
 * Runs the storage tab's maintenance work (integrity check, backup, checking a backup, restore)
 * through `run`, which marks the controller busy, starts the progress timer and hands the work to
 * `runInBackground`. Each task's `then` step calls `finishWork` and posts its outcome as
 * `alertRequested`; `changed` tells the tab to redraw. Backup and restore share a `WorkProgress`
 * record with their worker: the worker writes it through the `Progress` function from
 * `newProgress`, and the timer reads it on the main thread. A restore is two-stage:
 * `chooseRestore` and `checkThenConfirm` set `m_pendingRestore`, and only `confirmRestore`
 * consumes it.
 */
#include "StorageSettingsController.h"

#include "Quillbox/Features/app/screens/ShellServices.h"

#include <QPointer>
#include <QTimer>

#include <memory>

namespace Quillbox {

StorageSettingsController::StorageSettingsController(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_progressTimer(new QTimer(this))
{
    // The timer polls the shared record rather than having the worker signal, so the worker never
    // touches Qt objects; `progressChanged` fires only when the permille differs from the last one
    // shown.
    m_progressTimer->setInterval(100);
    connect(m_progressTimer, &QTimer::timeout, this, [this] {
        const auto now = progressPermille();
        if (now != m_shownPermille) {
            m_shownPermille = now;
            emit progressChanged();
        }
    });
}

std::optional<int> StorageSettingsController::progressPermille() const
{
    // Nothing runs, or the running task (the integrity check, a backup check) never made a
    // progress record.
    if (!m_working || !m_progress)
        return std::nullopt;
    const qint64 total = m_progress->total.load();
    // `total` starts at -1, so a task that has not reported yet stays absent and the tab shows a
    // busy bar.
    if (total < 0)
        return std::nullopt;
    // An empty whole counts as done, which also keeps the division below from dividing by zero.
    if (total == 0)
        return 1000;
    // `done` is clamped to 0..total, so an over-report cannot pass 1000; e.g. done 1500 of total
    // 4000 gives 1500 * 1000 / 4000 = 375.
    const qint64 done = std::clamp<qint64>(m_progress->done.load(), 0, total);
    return static_cast<int>(done * 1000 / total);
}

StorageSettingsController::Progress StorageSettingsController::newProgress()
{
    // Each task gets a fresh record, so values left by an earlier task are never read; the
    // returned function holds its own reference and keeps the record alive if the worker outlives
    // this controller.
    m_progress = std::make_shared<WorkProgress>();
    return [progress = m_progress](qint64 done, qint64 total) {
        // `total` is stored before `done`.
        progress->total.store(total);
        progress->done.store(done);
    };
}

void StorageSettingsController::refresh()
{
    // Without a statistics service the tab shows zero statistics instead of stale ones.
    m_stats = m_services.storageStats ? m_services.storageStats() : VaultStorageStats::zero();
    emit changed();
}

QString StorageSettingsController::locationText() const
{
    return m_services.locationText ? m_services.locationText() : QString();
}

QString StorageSettingsController::usedBytesText() const
{
    return fileStyleByteCount(m_stats.usedBytes);
}

bool StorageSettingsController::maintenanceEnabled() const
{
    // `isLocked` is called without a null check, so it must be set.
    return !m_working && !m_services.isLocked();
}

void StorageSettingsController::showInFileViewer()
{
    // Without a directory or a reveal service the click does nothing.
    const auto directory = m_services.vaultDirectory ? m_services.vaultDirectory() : std::nullopt;
    if (!directory || !m_services.reveal)
        return;
    // Nothing answered: say so rather than leave the click without an effect.
    if (!m_services.reveal(*directory))
        emit alertRequested(noFileManagerTitle,
                            QStringLiteral("No file manager is available to show \u201c%1\u201d.").arg(locationText()));
}

std::pair<QString, QString> StorageSettingsController::integrityAlert(const IntegrityReport& report)
{
    // Shows at most `kIntegrityLinesShown` (10) failure lines, one per line; any further failures
    // are not listed.
    if (!report.failures.isEmpty())
        return { QStringLiteral("Integrity Problems"), report.failures.mid(0, kIntegrityLinesShown).join(QLatin1Char('\n')) };
    return { QStringLiteral("Integrity Verified"),
             QStringLiteral("Checked %1 items and %2 encrypted files. No problems were found.")
                 .arg(report.objectsChecked)
                 .arg(report.payloadsChecked) };
}

void StorageSettingsController::verifyIntegrity()
{
    // `run` does no such check itself, so each caller checks `maintenanceEnabled` first, which
    // also stops a second task starting while one runs.
    if (!maintenanceEnabled() || !m_services.verifyIntegrity)
        return;
    // Every name and every file is decrypted: minutes for a large vault, so off the main
    // thread like a backup.
    auto report = std::make_shared<IntegrityReport>();
    run(
        QStringLiteral("Checking every item\u2026"),
        [check = m_services.verifyIntegrity, report] { *report = check(); },
        [this, report] {
            finishWork();
            emit changed();
            const auto [title, message] = integrityAlert(*report);
            emit alertRequested(title, message);
        });
}

bool StorageSettingsController::refuseWhileBusy(const QString& title)
{
    // Busy means this controller's own task or, when that service is set, other vault work
    // elsewhere; only then is the alert emitted.
    if (!m_working && !(m_services.isOtherWorkRunning && m_services.isOtherWorkRunning()))
        return false;
    emit alertRequested(title, busyMessage);
    return true;
}

void StorageSettingsController::finishWork()
{
    m_working = false;
    m_workingText.clear();
    m_progressTimer->stop();
    // Clearing the shown value makes the next task's first reading always count as a change.
    m_shownPermille.reset();
}

void StorageSettingsController::run(const QString& text, std::function<void()> work, std::function<void()> then)
{
    // The busy state is set and announced before the work is dispatched, so the buttons are
    // disabled while it runs; without `runInBackground` both steps run here and `then` has
    // finished before `run` returns.
    m_working = true;
    m_workingText = text;
    m_shownPermille.reset();
    m_progressTimer->start();
    emit changed();
    if (m_services.runInBackground) {
        m_services.runInBackground(this, std::move(work), std::move(then));
        return;
    }
    work();
    then();
}

void StorageSettingsController::createBackup()
{
    if (!maintenanceEnabled() || !panels.chooseBackupDestination)
        return;
    // The panel may answer after this controller is gone: the guarded pointer drops the answer
    // then, and an empty folder (a cancelled panel) is ignored too.
    const QPointer<StorageSettingsController> self(this);
    panels.chooseBackupDestination([self](const QString& folder) {
        if (self && !folder.isEmpty())
            self->backUpInto(folder);
    });
}

void StorageSettingsController::backUpInto(const QString& destination)
{
    const QString failedTitle = QStringLiteral("Backup Failed");
    // Checked again because time passed while the panel was open.
    if (!maintenanceEnabled() || refuseWhileBusy(failedTitle) || !m_services.createBackup)
        return;
    // An empty optional that the worker fills; the `then` step dereferences it, which relies on
    // the work having run first.
    auto result = std::make_shared<std::optional<Result<QString>>>();
    run(
        QStringLiteral("Creating the encrypted backup\u2026"),
        [create = m_services.createBackup, destination, result, progress = newProgress()] {
            result->emplace(create(destination, progress));
        },
        [this, result, failedTitle] {
            finishWork();
            emit changed();
            const Result<QString>& created = **result;
            if (created)
                emit alertRequested(QStringLiteral("Backup Created"),
                                    QStringLiteral("The encrypted vault backup was saved to:\n") + *created);
            else
                emit alertRequested(failedTitle, created.error().message());
        });
}

void StorageSettingsController::chooseRestore()
{
    if (!maintenanceEnabled() || !panels.chooseRestoreFolder)
        return;
    const QPointer<StorageSettingsController> self(this);
    panels.chooseRestoreFolder([self](const QString& folder) {
        if (self && !folder.isEmpty())
            self->checkThenConfirm(folder);
    });
}

void StorageSettingsController::checkThenConfirm(const QString& folder)
{
    // The question comes only for a folder that holds a backup this build can restore:
    // a wrong folder is named at once, not after the user agreed to replace the vault.
    if (!maintenanceEnabled())
        return;
    // Without a checking service the chosen folder goes straight to the confirmation.
    if (!m_services.checkBackup) {
        m_pendingRestore = folder;
        emit changed();
        return;
    }
    auto checked = std::make_shared<Status>();
    run(
        QStringLiteral("Checking the backup\u2026"), [check = m_services.checkBackup, folder, checked] { *checked = check(folder); },
        [this, folder, checked] {
            finishWork();
            // The folder becomes pending only if the check succeeded; `changed` is emitted either
            // way so the tab leaves its busy state.
            if (*checked)
                m_pendingRestore = folder;
            emit changed();
            if (!*checked)
                emit alertRequested(QStringLiteral("Restore Failed"), checked->error().message());
        });
}

QString StorageSettingsController::restoredMessage(const std::optional<QString>& previousVault)
{
    QString message = QStringLiteral("The vault was restored. Unlock it with the password that was used when the backup "
                                     "was created.");
    if (previousVault)
        message += QStringLiteral("\n\nThe previous vault was kept at:\n") + *previousVault;
    return message;
}

void StorageSettingsController::cancelRestore()
{
    m_pendingRestore.reset();
    emit changed();
}

void StorageSettingsController::confirmRestore()
{
    // The pending folder is taken and cleared before any check, so the confirmation closes even
    // when the restore is then refused.
    const std::optional<QString> folder = std::exchange(m_pendingRestore, std::nullopt);
    emit changed();
    const QString failedTitle = QStringLiteral("Restore Failed");
    if (!folder || !maintenanceEnabled() || refuseWhileBusy(failedTitle) || !m_services.restore)
        return;
    // What was edited in another program belongs to the vault being replaced: it goes in
    // now, while its key is still there, and is part of the vault moved aside.
    if (m_services.saveOpenedCopies)
        m_services.saveOpenedCopies();
    auto result = std::make_shared<std::optional<Result<std::optional<QString>>>>();
    run(
        QStringLiteral("Restoring the vault\u2026"),
        [restore = m_services.restore, source = *folder, result, progress = newProgress()] {
            result->emplace(restore(source, progress));
        },
        [this, result, failedTitle] {
            finishWork();
            // A restore that got under way leaves the vault locked, whatever its outcome:
            // the application follows, so nothing keeps showing a vault that is gone.
            if (!m_services.isLocked() && !(m_services.isVaultUnlocked && m_services.isVaultUnlocked()))
                m_services.lock();
            // Reloads the statistics of whatever vault is now in place and emits `changed`.
            refresh();
            const auto& restored = **result;
            if (restored)
                emit alertRequested(QStringLiteral("Vault Restored"), restoredMessage(*restored));
            else
                emit alertRequested(failedTitle, restored.error().message());
        });
}

} // namespace Quillbox
