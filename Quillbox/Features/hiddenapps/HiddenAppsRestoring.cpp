#include "HiddenAppsService.h"

#include "BundleInfo.h"
#include "FileMoves.h"
#include "HiddenAppsCatalogue.h"
#include "HiddenAppsError.h"
#include "HiddenAppsPaths.h"
#include "LaunchGates.h"

#include "Quillbox/Core/common/FileUtil.h"
#include "Quillbox/Core/platform/FileFlags.h"
#include "Quillbox/Core/platform/LaunchServices.h"
#include "Quillbox/Core/platform/Trash.h"
#include "Quillbox/Core/vault/VaultManager.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

// Restoring a hidden app to a folder, deleting it, launching it, and putting every one
// back when the program goes away.
namespace Quillbox {

using namespace HiddenAppsPaths;

Result<QString> HiddenAppsService::restore(const HiddenAppEntry& requested, const QString& destinationFolder, RunningCopies running)
{
    const auto open = unlocked();
    if (!open)
        return HiddenAppsError::vaultLocked;
    const QString& vault = open->vault;
    FileFlags& flags = m_platform.flags;
    const QString stored = storedPath(requested, vault);
    // Following links: a link entry whose destination has gone has nothing to restore.
    if (!FileMoves::existsFollowingLinks(stored))
        return HiddenAppsError::missingBundle;
    if (Status quit = handleRunningCopies(stored, requested.displayName, running); !quit)
        return quit.error();

    auto catalogue = lockCatalogue(vault, *open->key);
    if (!catalogue)
        return catalogue.error();
    const auto current = std::find_if(catalogue->entries.begin(), catalogue->entries.end(), [&](const HiddenAppEntry& e) { return e.id == requested.id; });
    if (current == catalogue->entries.end())
        return HiddenAppsError::missingBundle;
    const HiddenAppEntry entry = *current;
    std::vector<HiddenAppEntry> remaining;
    for (const HiddenAppEntry& e : catalogue->entries) {
        if (e.id != entry.id)
            remaining.push_back(e);
    }

    const QString folder = FileMoves::standardize(destinationFolder);
    if (Status made = FileUtil::makePath(folder); !made)
        return made.error();
    m_platform.launchServices.unregisterApp(stored);
    const auto executableName = LaunchGates::storedExecutableName(entry, vault);
    bool gateLinkRemoved = false;
    int gateLinkError = 0;
    if (LaunchGates::isGatewayLink(entry, vault)) {
        (void)flags.setHidden(entry.originalPath, false);
        gateLinkRemoved = ::unlink(native(entry.originalPath).constData()) == 0;
        if (!gateLinkRemoved) {
            gateLinkError = errno;
            (void)flags.setHidden(entry.originalPath, true);
        }
    }
    auto reinstallGate = [&] {
        if (gateLinkRemoved)
            (void)LaunchGates::installGateway(entry, vault, flags, executableName);
    };
    QString restoredName = entry.originalName();
    if (restoredName.isEmpty())
        restoredName = entry.displayName + QStringLiteral(".app");
    const QString restored = QDir(folder).filePath(restoredName);
    if (FileMoves::itemExists(restored)) {
        reinstallGate();
        // Back to its own place, what stands there is the app's gate, which would not go
        // (a folder that can no longer be changed): that, not a stranger's item, is why.
        if (gateLinkError != 0 && QDir::cleanPath(restored) == QDir::cleanPath(entry.originalPath))
            return HiddenAppsErrors::moveFailed(FileUtil::describeErrno(gateLinkError, QStringLiteral("remove the launch gate"), restored));
        return HiddenAppsError::destinationExists;
    }

    // The app at its new place; the stored item goes only once the catalogue no longer
    // names it (a rename does both in one step).
    const QString source = entry.isAppImage() && executableName ? QDir(stored).filePath(QStringLiteral("Contents/MacOS/") + *executableName) : stored;
    bool renamed = false;
    Status moved;
    if (entry.isSymlink()) {
        const QString original = QFileInfo(entry.originalPath).absolutePath();
        const QString destination = QDir::cleanPath(folder) == QDir::cleanPath(original)
            ? *entry.symlinkDestination
            : FileMoves::absoluteLinkTarget(*entry.symlinkDestination, original);
        if (::symlink(native(destination).constData(), native(restored).constData()) != 0)
            moved = HiddenAppsErrors::moveFailed(FileUtil::describeErrno(errno, QStringLiteral("create a link at"), restored));
    } else {
        moved = FileMoves::renameNoReplace(source, restored);
        renamed = moved.ok();
        if (!moved && moved.error().code() == EXDEV)
            moved = FileMoves::copyTree(source, restored);
        else if (!moved && moved.error().code() == EEXIST)
            moved = HiddenAppsError::destinationExists;
    }
    auto undo = [&] {
        if (FileMoves::itemExists(restored)) {
            if (!renamed)
                (void)FileMoves::removeItem(restored);
            else
                (void)FileMoves::moveItem(restored, source);
        }
        reinstallGate();
    };
    if (!moved) {
        undo();
        return moved.error();
    }
    if (Status saved = HiddenAppsCatalogue::save(remaining, vault, *open->key, flags); !saved) {
        undo();
        return saved.error();
    }
    if (!renamed || source != stored)
        discardStored(stored, vault);
    // The stored name leaves the vault's hidden list, which goes with the last app.
    (void)flags.setHidden(stored, false);
    LaunchGates::removeGateway(entry, vault, flags);
    m_platform.launchServices.registerApp(restored);
    if (restored != entry.originalPath)
        m_platform.launchServices.registerApp(entry.originalPath);
    (void)flags.setHidden(restored, false);
    return restored;
}

Status HiddenAppsService::deleteApp(const HiddenAppEntry& requested, RunningCopies running)
{
    const auto open = unlocked();
    if (!open)
        return HiddenAppsError::vaultLocked;
    const QString& vault = open->vault;
    FileFlags& flags = m_platform.flags;
    auto catalogue = lockCatalogue(vault, *open->key);
    if (!catalogue)
        return catalogue.error();
    HiddenAppEntry entry = requested;
    std::vector<HiddenAppEntry> remaining;
    for (const HiddenAppEntry& e : catalogue->entries) {
        if (e.id == requested.id)
            entry = e;
        else
            remaining.push_back(e);
    }
    const QString stored = storedPath(entry, vault);
    if (FileMoves::existsFollowingLinks(stored) || FileMoves::itemExists(stored)) {
        if (FileMoves::existsFollowingLinks(stored)) {
            if (Status quit = handleRunningCopies(stored, entry.displayName, running); !quit)
                return quit;
        }
        m_platform.launchServices.unregisterApp(stored);
        (void)flags.setHidden(stored, false);
        // The Trash gets the app as the user knew it: an AppImage as its own file, a bundle
        // under its own name, each recorded as coming from where it was hidden (never from
        // inside the vault).
        const QString item = storedItem(entry, vault);
        const QString name = entry.originalName().isEmpty() ? QFileInfo(item).fileName() : entry.originalName();
        const QString staging = QDir(HiddenAppsCatalogue::removingPath(vault)).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        QString outgoing = item;
        if (FileUtil::makePrivatePath(staging).ok() && FileMoves::renameNoReplace(item, QDir(staging).filePath(name)).ok())
            outgoing = QDir(staging).filePath(name);
        auto trashed = m_platform.trash.moveToTrash(outgoing, entry.originalPath);
        if (!trashed) {
            if (outgoing != item)
                (void)FileMoves::renameNoReplace(outgoing, item);
            (void)::rmdir(native(staging).constData());
            return trashed.error();
        }
        (void)::rmdir(native(staging).constData());
        if (item != stored)
            discardStored(stored, vault); // the wrapper an AppImage was kept in
    }
    // The app's own desktop entries stay out of menus: the program they start is gone.
    LaunchGates::removeGateway(entry, vault, flags);
    return HiddenAppsCatalogue::save(remaining, vault, *open->key, flags);
}

Status HiddenAppsService::launch(const HiddenAppEntry& entry)
{
    const auto vault = m_vault.getVaultDirectory();
    if (!vault)
        return HiddenAppsError::vaultLocked;
    const QString stored = storedPath(entry, *vault);
    if (!FileMoves::itemExists(stored))
        return HiddenAppsError::missingBundle;
    QString target = stored;
    if (entry.isSymlink()) {
        target = *linkTarget(entry);
        if (!FileMoves::existsFollowingLinks(target))
            return HiddenAppsError::missingBundle;
    }
    // Never a second copy: a running one is brought forward where it can be.
    if (!runningApplications(target).empty()) {
        if (entry.bundleIdentifier && !entry.bundleIdentifier->isEmpty())
            m_platform.workspace.activate(*entry.bundleIdentifier);
        return {};
    }
    const auto info = BundleInfo::read(target);
    const auto executable = info ? info->executablePath(target) : std::nullopt;
    if (!executable || !QFileInfo(*executable).isFile())
        return HiddenAppsError::missingBundle;
    if (Status started = m_platform.workspace.launch(*executable); !started)
        return started;
    if (!entry.isSymlink())
        m_platform.launchServices.unregisterApp(stored);
    return {};
}

std::vector<HiddenAppsService::ReturnedApp> HiddenAppsService::restoreAllToOriginalPlaces(RunningCopies running)
{
    std::vector<ReturnedApp> report;
    const auto vault = m_vault.getVaultDirectory();
    if (!vault)
        return report;
    // Stored apps nobody can put back from here: each named by what its bundle says.
    auto leftBehind = [&](const QStringList& bundles, const Error& why) {
        for (const QString& bundle : bundles) {
            ReturnedApp app;
            app.name = appName(bundle);
            app.failure = why;
            app.storedPath = bundle;
            if (const auto info = BundleInfo::read(bundle); info && QFileInfo(bundle).isDir() && !FileMoves::isSymlink(bundle)) {
                // An AppImage is the single file its wrapper keeps.
                const auto executable = info->executablePath(bundle);
                if (executable && executable->endsWith(appImageSuffix))
                    app.storedPath = *executable;
            }
            report.push_back(std::move(app));
        }
    };

    auto entries = loadEntries();
    if (!entries) {
        leftBehind(HiddenAppsCatalogue::orphans(*vault, {}), entries.error());
        return report;
    }
    for (const HiddenAppEntry& entry : *entries) {
        ReturnedApp app;
        app.name = entry.displayName;
        app.originalPath = entry.originalPath;
        auto restored = restore(entry, QFileInfo(entry.originalPath).absolutePath(), running);
        if (restored) {
            app.restoredPath = *restored;
        } else {
            app.failure = restored.error();
            const QString item = storedItem(entry, *vault);
            if (FileMoves::itemExists(item))
                app.storedPath = item;
        }
        report.push_back(std::move(app));
    }
    // Kept from an interrupted operation: not in the list, so with no place to go back to.
    leftBehind(HiddenAppsCatalogue::orphans(*vault, *entries),
               Error::platform(QStringLiteral("It is not in the hidden-app list, so the place it came from is unknown.")));
    return report;
}

} // namespace Quillbox
