/*
 * Drives the backup screen as a small state machine. The key is proven in one of two ways: loading
 * the stored copy (unlockWithKey), or deriving it from the password on a worker (submitPassword).
 * Either way the stage moves from locked or password to ready, and the key is kept in m_key.
 * openBackup then restores the backup on a worker, startUnlock opens the vault on a worker once
 * that succeeds, and finishWork settles the stage as done or failed. Every outside effect goes
 * through the BackupAccessServices callbacks, and every state change emits changed(). While
 * m_isBusy is set, new input is refused.
 */
#include "BackupAccessController.h"

#include "BackupKeyStore.h"
#include "DeletionBackupManager.h"

#include "Quillbox/Core/vault/VaultManager.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLocale>
#include <QPointer>
#include <QThreadPool>

namespace Quillbox {

// With a live context, `work` runs on a pool thread and `done` later runs on the main thread. If
// the context is destroyed before the queued call runs, `done` is dropped silently, but `work`
// still runs to its end.
void BackupAccessServices::runOnThreadPool(QObject* context, std::function<void()> work, std::function<void()> done)
{
    // The answer is posted to the application object and checked there: the context may
    // go away while the work runs, and only the main thread may ask whether it has.
    const QPointer<QObject> guard(context);
    QThreadPool::globalInstance()->start([guard, work = std::move(work), done = std::move(done)]() mutable {
        work();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, done = std::move(done)] {
                if (guard)
                    done();
            },
            Qt::QueuedConnection);
    });
}

// Builds on forManager with the process-wide managers and then adds the key-store calls.
// isLiveInstanceRunning, activateRestoredVault, quit, byteCountText and runInBackground stay empty
// for the caller to fill.
BackupAccessServices BackupAccessServices::shared(const BackupLocation& location)
{
    BackupAccessServices services = forManager(DeletionBackupManager::shared(), VaultManager::shared(), location);
    services.hasKey = [] { return BackupKeyStore::shared().hasKey(); };
    services.loadKey = [](const QString& reason, QObject* receiver, KeyHandler done) {
        BackupKeyStore::shared().loadWithUserPresence(reason, receiver, std::move(done));
    };
    return services;
}

BackupAccessServices BackupAccessServices::forManager(DeletionBackupManager& manager, VaultManager& vault,
                                                      const BackupLocation& location)
{
    BackupAccessServices services;
    // Each callback captures `location` by value but the managers by reference, which is why the
    // managers must outlive the services.
    services.validateKey = [&manager, location](const SymmetricKey& key) { return manager.validate(key, location); };
    services.validatePassword = [&manager, location](const QString& password) {
        return manager.validatePassword(password, location);
    };
    services.restore = [&manager, location](const SymmetricKey& key) -> Status {
        // Where the former vault went is not shown here.
        auto result = manager.restore(location, key);
        // Only success or the error is kept; the value of a successful restore is dropped.
        if (!result)
            return result.error();
        return {};
    };
    services.unlockWithKey = [&vault](const SymmetricKey& key) { return vault.unlockWithKey(key); };
    services.deleteBackup = [&manager, location] { return manager.remove(location); };
    return services;
}

BackupAccessController::BackupAccessController(BackupLocation location, BackupAccessServices services, QObject* parent)
    : QObject(parent)
    , m_location(std::move(location))
    , m_services(std::move(services))
{
    // Calling an empty std::function throws std::bad_function_call, so every worker step needs a
    // runner; the thread pool is the fallback.
    if (!m_services.runInBackground)
        m_services.runInBackground = &BackupAccessServices::runOnThreadPool;
}

BackupAccessController::~BackupAccessController() = default;

bool BackupAccessController::isServerListening(const QString& serverName, int timeoutMs)
{
    if (serverName.isEmpty())
        return false;
    // Connecting and leaving without a line is ignored by the listener: it neither comes
    // to the front nor treats it as a launch link.
    QLocalSocket socket;
    socket.connectToServer(serverName);
    const bool connected = socket.waitForConnected(timeoutMs);
    socket.abort();
    return connected;
}

QString BackupAccessController::folderName() const
{
    return QFileInfo(m_location.folder).fileName();
}

// A missing hasKey service counts as no key, and that answer is cached like any other.
bool BackupAccessController::hasStoredKey() const
{
    // Asked once per screen: the secret store is a round trip over the session bus.
    if (!m_hasStoredKey)
        m_hasStoredKey = m_services.hasKey && m_services.hasKey();
    return *m_hasStoredKey;
}

QString BackupAccessController::createdText() const
{
    const QLocale locale;
    const QDateTime created = m_location.manifest.createdAt.toLocalTime();
    return locale.toString(created.date(), QStringLiteral("d MMM yyyy")) + QStringLiteral(", ")
        + locale.toString(created.time(), QLocale::ShortFormat);
}

QString BackupAccessController::fileCountText() const
{
    return QLocale().toString(m_location.manifest.vaultFileCount);
}

QString BackupAccessController::sizeText() const
{
    const qint64 bytes = m_location.manifest.vaultByteCount;
    if (m_services.byteCountText)
        return m_services.byteCountText(bytes);
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

QString BackupAccessController::appIncludedText() const
{
    return m_location.manifest.includedApp ? QStringLiteral("Yes") : QStringLiteral("No");
}

// deleted and failed fall through to -1, so no step of the strip is active on those screens.
int BackupAccessController::activeStep() const
{
    switch (m_stage) {
    case Stage::locked:
    case Stage::password:
        return 0;
    case Stage::ready:
        return 1;
    case Stage::working:
    case Stage::done:
        return 2;
    case Stage::deleted:
    case Stage::failed:
        break;
    }
    return -1;
}

void BackupAccessController::setStage(Stage stage)
{
    m_stage = stage;
    emit changed();
}

// Works only from locked and idle. changed() is emitted before the load, so the view shows the
// busy state while the owner check waits.
void BackupAccessController::unlockWithKey()
{
    if (m_isBusy || m_stage != Stage::locked)
        return;
    m_isBusy = true;
    m_errorMessage.reset();
    emit changed();
    // Every failure leaves the stage at locked and appends keyFailureSuffix, so the user can retry
    // or switch to the password.
    auto failed = [this](const Error& error) {
        m_isBusy = false;
        m_errorMessage = error.message() + keyFailureSuffix;
        emit changed();
    };
    if (!m_services.loadKey) {
        failed(Error::platform(QStringLiteral("The backup key could not be read.")));
        return;
    }
    // Passing the controller as receiver lets the key store drop the reply once this screen is
    // gone, so capturing `this` in the callback is only used while the controller lives.
    m_services.loadKey(BackupKeyStore::openBackupReason, this, [this, failed](Result<SymmetricKey> result) {
        if (!result) {
            failed(result.error());
            return;
        }
        // A key that loads but does not open this backup's vault, or a missing validator, is
        // reported as invalidKey.
        if (!(m_services.validateKey && m_services.validateKey(*result))) {
            failed(Error(DeletionBackupError::invalidKey));
            return;
        }
        m_key = std::move(result).value();
        m_isBusy = false;
        setStage(Stage::ready);
    });
}

void BackupAccessController::usePasswordInstead()
{
    if (m_isBusy || m_stage != Stage::locked)
        return;
    m_errorMessage.reset();
    setStage(Stage::password);
}

// The field is frozen while busy, so it cannot change under an in-flight derivation. An equal
// value emits nothing.
void BackupAccessController::setPassword(const QString& password)
{
    if (m_isBusy || m_password == password)
        return;
    m_password = password;
    emit changed();
}

void BackupAccessController::submitPassword()
{
    if (m_stage != Stage::password || !canSubmitPassword())
        return;
    m_isBusy = true;
    m_errorMessage.reset();
    emit changed();
    // The derivation is slow on purpose (many iterations): it runs on a worker so the screen
    // keeps drawing. The field is emptied when the answer comes back, right or wrong.
    auto result = std::make_shared<std::optional<Result<SymmetricKey>>>();
    // The check and the password are copied into the task, so the worker never reads controller
    // members that the main thread may change.
    auto work = [result, check = m_services.validatePassword, password = m_password] {
        if (check)
            result->emplace(check(password));
        else
            result->emplace(Error(DeletionBackupError::invalidBackup));
    };
    m_services.runInBackground(this, std::move(work), [this, result] {
        m_password.clear();
        m_isBusy = false;
        if (result->has_value() && result->value().ok()) {
            // The key is moved out of the shared result; nothing else reads it afterwards.
            m_key = std::move(**result).value();
            setStage(Stage::ready);
            return;
        }
        // An empty result, where `done` ran without `work` having run, counts as an invalid key.
        const Error error = result->has_value() ? result->value().error() : Error(DeletionBackupError::invalidKey);
        m_errorMessage = passwordFailurePrefix + error.message();
        emit changed();
    });
}

// Clears the typed password, so returning to the password view starts with an empty field.
void BackupAccessController::backToTouchID()
{
    if (m_isBusy || m_stage != Stage::password)
        return;
    m_password.clear();
    m_errorMessage.reset();
    setStage(Stage::locked);
}

void BackupAccessController::openBackup()
{
    if (m_stage != Stage::ready || !canOpenBackup())
        return;
    // The running copy holds the live vault open; replacing it underneath would leave that
    // copy writing into the pre-restore folder.
    if (m_services.isLiveInstanceRunning && m_services.isLiveInstanceRunning()) {
        m_errorMessage = liveInstanceMessage;
        emit changed();
        return;
    }
    m_isBusy = true;
    m_errorMessage.reset();
    if (m_restored) {
        // A restore that went through is not repeated (it would set a second pre-restore
        // copy aside): only the unlock is tried again.
        startUnlock();
        return;
    }
    m_statusMessage = restoringStatus;
    setStage(Stage::working);
    auto result = std::make_shared<Status>();
    // The key is copied into the task, and the task holds no pointer to the controller.
    auto work = [result, restore = m_services.restore, key = *m_key] {
        *result = restore ? restore(key) : Status(Error(DeletionBackupError::restoreFailed));
    };
    m_services.runInBackground(this, std::move(work), [this, result] {
        if (!result->ok()) {
            finishWork(*result);
            return;
        }
        // Set only after a successful restore. If the unlock fails, tryAgain returns to ready, and
        // the next openBackup goes straight to startUnlock.
        m_restored = true;
        startUnlock();
    });
}

// Reached with m_isBusy already set by openBackup; only finishWork clears it.
void BackupAccessController::startUnlock()
{
    m_statusMessage = unlockingStatus;
    setStage(Stage::working);
    auto result = std::make_shared<Status>();
    auto work = [result, unlock = m_services.unlockWithKey, key = *m_key] {
        *result = unlock ? unlock(key) : Status(Error::platform(QStringLiteral("The vault could not be unlocked.")));
    };
    m_services.runInBackground(this, std::move(work), [this, result] { finishWork(*result); });
}

// Either outcome clears busy. A failure goes to the failed stage, from which tryAgain returns to
// ready because the key is still held.
void BackupAccessController::finishWork(const Status& result)
{
    m_isBusy = false;
    if (!result.ok()) {
        m_errorMessage = result.error().message();
        setStage(Stage::failed);
        return;
    }
    setStage(Stage::done);
    emit windowSizeRequested(kOpenedWindowSize);
    // Last: the application leaves this screen for the vault, and the screen goes with it.
    if (m_services.activateRestoredVault)
        m_services.activateRestoredVault();
}

void BackupAccessController::requestDelete()
{
    if (m_stage != Stage::ready || m_isBusy)
        return;
    m_showDeleteConfirmation = true;
    emit changed();
}

void BackupAccessController::cancelDelete()
{
    if (!m_showDeleteConfirmation)
        return;
    m_showDeleteConfirmation = false;
    emit changed();
}

// The confirmation is hidden first, so even a refused request closes it. Deletion needs a proven
// key and runs synchronously on the main thread.
void BackupAccessController::confirmDelete()
{
    m_showDeleteConfirmation = false;
    if (m_stage != Stage::ready || m_isBusy || !m_key) {
        emit changed();
        return;
    }
    const Status result = m_services.deleteBackup ? m_services.deleteBackup()
                                                  : Status(Error::platform(QStringLiteral("The backup could not be deleted.")));
    if (!result.ok()) {
        m_errorMessage = result.error().message();
        setStage(Stage::failed);
        return;
    }
    m_errorMessage.reset();
    setStage(Stage::deleted);
}

// With a key held, the screen goes back to ready, and openBackup skips an already done restore;
// without a key it goes back to locked.
void BackupAccessController::tryAgain()
{
    if (m_stage != Stage::failed)
        return;
    m_errorMessage.reset();
    setStage(m_key ? Stage::ready : Stage::locked);
}

// finishWork already activates the vault once; this lets the done screen's button do it again.
void BackupAccessController::openVault()
{
    if (m_stage == Stage::done && m_services.activateRestoredVault)
        m_services.activateRestoredVault();
}

// Refused only in the working stage. True is returned even when no quit service is set.
bool BackupAccessController::quit()
{
    if (!canQuit())
        return false;
    if (m_services.quit)
        m_services.quit();
    return true;
}

} // namespace Quillbox
