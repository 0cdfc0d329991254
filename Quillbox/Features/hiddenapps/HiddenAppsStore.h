#pragma once

#include "HiddenAppEntry.h"
#include "HiddenAppsService.h"

#include <QFuture>
#include <QObject>
#include <QSet>
#include <QThreadPool>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace Quillbox {

// The hidden-app list the screens observe, and the operations on it. Main thread; the
// file work runs on a worker and its result comes back to the receiver on the main
// thread, after the list has been read again.
class HiddenAppsStore final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HiddenAppsStore)

public:
    template <typename T>
    using Done = std::function<void(Result<T>)>;

    HiddenAppsStore(HiddenAppsService& service, VaultManager& vault, QObject* parent = nullptr);
    // Waits for work still running in the background (it uses the service).
    ~HiddenAppsStore() override;

    [[nodiscard]] const std::vector<HiddenAppEntry>& entries() const { return m_entries; }
    [[nodiscard]] bool isWorking() const { return m_working; }
    [[nodiscard]] const std::optional<QString>& lastError() const { return m_lastError; }
    [[nodiscard]] std::optional<HiddenAppEntry> entry(const QUuid& id) const;
    [[nodiscard]] bool contains(const QUuid& id) const { return entry(id).has_value(); }
    [[nodiscard]] bool isMissing(const HiddenAppEntry& entry) const { return m_service.isMissing(entry); }
    [[nodiscard]] std::optional<QString> url(const HiddenAppEntry& entry) const { return m_service.url(entry); }
    [[nodiscard]] HiddenAppsService& service() { return m_service; }

    // Reads the list again (after an unlock, when the screen shows, before a launch
    // hand-over), repairs gates, sweeps stored copies left waiting for removal and
    // schedules the launcher clean-up.
    void reload();
    // Empties the list (the vault locked); the file is not touched.
    void clear();

    // Running copies of the app turn these away (appRunning) unless `running` is quit.
    void hideApp(const QString& path, QObject* receiver, Done<HiddenAppEntry> done, RunningCopies running = RunningCopies::refuse);
    void restore(const HiddenAppEntry& entry, const QString& folder, QObject* receiver, Done<QString> done,
                 RunningCopies running = RunningCopies::refuse);
    void deleteApp(const HiddenAppEntry& entry, QObject* receiver, Done<void> done, RunningCopies running = RunningCopies::refuse);
    // Launches run one after another, in the order they were asked for.
    void launch(const HiddenAppEntry& entry, QObject* receiver, Done<void> done);
    // The launch hand-over: by identifier, after the list was read again.
    void launch(const QUuid& id, QObject* receiver, Done<void> done);

    // Stored items no entry names, read again in the background whenever the list is.
    [[nodiscard]] const std::vector<RecoverableApp>& recoverable() const { return m_recoverable; }
    // Takes one of them back into the list (a changing operation, like a hide).
    void recover(const RecoverableApp& app, QObject* receiver, Done<HiddenAppEntry> done);

signals:
    void entriesChanged();
    void isWorkingChanged();
    void lastErrorChanged();
    void recoverableChanged();

private:
    template <typename T>
    void runChanging(std::function<Result<T>()> work, QObject* receiver, Done<T> done);
    void setEntries(std::vector<HiddenAppEntry> entries);
    void setWorking(bool working);
    void scheduleLaunchServicesCleanup();
    void track(QFuture<void> future);
    void refreshRecoverable();
    void setRecoverable(std::vector<RecoverableApp> apps);

    HiddenAppsService& m_service;
    VaultManager& m_vault;
    std::vector<HiddenAppEntry> m_entries;
    bool m_working = false;
    int m_runningOperations = 0;
    std::optional<QString> m_lastError;
    QSet<QUuid> m_cleanedLaunchServicesIDs;
    QList<QFuture<void>> m_background;
    std::vector<RecoverableApp> m_recoverable;
    quint64 m_recoverableGeneration = 0; // only the newest reading is kept
    // One worker: launch requests start their apps in the order they came.
    QThreadPool m_launches;
};

} // namespace Quillbox
