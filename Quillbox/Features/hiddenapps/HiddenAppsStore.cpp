/*
 * Keeps the main-thread copy of the hidden-app list and of the recoverable items, and runs the
 * service's file work on worker threads. Hide, restore, delete and recover all go through
 * runChanging. It runs the work and then a fresh read of the list on one worker. Back on the main
 * thread it replaces the list, lowers the working flag once the last operation ends, and calls the
 * caller's callback if its receiver still exists. Every list change starts a background reading of
 * the recoverable items, and a generation counter lets only the newest reading land. Launches use
 * a one-thread pool, and every background future is tracked so the destructor can wait for it.
 */
#include "HiddenAppsStore.h"

#include "HiddenAppsError.h"

#include "Quillbox/Core/common/FutureCallbacks.h"
#include "Quillbox/Core/vault/VaultManager.h"

#include <QPointer>
#include <QtConcurrent>

#include <memory>

namespace Quillbox {

// The service and vault are held by reference, so both must outlive the store; worker lambdas also
// keep a raw pointer to the service.
HiddenAppsStore::HiddenAppsStore(HiddenAppsService& service, VaultManager& vault, QObject* parent)
    : QObject(parent)
    , m_service(service)
    , m_vault(vault)
{
    // With a single thread, queued launches run one after another in submission order; a second
    // thread could start a later request first.
    m_launches.setMaxThreadCount(1);
    // Every change of the list may have taken an item in or left one behind.
    connect(this, &HiddenAppsStore::entriesChanged, this, &HiddenAppsStore::refreshRecoverable);
}

HiddenAppsStore::~HiddenAppsStore()
{
    // Blocks until every tracked worker has returned, because their lambdas still use the service
    // through a raw pointer.
    for (QFuture<void>& future : m_background)
        future.waitForFinished();
}

void HiddenAppsStore::track(QFuture<void> future)
{
    // Finished futures are dropped first, so the list holds only work that may still be running
    // rather than every call ever made.
    m_background.removeIf([](const QFuture<void>& f) { return f.isFinished(); });
    m_background.append(std::move(future));
}

std::optional<HiddenAppEntry> HiddenAppsStore::entry(const QUuid& id) const
{
    // Linear scan in which the first matching id wins; the entry is returned as a copy, so it
    // stays valid after the list is replaced.
    for (const HiddenAppEntry& e : m_entries) {
        if (e.id == id)
            return e;
    }
    return std::nullopt;
}

void HiddenAppsStore::setEntries(std::vector<HiddenAppEntry> entries)
{
    // An equal list emits nothing, which also keeps refreshRecoverable, connected to
    // entriesChanged, from starting a needless reading.
    if (entries == m_entries)
        return;
    m_entries = std::move(entries);
    emit entriesChanged();
}

void HiddenAppsStore::setWorking(bool working)
{
    // Only a real change emits, so overlapping operations that each call setWorking(true) notify
    // once.
    if (m_working == working)
        return;
    m_working = working;
    emit isWorkingChanged();
}

void HiddenAppsStore::reload()
{
    // Without an unlocked vault, a directory and a master key there is nothing to read; emptying a
    // non-empty list also triggers refreshRecoverable, which then clears the recoverable items.
    if (!m_vault.isUnlocked() || !m_vault.getVaultDirectory() || !m_vault.getMasterKey()) {
        setEntries({});
        return;
    }
    auto loaded = m_service.loadEntries();
    // A failed read empties the list and records the message; the sweep, gate repair and launcher
    // clean-up are skipped for that call.
    if (!loaded) {
        setEntries({});
        m_lastError = loaded.error().message();
        emit lastErrorChanged();
        return;
    }
    // refreshRecoverable raises the generation, so an unchanged counter means setEntries found the
    // list equal and emitted nothing; only then is a reading started here, so every successful
    // reload still refreshes the recoverable items.
    const quint64 readBefore = m_recoverableGeneration;
    setEntries(std::move(*loaded));
    if (m_recoverableGeneration == readBefore) // a changed list has started a reading already
        refreshRecoverable();
    // Stored copies waiting for removal are swept first, then gates are repaired against the list
    // just read, then launcher clean-up is queued for entries not handled yet.
    m_service.sweepRemovals();
    m_service.ensureGateways(m_entries);
    scheduleLaunchServicesCleanup();
    // A successful read clears an error left behind by an earlier failed one.
    if (m_lastError) {
        m_lastError.reset();
        emit lastErrorChanged();
    }
}

void HiddenAppsStore::clear()
{
    setEntries({});
    // Raising the generation makes any reading still in flight discard its result when it arrives,
    // so no recoverable items reappear after the lock.
    ++m_recoverableGeneration;
    setRecoverable({});
    if (m_lastError) {
        m_lastError.reset();
        emit lastErrorChanged();
    }
}

void HiddenAppsStore::scheduleLaunchServicesCleanup()
{
    // Ids are marked when they are queued rather than when the work is done, so a later reload
    // does not queue the same stored entry again; linked entries are never queued.
    std::vector<HiddenAppEntry> pending;
    for (const HiddenAppEntry& e : m_entries) {
        if (!e.isSymlink() && !m_cleanedLaunchServicesIDs.contains(e.id)) {
            m_cleanedLaunchServicesIDs.insert(e.id);
            pending.push_back(e);
        }
    }
    if (pending.empty())
        return;
    HiddenAppsService* service = &m_service;
    // The worker gets a copy of the pending entries and never reads m_entries, which only the main
    // thread changes.
    track(QtConcurrent::run([service, pending] {
        for (const HiddenAppEntry& e : pending)
            service->hideStoredBundleFromLaunchers(e);
    }));
}

template <typename T>
void HiddenAppsStore::runChanging(std::function<Result<T>()> work, QObject* receiver, Done<T> done)
{
    // Counting operations lets several run at once while isWorking stays true until the last one
    // has come back.
    ++m_runningOperations;
    setWorking(true);
    // Carries both the operation's result and the follow-up read from the worker to the main
    // thread through one shared pointer.
    struct Outcome {
        std::optional<Result<T>> result;
        std::optional<Result<std::vector<HiddenAppEntry>>> refreshed;
    };
    HiddenAppsService* service = &m_service;
    // QPointer turns null if the receiver is deleted before the work finishes, and then done is
    // not called.
    QPointer<QObject> target(receiver);
    // Reading the list on the same worker right after the work gives the main thread the state
    // that the work left behind, in one round trip.
    auto running = QtConcurrent::run([work = std::move(work), service] {
        auto outcome = std::make_shared<Outcome>();
        outcome->result = work();
        outcome->refreshed = service->loadEntries();
        return outcome;
    });
    track(QFuture<void>(running));
    whenFinished(running, this, [this, target, done = std::move(done)](std::shared_ptr<Outcome> outcome) {
        // The counter is lowered on the main thread before the list is replaced, so isWorking
        // turns false only when no changing operation is still out.
        if (--m_runningOperations == 0)
            setWorking(false);
        // The list follows the disk while the vault stays open, and is empty otherwise.
        if (!m_vault.isUnlocked())
            setEntries({});
        else if (*outcome->refreshed)
            setEntries(std::move(outcome->refreshed->value()));
        // A successful operation whose follow-up read failed reports the read error instead. For
        // example, a hide that worked followed by an unreadable list gives done the read error
        // while the list keeps its previous contents; a failed operation keeps its own error.
        Result<T> result = std::move(*outcome->result);
        if (result.ok() && !*outcome->refreshed)
            result = outcome->refreshed->error();
        if (target && done)
            done(std::move(result));
    });
}

// Arguments are copied into the worker lambda, so the caller's references need not outlive the
// call; the same holds for restore, deleteApp and recover.
void HiddenAppsStore::hideApp(const QString& path, QObject* receiver, Done<HiddenAppEntry> done, RunningCopies running)
{
    HiddenAppsService* service = &m_service;
    runChanging<HiddenAppEntry>([service, path, running] { return service->hideApp(path, running); }, receiver, std::move(done));
}

void HiddenAppsStore::restore(const HiddenAppEntry& entry, const QString& folder, QObject* receiver, Done<QString> done, RunningCopies running)
{
    HiddenAppsService* service = &m_service;
    runChanging<QString>([service, entry, folder, running] { return service->restore(entry, folder, running); }, receiver, std::move(done));
}

void HiddenAppsStore::deleteApp(const HiddenAppEntry& entry, QObject* receiver, Done<void> done, RunningCopies running)
{
    HiddenAppsService* service = &m_service;
    runChanging<void>([service, entry, running] { return service->deleteApp(entry, running); }, receiver, std::move(done));
}

void HiddenAppsStore::launch(const HiddenAppEntry& entry, QObject* receiver, Done<void> done)
{
    HiddenAppsService* service = &m_service;
    QPointer<QObject> target(receiver);
    // Queued on m_launches rather than the global pool so launches keep request order; the Status
    // is wrapped in a shared pointer to pass through the future.
    auto running = QtConcurrent::run(&m_launches, [service, entry] { return std::make_shared<Status>(service->launch(entry)); });
    track(QFuture<void>(running));
    // Unlike the changing operations, a launch neither raises the working flag nor reads the list
    // again.
    whenFinished(running, this, [target, done = std::move(done)](std::shared_ptr<Status> status) {
            if (target && done)
                done(*status);
        });
}

void HiddenAppsStore::launch(const QUuid& id, QObject* receiver, Done<void> done)
{
    // Reading the list first lets an id handed over from outside find an entry added since the
    // last reload. When no entry matches, done runs at once with missingBundle, before this
    // returns and without checking the receiver.
    reload();
    const auto found = entry(id);
    if (!found) {
        if (done)
            done(HiddenAppsError::missingBundle);
        return;
    }
    launch(*found, receiver, std::move(done));
}

void HiddenAppsStore::setRecoverable(std::vector<RecoverableApp> apps)
{
    if (apps == m_recoverable)
        return;
    m_recoverable = std::move(apps);
    emit recoverableChanged();
}

void HiddenAppsStore::refreshRecoverable()
{
    // Each call takes a new generation, and a reading that is no longer the newest when it
    // finishes is dropped; with two quick list changes, only the second reading's result is kept.
    const quint64 generation = ++m_recoverableGeneration;
    if (!m_vault.isUnlocked()) {
        setRecoverable({});
        return;
    }
    // Sizes walk whole bundles: never on the main thread.
    HiddenAppsService* service = &m_service;
    auto reading = QtConcurrent::run([service] { return service->recoverableApps(); });
    track(QFuture<void>(reading));
    whenFinished(reading, this, [this, generation](std::vector<RecoverableApp> apps) {
        if (generation != m_recoverableGeneration)
            return;
        // The vault is checked again on arrival because it may have locked while the reading ran.
        setRecoverable(m_vault.isUnlocked() ? std::move(apps) : std::vector<RecoverableApp> {});
    });
}

void HiddenAppsStore::recover(const RecoverableApp& app, QObject* receiver, Done<HiddenAppEntry> done)
{
    HiddenAppsService* service = &m_service;
    // Only the path is copied into the worker, not the whole item.
    const QString path = app.path;
    runChanging<HiddenAppEntry>([service, path] { return service->recover(path); }, receiver, std::move(done));
}

} // namespace Quillbox
