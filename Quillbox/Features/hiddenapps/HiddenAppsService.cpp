/*
 * Provides the steps the other hidden-app operations share: getting the unlocked vault folder and
 * key, reading the catalogue under its lock, mapping entries to their stored items, and discarding
 * stored items. Callers get unlocked() first, then lockCatalogue() for any change; the
 * LockedCatalogue result holds the lock for as long as it lives. A discarded item is renamed into
 * the removing folder and deleted in m_remover, and sweepRemovals() hands over whatever an earlier
 * run left in that folder.
 */
#include "HiddenAppsService.h"

#include "FileMoves.h"
#include "HiddenAppsCatalogue.h"
#include "HiddenAppsError.h"
#include "HiddenAppsPaths.h"
#include "LaunchGates.h"

#include "Quillbox/Core/common/FileUtil.h"
#include "Quillbox/Core/platform/FileFlags.h"
#include "Quillbox/Core/platform/LaunchServices.h"
#include "Quillbox/Core/vault/VaultManager.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QUuid>

#include <sys/stat.h>

// The service's shared parts: its state, the stored items' places, and reading the
// catalogue. Hiding, running copies, restoring and recovery have files of their own.
namespace Quillbox {

using namespace HiddenAppsPaths;

HiddenAppsService::HiddenAppsService(VaultManager& vault, HiddenAppsPlatform platform, QString ownBundlePath, Options options)
    : m_vault(vault)
    , m_platform(platform)
    , m_ownBundlePath(std::move(ownBundlePath))
    , m_wait(std::move(options.quitWaiter))
    , m_needsAdministrator(std::move(options.administratorCheck))
    , m_recoveredAppsFolder(std::move(options.recoveredAppsFolder))
{
    // An empty waiter is replaced by a real sleep of the calling thread, so a 100 ms poll interval
    // blocks it for 100 ms.
    if (!m_wait)
        m_wait = [](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); };
}

HiddenAppsService::~HiddenAppsService() = default; // the remover waits as it goes

std::optional<HiddenAppsService::Unlocked> HiddenAppsService::unlocked() const
{
    if (!m_vault.isUnlocked())
        return std::nullopt;
    auto vault = m_vault.getVaultDirectory();
    auto key = m_vault.getMasterKey();
    // The vault counts as unlocked only when both its folder and its key are available.
    if (!vault || !key)
        return std::nullopt;
    return Unlocked { *vault, std::move(key) };
}

Result<HiddenAppsService::LockedCatalogue> HiddenAppsService::lockCatalogue(const QString& vault, const SymmetricKey& key) const
{
    // The lock is taken before loading, so the loaded list stays the one on disk for as long as
    // the LockedCatalogue holds the lock.
    auto lock = HiddenAppsCatalogue::Lock::acquire(vault, m_platform.flags);
    if (!lock)
        return lock.error();
    // An unreadable list stops here, before anything moves: writing a fresh list over it
    // would lose every other entry.
    auto loaded = HiddenAppsCatalogue::load(vault, key);
    if (!loaded)
        return loaded.error();
    return LockedCatalogue { std::move(*lock), std::move(*loaded) };
}

QString HiddenAppsService::storedPath(const HiddenAppEntry& entry, const QString& vault) const
{
    return QDir(HiddenAppsCatalogue::folderPath(vault)).filePath(entry.storedFolderName);
}

QString HiddenAppsService::storedItem(const HiddenAppEntry& entry, const QString& vault) const
{
    const QString stored = storedPath(entry, vault);
    if (entry.isAppImage()) {
        // When the executable's name cannot be found, the AppImage falls back to the wrapper
        // folder itself.
        if (const auto executable = LaunchGates::storedExecutableName(entry, vault))
            return QDir(stored).filePath(QStringLiteral("Contents/MacOS/") + *executable);
    }
    return stored;
}

void HiddenAppsService::discardStored(const QString& stored, const QString& vault)
{
    const QString removing = HiddenAppsCatalogue::removingPath(vault);
    // A fresh UUID name keeps parked items from colliding with one another.
    const QString parked = QDir(removing).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
    // If the removing folder cannot be made or the rename fails, the item is removed in place
    // synchronously, and that result is ignored.
    if (FileUtil::makePrivatePath(removing).ok() && FileMoves::renameNoReplace(stored, parked).ok()) {
        m_remover.remove(parked);
        return;
    }
    (void)FileMoves::removeItem(stored);
}

void HiddenAppsService::sweepRemovals()
{
    const auto vault = m_vault.getVaultDirectory();
    if (!vault)
        return;
    const QString removing = HiddenAppsCatalogue::removingPath(*vault);
    struct stat info {};
    // lstat() does not follow links, so a link named like the removing folder is never swept, only
    // a real directory.
    if (::lstat(native(removing).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return; // nothing left behind, or not a folder this program made
    const QDir folder(removing);
    // Hidden and System are included so that dot-named leftovers are swept as well.
    for (const QString& name : folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        m_remover.remove(folder.filePath(name));
}

// ---------------------------------------------------------------------------------------
// Catalogue

Result<std::vector<HiddenAppEntry>> HiddenAppsService::loadEntries() const
{
    const auto open = unlocked();
    if (!open)
        return HiddenAppsError::vaultLocked;
    return HiddenAppsCatalogue::load(open->vault, *open->key);
}

std::optional<QString> HiddenAppsService::url(const HiddenAppEntry& entry) const
{
    const auto vault = m_vault.getVaultDirectory();
    if (!vault)
        return std::nullopt;
    // Needs only the vault folder, not the key.
    return storedPath(entry, *vault);
}

std::optional<QString> HiddenAppsService::linkTarget(const HiddenAppEntry& entry) const
{
    if (!entry.symlinkDestination)
        return std::nullopt;
    // A relative link target is resolved against the original item's folder; for
    // "/Applications/Foo.app" that folder is "/Applications".
    return FileMoves::absoluteLinkTarget(*entry.symlinkDestination, QFileInfo(entry.originalPath).absolutePath());
}

bool HiddenAppsService::isMissing(const HiddenAppEntry& entry) const
{
    const auto stored = url(entry);
    // With no vault folder or no stored item, the entry counts as missing.
    if (!stored || !FileMoves::itemExists(*stored))
        return true;
    if (!entry.isSymlink())
        return false;
    // A link entry also counts as missing when its target, followed through links, does not exist.
    return !FileMoves::existsFollowingLinks(*linkTarget(entry));
}

QStringList HiddenAppsService::recoverableBundles() const
{
    const auto open = unlocked();
    if (!open)
        return {};
    auto entries = HiddenAppsCatalogue::load(open->vault, *open->key);
    // An unreadable list yields no candidates, rather than reporting every stored item as an
    // orphan.
    if (!entries)
        return {};
    return HiddenAppsCatalogue::orphans(open->vault, *entries);
}

void HiddenAppsService::ensureGateways(const std::vector<HiddenAppEntry>& entries)
{
    if (const auto vault = m_vault.getVaultDirectory())
        LaunchGates::ensureGateways(*vault, entries, m_platform.flags);
}

void HiddenAppsService::hideStoredBundleFromLaunchers(const HiddenAppEntry& entry)
{
    const auto stored = url(entry);
    if (!stored || !FileMoves::itemExists(*stored))
        return;
    (void)m_platform.flags.setHidden(*stored, true);
    m_platform.launchServices.unregisterApp(*stored);
}

} // namespace Quillbox
