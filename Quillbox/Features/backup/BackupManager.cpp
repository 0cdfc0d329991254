/*
 * Writes backups of the vault folder into a chosen destination and restores the vault from one,
 * treating every backup copy as untrusted input until it has been inspected. createBackup checks
 * the destination and claims the manager, then writeBackup copies into a hidden, locked staging
 * folder, proves the copy, flushes it and renames it to a timestamped name. restore finds the
 * vault inside the chosen folder, inspects it, checks that hidden apps stay readable, then hands a
 * plan to StagedRestore with hooks that close and reload the live vault. m_running is the busy
 * flag: claim() sets it, and both paths clear it once their work returns.
 */
#include "BackupManager.h"

#include "BackupFiles.h"
#include "DeletionBackupManager.h"

#include "Quillbox/Core/common/FileUtil.h"
#include "Quillbox/Core/common/FolderLock.h"
#include "Quillbox/Core/crypto/CryptoEngine.h"
#include "Quillbox/Core/store/DatabaseManager.h"
#include "Quillbox/Core/vault/VaultManager.h"
#include "Quillbox/Core/vault/VaultManifest.h"
#if defined(QUILLBOX_WITH_HIDDEN_APPS)
#include "Quillbox/Features/hiddenapps/HiddenAppsCatalogue.h"
#endif

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUuid>
#include <QVersionNumber>

#include <openssl/crypto.h>

#include <limits>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quillbox {

// Plain messages; invalidBackup() and the verification path in writeBackup append a detail to
// these.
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
    case BackupError::hiddenAppsUnreadable:
        return QStringLiteral("The hidden apps kept in this vault could not be opened after this restore.");
    }
    return {};
}

namespace {

using BackupFiles::exists;
using BackupFiles::join;
using BackupFiles::removeTree;
using BackupFiles::skipInVault;

const QString kDatabaseName = QStringLiteral("metadata.db");
// A folder counts as a vault copy only when all three are regular files in it; vaultFolderOf and
// inspectVaultCopy both require them.
const QStringList kRequiredFiles = { QStringLiteral("vault.json"), QStringLiteral("salt.bin"), kDatabaseName };

// Absolute, cleaned, links resolved where the path exists.
QString standardPath(const QString& path)
{
    // canonicalFilePath is empty for a path that does not exist, so the cleaned absolute path is
    // used instead; for example, a missing "/a/b/../c" becomes "/a/c".
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : canonical;
}

bool sameOrInside(const QString& inner, const QString& outer)
{
    // A slash is added before the prefix test so that a sibling does not count as inside:
    // "/vault2".startsWith("/vault/") is false. An outer path that already ends in a slash, such
    // as "/", is used as it is.
    return inner == outer || inner.startsWith(outer.endsWith(QLatin1Char('/')) ? outer : outer + QLatin1Char('/'));
}

Error invalidBackup(const QString& detail)
{
    // Keeps the invalidBackup code and puts the generic message in front of the detail.
    return Error::withMessage(BackupError::invalidBackup,
                              Error(BackupError::invalidBackup).message() + QLatin1Char(' ') + detail);
}

// Why `folder` is not a backup at all, naming what is wrong where that can be told.
Error invalidBackupAt(const QString& folder)
{
    // Called after vaultFolderOf has rejected the folder. It looks for the most specific reason
    // first: a required file that is a link or special file, at the top or under the vault
    // subfolder, then a top-level backup entry of the wrong kind, and otherwise the generic
    // message.
    const auto resolved = BackupFiles::resolvedFolder(folder);
    if (!resolved || !QFileInfo(*resolved).isDir())
        return invalidBackup(QStringLiteral("There is no folder at “%1”.").arg(folder));
    for (const QString& prefix : { QString(), DeletionBackupManager::vaultFolderName + QLatin1Char('/') }) {
        for (const QString& name : kRequiredFiles) {
            const auto kind = BackupFiles::kindBelow(*resolved, prefix + name);
            if (kind == BackupFiles::EntryKind::other)
                return invalidBackup(QStringLiteral("“%1” is a link or a special file.").arg(prefix + name));
        }
    }
    for (const QString& name : { DeletionBackupManager::manifestName, DeletionBackupManager::vaultFolderName,
                                 DeletionBackupManager::appFolderName, DeletionBackupManager::readmeName }) {
        const auto kind = BackupFiles::kindBelow(*resolved, name);
        // The vault and app entries must be folders, and the manifest and readme must be files; a
        // folder where a file belongs, or the reverse, is refused. Absent entries pass.
        const bool folderEntry = name == DeletionBackupManager::vaultFolderName || name == DeletionBackupManager::appFolderName;
        if (kind == BackupFiles::EntryKind::other || (kind == BackupFiles::EntryKind::file && folderEntry)
            || (kind == BackupFiles::EntryKind::folder && !folderEntry))
            return invalidBackup(QStringLiteral("“%1” is a link or not what a backup holds there.").arg(name));
    }
    return invalidBackup(QStringLiteral("It holds no vault.json, salt.bin and metadata.db."));
}

// The vault's own entries besides its payloads: all a restore brings back, with the most
// each may hold (a larger one is damaged or planted, and is refused before it is copied).
struct KnownFile {
    QString name;
    qint64 maxSize;
};
const std::vector<KnownFile>& knownFiles()
{
    // The database gets no size limit, because checkDatabase checks it instead. faceauth.bin may
    // hold up to 16 MiB, and each of the three marker files up to 4096 bytes.
    static const std::vector<KnownFile> files = {
        { QStringLiteral("vault.json"), kManifestSizeLimit },
        { QStringLiteral("salt.bin"), kSaltFileSizeLimit },
        { QStringLiteral("keycheck.bin"), kKeyCheckSizeLimit },
        { kDatabaseName, std::numeric_limits<qint64>::max() },
        { QStringLiteral("faceauth.bin"), 16 * 1024 * 1024 },
        { QStringLiteral(".metadata_never_index"), 4096 },
        { QStringLiteral(".trackerignore"), 4096 },
        { QStringLiteral(".hidden"), 4096 },
    };
    return files;
}

const QString kObjects = QStringLiteral("objects");

// The hidden apps' sealed catalogue in the live vault.
QString catalogueOf(const QString& live)
{
    // Built by plain concatenation onto `live`, not with join().
    return live + QStringLiteral("/HiddenApps/manifest.bin");
}

// A payload name as the database may hold it: one plain file name inside objects/.
bool isPayloadName(const QString& name)
{
    // Rejects empty names, "." and "..", and any name with a slash or NUL, so that "objects/" plus
    // the name always stays one entry inside objects/; "../vault.json" fails on its slash.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QLatin1Char('/'))
        && !name.contains(QChar(0));
}


// The leading dot hides the folder; removeAbandonedStaging finds leftovers by this prefix.
const QString kStagingPrefix = QStringLiteral(".QELT Vault Backup-partial-");

// A backup keeps its hidden staging folder locked while it writes it. A staging folder
// nobody holds was left by a backup that never finished (the program killed, the machine
// switched off) and may hold gigabytes the user cannot see, so the next backup into the
// same folder removes it. Where the file system cannot lock, nothing is removed.
void removeAbandonedStaging(const QString& destination)
{
    // NoSymLinks keeps a link that bears the prefix from being followed into removal. The owner
    // check below leaves other users' folders alone.
    const QStringList names = QDir(destination).entryList({ kStagingPrefix + QLatin1Char('*') },
                                                          QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString path = join(destination, name);
        if (QFileInfo(path).ownerId() != ::geteuid())
            continue;
        FolderLock abandoned;
        // Only a folder whose exclusive lock is taken here is removed. A busy lock means a running
        // backup, and an unsupported one leaves the folder in place. The lock is released when
        // `abandoned` goes out of scope.
        if (abandoned.tryLock(path, FolderLock::Mode::exclusive) == FolderLock::Outcome::held)
            (void)removeTree(path);
    }
}

// Makes and locks a fresh staging folder in `destination`. One that another backup's
// clean-up is removing (it holds the lock) or has removed is made again under a new name.
Result<QString> makeStagingFolder(const QString& destination, FolderLock& lock)
{
    // Each attempt uses a fresh UUID name with mode 0700, and any mkdir failure returns at once.
    // Another attempt follows only when the lock is busy, or is unsupported and the folder has
    // already vanished.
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
    // All four attempts lost their folder.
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
    // Missing hooks get the system defaults, so later code calls clock and availableSpace without
    // checking them.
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
    // The probe is asked first. compare_exchange then turns m_running from false to true
    // atomically, so of two concurrent callers only one succeeds. Each success must be paired with
    // resetting m_running, as createBackup and restore do.
    if (m_options.otherWorkRunning && m_options.otherWorkRunning())
        return BackupError::busy;
    bool expected = false;
    if (!m_running.compare_exchange_strong(expected, true))
        return BackupError::busy;
    return {};
}

std::optional<QString> BackupManager::vaultFolderOf(const QString& folder)
{
    // The user's links are resolved here, and the resolved path is returned, so later reads below
    // it follow no link. The folder itself is accepted when it holds the three required files;
    // otherwise, when it is a deletion-backup location, its vault subfolder is used.
    const auto resolved = BackupFiles::resolvedFolder(folder);
    if (!resolved || !QFileInfo(*resolved).isDir())
        return std::nullopt;
    const auto holdsVault = [](const QString& root, const QString& prefix) {
        for (const QString& name : kRequiredFiles)
            if (BackupFiles::kindBelow(root, prefix + name) != BackupFiles::EntryKind::file)
                return false;
        return true;
    };
    if (holdsVault(*resolved, QString()))
        return *resolved;
    if (DeletionBackupManager::locationAt(*resolved)
        && holdsVault(*resolved, DeletionBackupManager::vaultFolderName + QLatin1Char('/')))
        return join(*resolved, DeletionBackupManager::vaultFolderName);
    return std::nullopt;
}

Result<BackupManager::VaultCopy> BackupManager::inspectVaultCopy(const QString& folder, std::optional<qint64> expectedRows)
{
    VaultCopy copy;
    // Decrypted copies and the live installation's own entries are never brought back;
    // they are not even looked into.
    const BackupFiles::SkipRule notVault = [&copy](const QString& relative, const QString&) {
        // Skipped entries are recorded in leftOut as they are met, and skipped folders are not
        // descended.
        if (relative == QLatin1String("tmp") || StagedRestore::liveOnlyEntries().contains(relative)) {
            copy.leftOut << relative;
            return true;
        }
        return false;
    };
    // Links::refuse makes any link or special file anywhere in the copy, its root included, an
    // error.
    auto listing = BackupFiles::listFiles(folder, notVault, BackupFiles::Links::refuse);
    if (!listing)
        return invalidBackup(listing.error().message());
    QHash<QString, qint64> sizes;
    for (const BackupFiles::FileEntry& file : *listing)
        sizes.insert(file.relativePath, file.size);
    for (const QString& name : kRequiredFiles)
        if (!sizes.contains(name))
            return invalidBackup(name + QStringLiteral(" is missing."));

    auto manifestData = BackupFiles::readFileBelow(folder, QStringLiteral("vault.json"), kManifestSizeLimit);
    if (!manifestData)
        return invalidBackup(QStringLiteral("vault.json could not be read: ") + manifestData.error().message());
    auto manifest = VaultManifest::fromJson(*manifestData);
    if (!manifest)
        return invalidBackup(QStringLiteral("vault.json is damaged."));
    const QVersionNumber version = QVersionNumber::fromString(manifest->version);
    // A null version (unparsable) or a major version above 1 is refused, as is an
    // encryptionVersion above 1: "2.0" fails, "1.4" passes.
    if (version.isNull() || version.majorVersion() > 1 || manifest->encryptionVersion > 1)
        return invalidBackup(QStringLiteral("It was made by a newer version of QELT Vault."));
    auto salt = BackupFiles::readFileBelow(folder, QStringLiteral("salt.bin"), kSaltFileSizeLimit);
    // The size limit bounds the read; then the salt must be exactly KDFBounds::saltLength bytes.
    if (!salt || salt->size() != KDFBounds::saltLength)
        return invalidBackup(QStringLiteral("salt.bin is damaged."));
    // expectedRows is the snapshot's row count when a fresh backup is checked, and absent when an
    // existing backup is opened.
    auto database = BackupFiles::checkDatabase(join(folder, kDatabaseName), expectedRows);
    if (!database)
        return invalidBackup(database.error().message());

    // Each payload the database names, with the size its row implies.
    QHash<QString, qint64> payloads;
    for (const BackupFiles::PayloadRow& row : database->payloads) {
        // Each expected file size is the content size plus kSealOverhead, so sizes that would
        // overflow qint64, and negative sizes, are refused first. Rows that repeat an objectId
        // collapse into one entry, and the last size wins.
        if (!isPayloadName(row.objectId) || row.size < 0 || row.size > std::numeric_limits<qint64>::max() - kSealOverhead)
            return invalidBackup(QStringLiteral("metadata.db names an encrypted file that cannot exist."));
        payloads.insert(row.objectId, row.size + kSealOverhead);
    }
    // Missing payloads are counted so the message gives the total; a size mismatch fails at once.
    qsizetype missing = 0;
    for (auto payload = payloads.constBegin(); payload != payloads.constEnd(); ++payload) {
        const QString relative = kObjects + QLatin1Char('/') + payload.key();
        const auto found = sizes.constFind(relative);
        if (found == sizes.constEnd()) {
            ++missing;
            continue;
        }
        if (*found != payload.value())
            return invalidBackup(QStringLiteral("“%1” holds %2 bytes where its item needs %3.").arg(relative).arg(*found).arg(payload.value()));
    }
    if (missing > 0)
        return invalidBackup(missing == 1 ? QStringLiteral("1 encrypted file is missing.") : QStringLiteral("%1 encrypted files are missing.").arg(missing));

    // Decides what a restore brings back: known files within their limits, and files in objects/
    // that a database row names. Anything else, such as an unnamed payload or "objects/a/b" (a
    // slash never passes isPayloadName), goes to leftOut without being an error.
    for (const BackupFiles::FileEntry& file : *listing) {
        bool keep = false;
        for (const KnownFile& known : knownFiles()) {
            if (file.relativePath != known.name)
                continue;
            if (file.size > known.maxSize)
                return invalidBackup(QStringLiteral("“%1” is larger than it can be.").arg(known.name));
            keep = true;
        }
        if (!keep && file.relativePath.startsWith(kObjects + QLatin1Char('/')))
            keep = payloads.contains(file.relativePath.mid(kObjects.size() + 1));
        if (keep) {
            copy.files.push_back(file);
            copy.bytes += file.size;
        } else {
            copy.leftOut << file.relativePath;
        }
    }
    return copy;
}

bool BackupManager::keyOpens(const SymmetricKey& key, const QString& root, const QString& relative)
{
    // An empty `relative` reads keycheck.bin at the root. Any read or decrypt failure gives false.
    // The opened bytes must equal keyCheckMagic exactly, compared with CRYPTO_memcmp, whose time
    // does not depend on where the bytes differ.
    const QString prefix = relative.isEmpty() ? QString() : relative + QLatin1Char('/');
    auto sealed = BackupFiles::readFileBelow(root, prefix + QStringLiteral("keycheck.bin"), kKeyCheckSizeLimit);
    if (!sealed)
        return false;
    auto opened = CryptoEngine::shared().decryptSecret(*sealed, key);
    if (!opened)
        return false;
    const QByteArrayView marker = VaultManager::keyCheckMagic;
    return opened->size() == static_cast<std::size_t>(marker.size())
        && CRYPTO_memcmp(opened->data(), marker.data(), static_cast<std::size_t>(marker.size())) == 0;
}

Status BackupManager::checkVaultCopy(const QString& folder, std::optional<qint64> expectedRows)
{
    auto inspected = inspectVaultCopy(folder, expectedRows);
    if (!inspected)
        return inspected.error();
    return {};
}

Status BackupManager::checkHiddenAppsStayReadable(const QString& live, const QString& source, const SymmetricKey* backupKey,
                                                  const std::shared_ptr<const SymmetricKey>& liveKey, bool& dropCatalogue)
{
    // Reset first so that every return leaves it meaningful. Without a catalogue there is nothing
    // to protect.
    dropCatalogue = false;
    if (!exists(catalogueOf(live)))
        return {};
    // The restored vault opens with the backup's key: it reads the catalogue when that is
    // the live vault's key too.
    bool readable = false;
    // With the backup's key: does it open the live key check or catalogue? With only the live key:
    // does it open the backup's key check? With neither: the key-check files must match byte for
    // byte, and two empty files do not count as a match.
    if (backupKey != nullptr) {
        readable = keyOpens(*backupKey, live);
#if defined(QUILLBOX_WITH_HIDDEN_APPS)
        readable = readable || HiddenAppsCatalogue::load(live, *backupKey).ok();
#endif
    } else if (liveKey)
        readable = keyOpens(*liveKey, source);
    else {
        // Without any key: the same key-check file means the same key.
        auto ours = BackupFiles::readFileBelow(live, QStringLiteral("keycheck.bin"), kKeyCheckSizeLimit);
        auto theirs = BackupFiles::readFileBelow(source, QStringLiteral("keycheck.bin"), kKeyCheckSizeLimit);
        readable = ours && theirs && !ours->isEmpty() && *ours == *theirs;
    }
    if (readable)
        return {};
#if defined(QUILLBOX_WITH_HIDDEN_APPS)
    // An empty catalogue is only marked for removal after the restore; a non-empty one refuses the
    // restore and names the apps.
    if (liveKey) {
        auto entries = HiddenAppsCatalogue::load(live, *liveKey);
        // A catalogue the live vault cannot open either is not made worse by the restore.
        if (!entries)
            return {};
        if (entries->empty()) {
            dropCatalogue = true;
            return {};
        }
        QStringList names;
        for (const HiddenAppEntry& entry : *entries)
            names << entry.displayName;
        return Error::withMessage(BackupError::hiddenAppsUnreadable,
                                  QStringLiteral("This backup belongs to another vault, whose password cannot open the hidden apps "
                                                 "kept in this one. Restore these hidden apps from Hidden Apps first, then restore "
                                                 "the backup: %1.")
                                      .arg(names.join(QStringLiteral(", "))));
    }
#endif
    // Reached without a live key, where the apps cannot be listed, so the message names the vault
    // folder instead.
    return Error::withMessage(BackupError::hiddenAppsUnreadable,
                              QStringLiteral("This backup belongs to another vault, whose password cannot open the hidden apps kept "
                                             "in the vault at “%1”. Open QELT Vault, restore every app from Hidden Apps, then "
                                             "restore the backup.")
                                  .arg(live));
}

void BackupManager::dropEmptyCatalogue(const QString& live)
{
    (void)removeTree(catalogueOf(live));
}

Result<QString> BackupManager::createBackup(const QString& destination, const Progress& progress)
{
    // All refusals come before claim(), so they never touch m_running.
    const auto directory = m_vault.getVaultDirectory();
    if (!directory || !m_vault.vaultExists())
        return VaultError::notFound;
    const QFileInfo target(destination);
    if (destination.isEmpty() || !target.exists() || !target.isDir())
        return BackupError::destinationUnavailable;
    const QString vaultPath = standardPath(*directory);
    const QString destinationPath = standardPath(destination);
    // A destination inside the vault would put the backup into the tree being copied.
    if (sameOrInside(destinationPath, vaultPath))
        return Error::withMessage(BackupError::destinationUnavailable, QStringLiteral("A backup cannot be stored inside the vault."));
    // Both write and search rights are needed to create the staging folder in the destination.
    if (::access(QFile::encodeName(destinationPath).constData(), W_OK | X_OK) != 0)
        return Error::withMessage(BackupError::destinationUnavailable,
                                  QStringLiteral("The selected backup destination is read-only."));
    if (auto claimed = claim(); !claimed)
        return claimed.error();
    auto written = writeBackup(vaultPath, destinationPath, progress);
    // Cleared on every outcome of writeBackup, which returns its errors and does not throw.
    m_running = false;
    return written;
}

Result<QString> BackupManager::writeBackup(const QString& vaultDirectory, const QString& destination,
                                           const Progress& progress)
{
    // A restore in another process must not swap the vault halfway through the copy.
    FolderLock vaultInUse;
    // A shared lock lets other backups run; busy means a restore holds the folder exclusively.
    // When locking is unsupported, the backup goes ahead.
    if (vaultInUse.tryLock(vaultDirectory, FolderLock::Mode::shared) == FolderLock::Outcome::busy)
        return Error::platform(DatabaseManager::restoreUnderway);
    // Runs before the space check, so room held by abandoned staging folders counts as free.
    removeAbandonedStaging(destination);
    auto size = BackupFiles::treeSize(vaultDirectory);
    if (!size)
        return size.error();
    // The destination needs more than the vault's size plus kSpaceMargin; when the free space is
    // unknown, nothing is refused.
    if (const auto available = m_options.availableSpace(destination); available && *available < *size + StagedRestore::kSpaceMargin)
        return Error::withMessage(BackupError::destinationUnavailable,
                                  QStringLiteral("There is not enough free space in the selected destination for the backup."));

    // Hidden while it is being written; only a checked, flushed copy gets the final name.
    FolderLock stagingLock;
    auto madeStaging = makeStagingFolder(destination, stagingLock);
    if (!madeStaging)
        return madeStaging.error();
    const QString staging = *madeStaging;
    using Fault = StepFaults::Fault;
    // An injected crash returns without cleanup and leaves the staging folder to a later
    // removeAbandonedStaging; an injected failure cleans up through fail.
    const auto fault = [this](BackupStep step) { return m_options.faults ? m_options.faults->before(step) : Fault::none; };
    const auto crashed = [] { return Error::platform(QStringLiteral("Interrupted.")); };
    const auto fail = [&](const Error& error) -> Error {
        (void)removeTree(staging);
        return error;
    };
#define QUILLBOX_BACKUP_STEP(step)                                                         \
    switch (fault(step)) {                                                                 \
    case Fault::crash: return crashed();                                                   \
    case Fault::fail: return fail(Error::platform(QStringLiteral("Injected failure.")));  \
    case Fault::none: break;                                                               \
    }

    QUILLBOX_BACKUP_STEP(BackupStep::copy)
    // Every file but the database is copied by the kernel and proved by comparing the copy
    // with its original byte for byte; the database comes through SQLite and is proved by
    // its own check.
    const BackupFiles::SkipRule skipWithDatabase = [](const QString& relative, const QString& name) {
        return relative == kDatabaseName || skipInVault(relative, name);
    };
    // CopyProof::bytes pairs with compareCopy below. Progress covers the first half.
    auto copied = BackupFiles::copyTree(vaultDirectory, staging, skipWithDatabase, progress, BackupFiles::CopyProof::bytes);
    if (!copied)
        return fail(copied.error());
    // objectRows from this snapshot becomes the row count that checkVaultCopy expects.
    auto database = BackupFiles::copyDatabase(join(vaultDirectory, kDatabaseName), join(staging, kDatabaseName));
    if (!database)
        return fail(database.error());

    QUILLBOX_BACKUP_STEP(BackupStep::verify)
    if (auto same = BackupFiles::compareCopy(vaultDirectory, staging, *copied, skipWithDatabase, progress); !same)
        return fail(Error::withMessage(BackupError::verificationFailed,
                                       Error(BackupError::verificationFailed).message() + QLatin1Char(' ') + same.error().message()));
    // Inspects the staging folder as a restore would: database integrity, the snapshot's row
    // count, and every named payload present at its sealed size.
    if (auto checked = checkVaultCopy(staging, database->objectRows); !checked)
        return fail(Error::withMessage(BackupError::verificationFailed,
                                       Error(BackupError::verificationFailed).message() + QLatin1Char(' ') + checked.error().message()));

    // Flushed before the rename, so the final name never points at contents that have not reached
    // the disk.
    QUILLBOX_BACKUP_STEP(BackupStep::flush)
    if (auto flushed = BackupFiles::flushFileSystem(staging); !flushed)
        return fail(flushed.error());

    QUILLBOX_BACKUP_STEP(BackupStep::rename)
#undef QUILLBOX_BACKUP_STEP
    const QString stamp = m_options.clock->now().toLocalTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
    QString folder = join(destination, folderPrefix + stamp + folderExtension);
    const auto moveInPlace = [&](const QString& to) {
        // RENAME_NOREPLACE never overwrites an existing backup. On EEXIST, as with two backups in
        // the same second, one retry adds four characters of a UUID to the stamp.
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
    // Makes the rename durable. A failure here returns without removing anything, because staging
    // now holds the final name.
    if (auto flushed = FileUtil::syncDirectory(destination); !flushed)
        return flushed.error();
    return folder;
}

Result<QStringList> BackupManager::verifyBackup(const QString& folder) const
{
    // The result lists entries found but not restored; an empty list means every file is accounted
    // for.
    const auto source = vaultFolderOf(folder);
    if (!source)
        return invalidBackupAt(folder);
    auto inspected = inspectVaultCopy(*source);
    if (!inspected)
        return inspected.error();
    return inspected->leftOut;
}

Result<std::optional<QString>> BackupManager::restore(const QString& folder, const Progress& progress)
{
    const auto directory = m_vault.getVaultDirectory();
    if (!directory)
        return VaultError::directoryNotFound;
    const QString live = standardPath(*directory);
    const QString selected = standardPath(folder);
    // Checked both ways: a backup inside the vault, or a vault inside the selected folder.
    if (sameOrInside(selected, live) || sameOrInside(live, selected))
        return invalidBackup(QStringLiteral("It is the vault itself, or inside it."));
    const auto source = vaultFolderOf(selected);
    if (!source)
        return invalidBackupAt(folder);
    // Refused before anything changes: a damaged, planted or newer backup never reaches
    // the vault.
    auto inspected = inspectVaultCopy(*source);
    if (!inspected)
        return inspected.error();
    bool dropCatalogue = false;
    if (auto kept = checkHiddenAppsStayReadable(live, *source, nullptr, m_vault.getMasterKey(), dropCatalogue); !kept)
        return kept.error();
    if (auto claimed = claim(); !claimed)
        return claimed.error();

    StagedRestore::Plan plan;
    plan.source = *source;
    plan.files = inspected->files;
    plan.live = live;
    plan.stagingInfix = QStringLiteral("-restore-");
    plan.preRestoreStamp = m_options.clock->now().toLocalTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
    // The staged copy must hold only kept files, since plan.files listed nothing else.
    plan.checkStaged = [](const QString& staged) -> Status {
        auto copy = inspectVaultCopy(staged);
        if (!copy)
            return copy.error();
        if (!copy->leftOut.isEmpty())
            return Error::platform(QStringLiteral("The staged copy holds more than the vault's own files."));
        return {};
    };
    // Closes the database and locks the vault before the swap; bringUp reloads its state
    // afterwards.
    plan.takeDown = [this] {
        m_database.close();
        m_vault.lock();
    };
    plan.bringUp = [this] { m_vault.reloadVaultState(); };
    plan.availableSpace = m_options.availableSpace;
    plan.faults = m_options.faults.get();
    plan.progress = progress;
    auto restored = StagedRestore::run(plan);
    // Cleared as soon as the run ends, whatever its outcome.
    m_running = false;
    if (!restored) {
        const Error& error = restored.error();
        // Whether vault.json is present at the live path tells the user if the old vault is still
        // in place.
        const QString where = exists(join(live, QStringLiteral("vault.json")))
            ? QStringLiteral(" The vault was left as it was, at “%1”.").arg(live)
            : QStringLiteral(" The previous vault could not be put back at “%1”; look for “%2.pre-restore-…” beside it.")
                  .arg(live, QFileInfo(live).fileName());
        return Error::platform(QStringLiteral("The vault could not be restored: ") + error.message() + where, error.code());
    }
    // The empty catalogue is removed only after a successful restore.
    if (dropCatalogue)
        dropEmptyCatalogue(live);
    return restored;
}

void BackupManager::recoverInterruptedRestore()
{
    const auto directory = m_vault.getVaultDirectory();
    if (!directory)
        return;
    // The vault state is reloaded only when recover reports true.
    if (StagedRestore::recover(*directory))
        m_vault.reloadVaultState();
}

} // namespace Quillbox
