#include "DeletionBackupManager.h"

#include "BackupFiles.h"
#include "BackupManager.h"
#include "StagedRestore.h"

#include "Quillbox/Core/common/FileUtil.h"
#include "Quillbox/Core/common/FolderLock.h"
#include "Quillbox/Core/crypto/CryptoEngine.h"
#include "Quillbox/Core/store/DatabaseManager.h"
#include "Quillbox/Core/vault/VaultManager.h"
#include "Quillbox/Core/vault/VaultManifest.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QUuid>


#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace Quillbox {

namespace {

using BackupFiles::exists;
using BackupFiles::join;
using BackupFiles::removeTree;
using BackupFiles::isTransientFaceFile;
using BackupFiles::skipInVault;

const QString kDatabaseName = QStringLiteral("metadata.db");

const QStringList kRequiredFiles = { QStringLiteral("vault.json"), QStringLiteral("keycheck.bin"), QStringLiteral("salt.bin"),
                                     kDatabaseName };

struct Tally {
    qint64 files = 0;
    qint64 bytes = 0;
    friend bool operator==(const Tally&, const Tally&) = default;
};

// Files and bytes of the vault (or its copy); the database counts as a file, but its size
// is left out: its copy is compared by content and row count, not by length.
Result<Tally> tallyVault(const QString& root)
{
    auto files = BackupFiles::listFiles(root, skipInVault);
    if (!files)
        return files.error();
    Tally tally;
    for (const auto& file : *files) {
        ++tally.files;
        if (file.relativePath != kDatabaseName)
            tally.bytes += file.size;
    }
    return tally;
}

Error wrapped(const Error& error, DeletionBackupError as)
{
    if (error.as<DeletionBackupError>())
        return error;
    return deletionBackupError(as, error.message());
}

QString defaultDownloadsFolder()
{
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty() && downloads != QDir::homePath())
        return downloads;
    return QDir::home().filePath(QStringLiteral("Downloads"));
}

} // namespace

const QStringList& DeletionBackupManager::liveOnlyEntries()
{
    return StagedRestore::liveOnlyEntries();
}

DeletionBackupManager& DeletionBackupManager::shared()
{
    static DeletionBackupManager manager(VaultManager::shared(), DatabaseManager::shared(), Options {});
    return manager;
}

DeletionBackupManager::DeletionBackupManager(VaultManager& vault, DatabaseManager& database, Options options)
    : m_vault(vault)
    , m_database(database)
    , m_options(std::move(options))
{
    if (!m_options.availableSpace)
        m_options.availableSpace = &BackupFiles::availableSpace;
    if (!m_options.clock)
        m_options.clock = systemClock();
}

void DeletionBackupManager::setProtectedPathsProvider(std::function<std::optional<ProtectedPaths>()> provider)
{
    m_options.protectedPaths = std::move(provider);
}

QString DeletionBackupManager::downloadsFolder() const
{
    return m_options.downloadsFolder ? m_options.downloadsFolder() : defaultDownloadsFolder();
}

Result<DeletionBackup> DeletionBackupManager::createBackup(const QString& appURL)
{
    // The database file must be complete on disk; it reopens on next use.
    m_database.close();

    const auto directory = m_vault.getVaultDirectory();
    if (!directory || !QFileInfo(join(*directory, QStringLiteral("vault.json"))).isFile()
        || !QFileInfo(join(*directory, QStringLiteral("keycheck.bin"))).isFile())
        return DeletionBackupError::vaultMissing;
    const QString vaultDirectory = *directory;

    const auto paths = m_options.protectedPaths ? m_options.protectedPaths() : std::nullopt;
    if (!paths)
        return deletionBackupError(DeletionBackupError::backupFailed, QStringLiteral("The deletion guard configuration is missing."));

    // A restore in another process must not swap the vault halfway through the copy.
    FolderLock vaultInUse;
    if (vaultInUse.tryLock(vaultDirectory, FolderLock::Mode::shared) == FolderLock::Outcome::busy)
        return deletionBackupError(DeletionBackupError::backupFailed, DatabaseManager::restoreUnderway);

    // Decrypted temporary copies and half-written face files are never part of a backup.
    (void)removeTree(join(vaultDirectory, QStringLiteral("tmp")));
    const QStringList topLevel = QDir(vaultDirectory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : topLevel)
        if (isTransientFaceFile(name))
            QFile::remove(join(vaultDirectory, name));

    auto before = tallyVault(vaultDirectory);
    if (!before)
        return wrapped(before.error(), DeletionBackupError::backupFailed);
    const qint64 databaseBytes = QFileInfo(join(vaultDirectory, kDatabaseName)).size();
    qint64 appBytes = 0;
    if (QFileInfo(appURL).isDir()) {
        auto size = BackupFiles::treeSize(appURL);
        if (!size)
            return wrapped(size.error(), DeletionBackupError::backupFailed);
        appBytes = *size;
    }

    QString downloads = downloadsFolder();
    const qint64 needed = before->bytes + databaseBytes + appBytes + kSpaceMargin;
    const QString volumeProbe = QFileInfo::exists(downloads) ? downloads : QDir::homePath();
    if (const auto available = m_options.availableSpace(volumeProbe); available && *available < needed)
        return DeletionBackupError::insufficientSpace;
    if (auto made = FileUtil::makePath(downloads); !made)
        return made.error();
    // A Downloads folder behind a link (or on another disk linked in) is the user's own
    // set-up: the backup is written and checked at the folder's real place.
    downloads = BackupFiles::resolvedFolder(downloads).value_or(downloads);

    // "QELT-Vault-Backup-<time>", then "-2", "-3"… for backups made within one second.
    const QString stamp = m_options.clock->now().toLocalTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
    QString folder;
    for (int suffix = 1;; ++suffix) {
        const QString name = folderPrefix + stamp + (suffix == 1 ? QString() : QStringLiteral("-%1").arg(suffix));
        folder = join(downloads, name);
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) == 0)
            break;
        if (errno != EEXIST || suffix > 10000)
            return deletionBackupError(DeletionBackupError::backupFailed,
                                       FileUtil::describeErrno(errno, QStringLiteral("create folder"), folder));
    }

    QString created = folder;
    auto backup = writeBackup(vaultDirectory, appURL, *paths, created);
    if (!backup) {
        (void)removeTree(created);
        return wrapped(backup.error(), DeletionBackupError::backupFailed);
    }
    return backup;
}

Result<DeletionBackup> DeletionBackupManager::writeBackup(const QString& vaultDirectory, const QString& appURL,
                                                          const ProtectedPaths& paths, QString& folder)
{
    const auto before = tallyVault(vaultDirectory);
    if (!before)
        return before.error();
    const QString vaultCopy = join(folder, vaultFolderName);
    if (::mkdir(QFile::encodeName(vaultCopy).constData(), 0700) != 0)
        return Error::platform(FileUtil::describeErrno(errno, QStringLiteral("create folder"), vaultCopy));

    // Every file but the database is hashed as it is copied and proved by reading the copy
    // back below; the database comes through SQLite and is proved by its own check.
    const BackupFiles::SkipRule skipWithDatabase = [](const QString& relative, const QString& name) {
        return relative == kDatabaseName || skipInVault(relative, name);
    };
    auto vaultFiles = BackupFiles::copyTree(vaultDirectory, vaultCopy, skipWithDatabase);
    if (!vaultFiles)
        return vaultFiles.error();
    qint64 databaseRows = -1;
    if (QFileInfo(join(vaultDirectory, kDatabaseName)).isFile()) {
        auto copied = BackupFiles::copyDatabase(join(vaultDirectory, kDatabaseName), join(vaultCopy, kDatabaseName));
        if (!copied)
            return copied.error();
        databaseRows = copied->objectRows;
    }

    if (!QFileInfo(appURL).isDir())
        return deletionBackupError(DeletionBackupError::backupFailed, QStringLiteral("The running QELT Vault app could not be found."));
    const QString appCopy = join(folder, appFolderName);
    // The bundle as it is, links and extended attributes included, proved the same way.
    auto appFiles = BackupFiles::copyTree(appURL, appCopy, {});
    if (!appFiles)
        return appFiles.error();

    auto after = tallyVault(vaultDirectory);
    if (!after)
        return after.error();
    if (!(*after == *before))
        return deletionBackupError(DeletionBackupError::verificationFailed, QStringLiteral("The vault changed while it was being copied."));
    auto copiedTally = tallyVault(vaultCopy);
    if (!copiedTally)
        return copiedTally.error();
    if (!(*copiedTally == *before))
        return deletionBackupError(DeletionBackupError::verificationFailed, QStringLiteral("The copied vault does not match the original size."));
    for (const QString& name : kRequiredFiles)
        if (!QFileInfo(join(vaultCopy, name)).isFile())
            return deletionBackupError(DeletionBackupError::verificationFailed, QStringLiteral("Required vault files are missing."));
    // Every file by content; the database by its own check.
    if (auto same = BackupFiles::verifyCopy(vaultCopy, *vaultFiles, skipWithDatabase); !same)
        return deletionBackupError(DeletionBackupError::verificationFailed, same.error().message());
    if (auto healthy = BackupFiles::checkDatabase(join(vaultCopy, kDatabaseName), databaseRows); !healthy)
        return deletionBackupError(DeletionBackupError::verificationFailed, healthy.error().message());
    if (auto sameApp = BackupFiles::verifyCopy(appCopy, *appFiles, {}); !sameApp)
        return deletionBackupError(DeletionBackupError::verificationFailed,
                                   QStringLiteral("The copy of QELT Vault.app does not match the original."));

    BackupManifest manifest;
    manifest.createdAt = m_options.clock->now();
    manifest.appPath = paths.appPath;
    manifest.projectPath = paths.projectPath;
    manifest.vaultFileCount = copiedTally->files;
    // Everything copied into Vault, the database included, as a reader comparing the
    // folder with the manifest counts it.
    manifest.vaultByteCount = copiedTally->bytes + QFileInfo(join(vaultCopy, kDatabaseName)).size();
    if (auto written = FileUtil::writeAtomically(join(folder, manifestName), manifest.toJson(), 0600); !written)
        return written.error();
    if (auto written = FileUtil::writeAtomically(join(folder, readmeName), backupReadme(manifest.createdAt).toUtf8(), 0644); !written)
        return written.error();
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    // Only a backup that is on the disk counts as made.
    if (auto flushed = BackupFiles::flushFileSystem(folder); !flushed)
        return flushed.error();
    if (auto flushed = FileUtil::syncDirectory(QFileInfo(folder).absolutePath()); !flushed)
        return flushed.error();
    return DeletionBackup { folder, manifest };
}

std::optional<BackupLocation> DeletionBackupManager::locationAt(const QString& folder)
{
    // Links above and at the folder are the user's own set-up; inside it, every entry of a
    // backup must be what it claims to be: a link for Vault or the app copy would send a
    // restore or a deletion elsewhere.
    const auto resolved = BackupFiles::resolvedFolder(folder);
    if (!resolved)
        return std::nullopt;
    auto data = BackupFiles::readFileBelow(*resolved, manifestName, BackupManifest::kSizeLimit);
    if (!data)
        return std::nullopt;
    auto manifest = BackupManifest::fromJson(*data);
    if (!manifest)
        return std::nullopt;
    using BackupFiles::EntryKind;
    if (BackupFiles::kindBelow(*resolved, vaultFolderName) != EntryKind::folder
        || BackupFiles::kindBelow(*resolved, vaultFolderName + QStringLiteral("/vault.json")) != EntryKind::file)
        return std::nullopt;
    const EntryKind app = BackupFiles::kindBelow(*resolved, appFolderName);
    const EntryKind readme = BackupFiles::kindBelow(*resolved, readmeName);
    if ((app != EntryKind::none && app != EntryKind::folder) || (readme != EntryKind::none && readme != EntryKind::file))
        return std::nullopt;
    return BackupLocation { *resolved, *manifest };
}

std::optional<BackupLocation> DeletionBackupManager::currentLocation()
{
    // <backup>/QELT Vault.app/Contents/MacOS/<executable>
    QDir bundle(QCoreApplication::applicationDirPath());
    if (!bundle.cdUp() || !bundle.cdUp() || !bundle.dirName().endsWith(QLatin1String(".app")) || !bundle.cdUp())
        return std::nullopt;
    return locationAt(bundle.absolutePath());
}

Result<SymmetricKey> DeletionBackupManager::validatePassword(const QString& password, const BackupLocation& location) const
{
    auto salt = BackupFiles::readFileBelow(location.folder, vaultFolderName + QStringLiteral("/salt.bin"), kSaltFileSizeLimit);
    auto manifestData = BackupFiles::readFileBelow(location.folder, vaultFolderName + QStringLiteral("/vault.json"), kManifestSizeLimit);
    if (!salt || !manifestData || salt->size() != KDFBounds::saltLength)
        return DeletionBackupError::invalidBackup;
    // Decoding refuses iteration counts outside the bounds before any derivation runs.
    auto manifest = VaultManifest::fromJson(*manifestData);
    if (!manifest)
        return DeletionBackupError::invalidBackup;
    auto key = KeyDerivation::shared().deriveKey(password, *salt, manifest->kdfParams.iterations);
    if (!key)
        return DeletionBackupError::invalidKey;
    if (!BackupManager::keyOpens(*key, location.folder, vaultFolderName))
        return DeletionBackupError::invalidKey;
    return std::move(key).value();
}

bool DeletionBackupManager::validate(const SymmetricKey& key, const BackupLocation& location) const
{
    return BackupManager::keyOpens(key, location.folder, vaultFolderName);
}

Result<std::optional<QString>> DeletionBackupManager::restore(const BackupLocation& location, const SymmetricKey& key)
{
    if (!validate(key, location))
        return DeletionBackupError::invalidKey;
    const auto directory = m_vault.getVaultDirectory();
    if (!directory)
        return deletionBackupError(DeletionBackupError::restoreFailed, QStringLiteral("The live vault location is unavailable."));

    // Refused before anything changes: a damaged or planted backup never reaches the vault.
    const auto current = locationAt(location.folder);
    if (!current)
        return deletionBackupError(DeletionBackupError::restoreFailed, QStringLiteral("This folder is not a valid QELT Vault backup."));
    auto inspected = BackupManager::inspectVaultCopy(current->vaultURL());
    if (!inspected)
        return deletionBackupError(DeletionBackupError::restoreFailed, inspected.error().message());
    const QString live = BackupFiles::resolvedFolder(*directory).value_or(*directory);
    bool dropCatalogue = false;
    if (auto kept = BackupManager::checkHiddenAppsStayReadable(live, current->vaultURL(), &key, m_vault.getMasterKey(), dropCatalogue);
        !kept)
        return deletionBackupError(DeletionBackupError::restoreFailed, kept.error().message());

    StagedRestore::Plan plan;
    plan.source = current->vaultURL();
    plan.files = inspected->files;
    plan.live = live;
    plan.stagingInfix = QStringLiteral(".restore-");
    // Two restores within one second get distinct pre-restore names.
    plan.preRestoreStamp = m_options.clock->now().toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    plan.checkStaged = [&key](const QString& staged) -> Status {
        auto copy = BackupManager::inspectVaultCopy(staged);
        if (!copy)
            return copy.error();
        if (!copy->leftOut.isEmpty())
            return Error::platform(QStringLiteral("The staged copy holds more than the vault's own files."));
        if (!BackupManager::keyOpens(key, staged))
            return Error::platform(QStringLiteral("The copied vault does not open with the backup key."));
        return {};
    };
    plan.takeDown = [this] {
        m_database.close();
        m_vault.lock();
    };
    plan.bringUp = [this] { m_vault.reloadVaultState(); };
    plan.availableSpace = m_options.availableSpace;
    plan.faults = m_options.faults.get();
    auto restored = StagedRestore::run(plan);
    if (!restored)
        return wrapped(restored.error(), DeletionBackupError::restoreFailed);
    if (dropCatalogue)
        BackupManager::dropEmptyCatalogue(live);
    return restored;
}

void DeletionBackupManager::recoverInterruptedRestore()
{
    const auto directory = m_vault.getVaultDirectory();
    if (!directory)
        return;
    if (StagedRestore::recover(*directory))
        m_vault.reloadVaultState();
}

Status DeletionBackupManager::remove(const BackupLocation& location)
{
    // A folder counts as a backup to delete when it holds a Backup.json of ours as a
    // regular file; its Vault and app copy may be anything, for they are removed as what
    // they are: a link is unlinked, never followed.
    const auto folder = BackupFiles::resolvedFolder(location.folder);
    if (!folder)
        return DeletionBackupError::invalidBackup;
    auto data = BackupFiles::readFileBelow(*folder, manifestName, BackupManifest::kSizeLimit);
    if (!data || !BackupManifest::fromJson(*data))
        return DeletionBackupError::invalidBackup;
    // A backup folder that is the live vault, lies inside it or holds it is not removed.
    if (const auto live = m_vault.getVaultDirectory()) {
        const QString vault = BackupFiles::resolvedFolder(*live).value_or(QDir::cleanPath(*live));
        const auto inside = [](const QString& inner, const QString& outer) {
            return inner == outer || inner.startsWith(outer + QLatin1Char('/'));
        };
        if (inside(*folder, vault) || inside(vault, *folder))
            return Error::platform(QStringLiteral("The backup folder is the live vault, lies inside it or holds it; nothing was deleted."));
    }
    // Only what a backup consists of; anything else the user put in the folder stays,
    // and so does the folder then.
    for (const QString& name : { vaultFolderName, appFolderName, readmeName, manifestName })
        if (Status removed = removeTree(join(*folder, name)); !removed)
            return removed;
    ::rmdir(QFile::encodeName(*folder).constData());
    return {};
}

} // namespace Quillbox
