#include "BackupManager.h"

#include "BackupFiles.h"
#include "DeletionBackupManager.h"

#include "Quillbox/Core/common/FileUtil.h"
#include "Quillbox/Core/common/FolderLock.h"
#include "Quillbox/Core/store/DatabaseManager.h"
#include "Quillbox/Core/vault/VaultManager.h"
#include "Quillbox/Core/vault/VaultManifest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <QVersionNumber>

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quillbox {

QString ErrorTraits<BackupError>::describe(BackupError e)
{
    switch (e) {
    case BackupError::destinationUnavailable:
        return QStringLiteral("The selected backup destination is not available.");
    case BackupError::invalidBackup:
        return QStringLiteral("The selected folder is not a valid QELT Vault backup.");
    case BackupError::busy:
        return QStringLiteral("Another vault operation is in progress. Try again when it has finished.");
    case BackupError::verificationFailed:
        return QStringLiteral("The backup did not match the vault and was not kept.");
    }
    return {};
}

namespace {

using BackupFiles::exists;
using BackupFiles::join;
using BackupFiles::removeTree;
using BackupFiles::skipInVault;

const QString kDatabaseName = QStringLiteral("metadata.db");
const QStringList kRequiredFiles = { QStringLiteral("vault.json"), QStringLiteral("salt.bin"), kDatabaseName };

// Absolute, cleaned, links resolved where the path exists.
QString standardPath(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : canonical;
}

bool sameOrInside(const QString& inner, const QString& outer)
{
    return inner == outer || inner.startsWith(outer.endsWith(QLatin1Char('/')) ? outer : outer + QLatin1Char('/'));
}

Error invalidBackup(const QString& detail)
{
    return Error::withMessage(BackupError::invalidBackup,
                              Error(BackupError::invalidBackup).message() + QLatin1Char(' ') + detail);
}

struct Connection {
    sqlite3* db = nullptr;
    ~Connection()
    {
        if (db != nullptr)
            sqlite3_close_v2(db);
    }
};

// The payload names of every file row, trashed ones included.
Result<QStringList> payloadNames(const QString& database)
{
    Connection db;
    const QByteArray native = QFile::encodeName(database);
    if (sqlite3_open_v2(native.constData(), &db.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK)
        return Error::platform(QStringLiteral("metadata.db could not be opened."));
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db.db, "SELECT object_id FROM objects WHERE type = 'file'", -1, &statement, nullptr) != SQLITE_OK)
        return Error::platform(QStringLiteral("metadata.db has no list of items."));
    QStringList names;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        names << (text != nullptr ? QString::fromUtf8(text) : QString());
    }
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE)
        return Error::platform(QStringLiteral("metadata.db could not be read."));
    return names;
}

const QString kStagingPrefix = QStringLiteral(".QELT Vault Backup-partial-");

// A backup keeps its hidden staging folder locked while it writes it. A staging folder
// nobody holds was left by a backup that never finished (the program killed, the machine
// switched off) and may hold gigabytes the user cannot see, so the next backup into the
// same folder removes it. Where the file system cannot lock, nothing is removed.
void removeAbandonedStaging(const QString& destination)
{
    const QStringList names = QDir(destination).entryList({ kStagingPrefix + QLatin1Char('*') },
                                                          QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString path = join(destination, name);
        if (QFileInfo(path).ownerId() != ::geteuid())
            continue;
        FolderLock abandoned;
        if (abandoned.tryLock(path, FolderLock::Mode::exclusive) == FolderLock::Outcome::held)
            removeTree(path);
    }
}

// Makes and locks a fresh staging folder in `destination`. One that another backup's
// clean-up is removing (it holds the lock) or has removed is made again under a new name.
Result<QString> makeStagingFolder(const QString& destination, FolderLock& lock)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        const QString staging = join(destination, kStagingPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces));
        if (::mkdir(QFile::encodeName(staging).constData(), 0700) != 0)
            return Error::platform(FileUtil::describeErrno(errno, QStringLiteral("create folder"), staging), errno);
        const FolderLock::Outcome outcome = lock.tryLock(staging, FolderLock::Mode::exclusive);
        // Unsupported with the folder still there: no locks on this file system, and so
        // no clean-up that could remove it either.
        if (outcome == FolderLock::Outcome::held || (outcome == FolderLock::Outcome::unsupported && exists(staging)))
            return staging;
    }
    return Error::platform(QStringLiteral("The backup folder in “%1” kept disappearing.").arg(destination));
}

} // namespace

BackupManager& BackupManager::shared()
{
    static BackupManager manager(VaultManager::shared(), DatabaseManager::shared(), Options {});
    return manager;
}

BackupManager::BackupManager(VaultManager& vault, DatabaseManager& database, Options options)
    : m_vault(vault)
    , m_database(database)
    , m_options(std::move(options))
{
    if (!m_options.clock)
        m_options.clock = systemClock();
    if (!m_options.availableSpace)
        m_options.availableSpace = &BackupFiles::availableSpace;
}

void BackupManager::setOtherWorkProbe(std::function<bool()> probe)
{
    m_options.otherWorkRunning = std::move(probe);
}

Status BackupManager::claim()
{
    if (m_options.otherWorkRunning && m_options.otherWorkRunning())
        return BackupError::busy;
    bool expected = false;
    if (!m_running.compare_exchange_strong(expected, true))
        return BackupError::busy;
    return {};
}

std::optional<QString> BackupManager::vaultFolderOf(const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.isDir())
        return std::nullopt;
    const auto holdsVault = [](const QString& candidate) {
        for (const QString& name : kRequiredFiles)
            if (!QFileInfo(join(candidate, name)).isFile())
                return false;
        return true;
    };
    const QString absolute = info.absoluteFilePath();
    if (holdsVault(absolute))
        return absolute;
    if (DeletionBackupManager::locationAt(absolute)) {
        const QString inner = join(absolute, DeletionBackupManager::vaultFolderName);
        if (holdsVault(inner))
            return inner;
    }
    return std::nullopt;
}

Status BackupManager::checkVaultCopy(const QString& folder, std::optional<qint64> expectedRows)
{
    for (const QString& name : kRequiredFiles)
        if (!QFileInfo(join(folder, name)).isFile())
            return invalidBackup(name + QStringLiteral(" is missing."));
    auto manifestData = FileUtil::readAll(join(folder, QStringLiteral("vault.json")), kManifestSizeLimit);
    if (!manifestData)
        return invalidBackup(QStringLiteral("vault.json could not be read."));
    auto manifest = VaultManifest::fromJson(*manifestData);
    if (!manifest)
        return invalidBackup(QStringLiteral("vault.json is damaged."));
    const QVersionNumber version = QVersionNumber::fromString(manifest->version);
    if (version.isNull() || version.majorVersion() > 1 || manifest->encryptionVersion > 1)
        return invalidBackup(QStringLiteral("It was made by a newer version of QELT Vault."));
    auto salt = FileUtil::readAll(join(folder, QStringLiteral("salt.bin")), kSaltFileSizeLimit);
    if (!salt || salt->size() != KDFBounds::saltLength)
        return invalidBackup(QStringLiteral("salt.bin is damaged."));
    if (auto healthy = BackupFiles::checkDatabase(join(folder, kDatabaseName), expectedRows); !healthy)
        return invalidBackup(healthy.error().message());
    auto names = payloadNames(join(folder, kDatabaseName));
    if (!names)
        return invalidBackup(names.error().message());
    int missing = 0;
    for (const QString& name : *names)
        if (name.isEmpty() || name.contains(QLatin1Char('/')) || !QFileInfo(join(join(folder, QStringLiteral("objects")), name)).isFile())
            ++missing;
    if (missing > 0)
        return invalidBackup(missing == 1 ? QStringLiteral("1 encrypted file is missing.") : QStringLiteral("%1 encrypted files are missing.").arg(missing));
    return {};
}

Result<QString> BackupManager::createBackup(const QString& destination, const Progress& progress)
{
    const auto directory = m_vault.getVaultDirectory();
    if (!directory || !m_vault.vaultExists())
        return VaultError::notFound;
    const QFileInfo target(destination);
    if (destination.isEmpty() || !target.exists() || !target.isDir())
        return BackupError::destinationUnavailable;
    const QString vaultPath = standardPath(*directory);
    const QString destinationPath = standardPath(destination);
    if (sameOrInside(destinationPath, vaultPath))
        return Error::withMessage(BackupError::destinationUnavailable, QStringLiteral("A backup cannot be stored inside the vault."));
    if (::access(QFile::encodeName(destinationPath).constData(), W_OK | X_OK) != 0)
        return Error::withMessage(BackupError::destinationUnavailable,
                                  QStringLiteral("The selected backup destination is read-only."));
    if (auto claimed = claim(); !claimed)
        return claimed.error();
    auto written = writeBackup(vaultPath, destinationPath, progress);
    m_running = false;
    return written;
}

Result<QString> BackupManager::writeBackup(const QString& vaultDirectory, const QString& destination,
                                           const Progress& progress)
{
    // A restore in another process must not swap the vault halfway through the copy.
    FolderLock vaultInUse;
    if (vaultInUse.tryLock(vaultDirectory, FolderLock::Mode::shared) == FolderLock::Outcome::busy)
        return Error::platform(DatabaseManager::restoreUnderway);
    removeAbandonedStaging(destination);
    auto size = BackupFiles::treeSize(vaultDirectory);
    if (!size)
        return size.error();
    if (const auto available = m_options.availableSpace(destination); available && *available < *size + StagedRestore::kSpaceMargin)
        return Error::withMessage(BackupError::destinationUnavailable,
                                  QStringLiteral("There is not enough free space in the selected destination for the backup."));

    // Hidden while it is being written; only a checked, flushed copy gets the final name.
    FolderLock stagingLock;
    auto madeStaging = makeStagingFolder(destination, stagingLock);
    if (!madeStaging)
        return madeStaging.error();
    const QString staging = *madeStaging;
    const auto crashed = [] { return Error::platform(QStringLiteral("Interrupted.")); };
    const auto fail = [&](const Error& error) -> Error {
        removeTree(staging);
        return error;
    };
#define QUILLBOX_BACKUP_STEP(step)                                                         \
    switch (backupFault(step)) {                                                           \
    case Fault::crash: return crashed();                                                   \
    case Fault::fail: return fail(Error::platform(QStringLiteral("Injected failure.")));  \
    case Fault::none: break;                                                               \
    }

    QUILLBOX_BACKUP_STEP(BackupStep::copy)
    // Every file but the database is hashed as it is copied and proved by reading the copy
    // back; the database comes through SQLite and is proved by its own check.
    const BackupFiles::SkipRule skipWithDatabase = [](const QString& relative, const QString& name) {
        return relative == kDatabaseName || skipInVault(relative, name);
    };
    auto copied = BackupFiles::copyTree(vaultDirectory, staging, skipWithDatabase, progress);
    if (!copied)
        return fail(copied.error());
    auto database = BackupFiles::copyDatabase(join(vaultDirectory, kDatabaseName), join(staging, kDatabaseName));
    if (!database)
        return fail(database.error());

    QUILLBOX_BACKUP_STEP(BackupStep::verify)
    if (auto same = BackupFiles::verifyCopy(staging, *copied, skipWithDatabase, progress); !same)
        return fail(Error::withMessage(BackupError::verificationFailed,
                                       Error(BackupError::verificationFailed).message() + QLatin1Char(' ') + same.error().message()));
    if (auto checked = checkVaultCopy(staging, database->objectRows); !checked)
        return fail(Error::withMessage(BackupError::verificationFailed,
                                       Error(BackupError::verificationFailed).message() + QLatin1Char(' ') + checked.error().message()));

    QUILLBOX_BACKUP_STEP(BackupStep::flush)
    if (auto flushed = BackupFiles::flushFileSystem(staging); !flushed)
        return fail(flushed.error());

    QUILLBOX_BACKUP_STEP(BackupStep::rename)
#undef QUILLBOX_BACKUP_STEP
    const QString stamp = m_options.clock->now().toLocalTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
    QString folder = join(destination, folderPrefix + stamp + folderExtension);
    const auto moveInPlace = [&](const QString& to) {
        return ::renameat2(AT_FDCWD, QFile::encodeName(staging).constData(), AT_FDCWD, QFile::encodeName(to).constData(),
                           RENAME_NOREPLACE);
    };
    if (moveInPlace(folder) != 0) {
        if (errno != EEXIST)
            return fail(Error::platform(FileUtil::describeErrno(errno, QStringLiteral("move"), staging), errno));
        folder = join(destination, folderPrefix + stamp + QLatin1Char('-')
                                       + QUuid::createUuid().toString(QUuid::WithoutBraces).left(4) + folderExtension);
        if (moveInPlace(folder) != 0)
            return fail(Error::platform(FileUtil::describeErrno(errno, QStringLiteral("move"), staging), errno));
    }
    if (auto flushed = FileUtil::syncDirectory(destination); !flushed)
        return flushed.error();
    return folder;
}

Status BackupManager::verifyBackup(const QString& folder) const
{
    const auto source = vaultFolderOf(folder);
    if (!source)
        return BackupError::invalidBackup;
    return checkVaultCopy(*source);
}

Result<std::optional<QString>> BackupManager::restore(const QString& folder, const Progress& progress)
{
    const auto directory = m_vault.getVaultDirectory();
    if (!directory)
        return VaultError::directoryNotFound;
    const QString live = standardPath(*directory);
    const QString selected = standardPath(folder);
    if (sameOrInside(selected, live) || sameOrInside(live, selected))
        return BackupError::invalidBackup;
    const auto source = vaultFolderOf(selected);
    if (!source)
        return BackupError::invalidBackup;
    // Refused before anything changes: a damaged or newer backup never reaches the vault.
    if (auto checked = checkVaultCopy(*source); !checked)
        return checked.error();
    if (auto claimed = claim(); !claimed)
        return claimed.error();

    StagedRestore::Plan plan;
    plan.source = *source;
    plan.live = live;
    plan.stagingInfix = QStringLiteral("-restore-");
    plan.preRestoreStamp = m_options.clock->now().toLocalTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
    plan.checkStaged = [](const QString& staged) { return checkVaultCopy(staged); };
    plan.takeDown = [this] {
        m_database.close();
        m_vault.lock();
    };
    plan.bringUp = [this] { m_vault.reloadVaultState(); };
    plan.availableSpace = m_options.availableSpace;
    plan.fault = m_restoreFault;
    plan.progress = progress;
    auto restored = StagedRestore::run(plan);
    m_running = false;
    if (!restored) {
        const Error& error = restored.error();
        const QString where = exists(join(live, QStringLiteral("vault.json")))
            ? QStringLiteral(" The vault was left as it was, at “%1”.").arg(live)
            : QStringLiteral(" The previous vault could not be put back at “%1”; look for “%2.pre-restore-…” beside it.")
                  .arg(live, QFileInfo(live).fileName());
        return Error::platform(QStringLiteral("The vault could not be restored: ") + error.message() + where, error.code());
    }
    return restored;
}

void BackupManager::recoverInterruptedRestore()
{
    const auto directory = m_vault.getVaultDirectory();
    if (!directory)
        return;
    if (StagedRestore::recover(*directory))
        m_vault.reloadVaultState();
}

} // namespace Quillbox
