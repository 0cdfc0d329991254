#include "HiddenAppsService.h"

#include "BundleInfo.h"
#include "FileMoves.h"
#include "HiddenAppsCatalogue.h"
#include "HiddenAppsError.h"
#include "HiddenAppsPaths.h"
#include "LaunchGates.h"

#include "Quillbox/Core/common/FileUtil.h"
#include "Quillbox/Core/platform/AdministratorRunner.h"
#include "Quillbox/Core/platform/FileFlags.h"
#include "Quillbox/Core/platform/LaunchServices.h"
#include "Quillbox/Core/platform/Trash.h"
#include "Quillbox/Core/vault/VaultManifest.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

// Hiding an app: the checks, then moving it into the vault with its gate in its place.
namespace Quillbox {

using namespace HiddenAppsPaths;

namespace {

// Only an absolute, clean path naming a bundle or app image may go to the administrator's rm.
bool safeForAdministratorRemoval(const QString& path)
{
    return path.startsWith(QLatin1Char('/')) && QDir::cleanPath(path) == path && path.count(QLatin1Char('/')) >= 2
        && (path.endsWith(QLatin1StringView(".app")) || path.endsWith(appImageSuffix)) && !path.contains(QLatin1Char('\n'));
}

} // namespace

// $1 comes with its links resolved and its folders checked (pathForAdministrator). Right
// before removing, the script makes sure again that no folder on the way has become a
// link, and the removal stays on the app's own file system.
const QString HiddenAppsService::administratorReplaceScript = QStringLiteral(
    "case \"$1\" in /*.app|/*.AppImage) ;; *) exit 10 ;; esac\n"
    "case \"$1\" in *//*|*/./*|*/../*) exit 10 ;; esac\n"
    "case \"$2\" in /*) ;; *) exit 10 ;; esac\n"
    "p=; rest=${1#/}\n"
    "while :; do\n"
    "  case $rest in */*) ;; *) break ;; esac\n"
    "  p=$p/${rest%%/*}; rest=${rest#*/}\n"
    "  if [ -L \"$p\" ] || [ ! -d \"$p\" ]; then exit 10; fi\n"
    "done\n"
    "if [ -L \"$1\" ] || [ ! -d \"$1\" ]; then /bin/rm -f -- \"$1\" || exit 11; else /bin/rm -rf --one-file-system -- \"$1\" || exit 12; fi\n"
    "/bin/ln -s -- \"$2\" \"$1\" || exit 13\n");

bool HiddenAppsService::isProtected(const QString& appPath) const
{
    if (appPath == QLatin1StringView("/Library/Apple") || appPath.startsWith(QLatin1StringView("/Library/Apple/")))
        return true;
    if (appPath.startsWith(QLatin1StringView("/System/")) && !appPath.startsWith(QLatin1StringView("/System/Volumes/Data/")))
        return true;
    // Programs under /usr belong to the package manager.
    if (appPath.startsWith(QLatin1StringView("/usr/")))
        return true;
    return m_platform.flags.isRestricted(appPath);
}

QString HiddenAppsService::appName(const QString& appPath) const
{
    if (const auto info = BundleInfo::read(appPath)) {
        if (const auto display = info->text(QStringLiteral("CFBundleDisplayName")))
            return display->isEmpty() ? QFileInfo(appPath).fileName() : *display;
        if (const auto name = info->text(QStringLiteral("CFBundleName")); name && !name->isEmpty())
            return *name;
    }
    return baseName(appPath);
}

bool HiddenAppsService::requiresAdministrator(const QString& appPath) const
{
    if (m_needsAdministrator)
        return m_needsAdministrator(appPath);
    struct stat info {};
    if (::lstat(native(appPath).constData(), &info) != 0)
        return true;
    if (info.st_uid != ::getuid())
        return true;
    return ::access(native(QFileInfo(appPath).absolutePath()).constData(), W_OK) != 0;
}

Status HiddenAppsService::validate(const QString& appPath, const QString& vault) const
{
    const bool appImage = looksLikeAppImage(appPath);
    if (QFileInfo(appPath).suffix().toLower() != QLatin1StringView("app") && !(appImage && isRegularExecutable(appPath)))
        return HiddenAppsError::notAnApp;
    // Compared both as written and with links resolved, so a link into the vault (a gate
    // link among them) counts as already hidden.
    const QString vaultPath = FileMoves::standardize(vault);
    const QString vaultCanonical = canonicalOrStandard(vault);
    const QString resolved = canonicalOrStandard(appPath);
    if (appPath.startsWith(vaultPath + QLatin1Char('/')) || isInside(resolved, vaultCanonical))
        return HiddenAppsError::alreadyHidden;
    if (!m_ownBundlePath.isEmpty()
        && (appPath == FileMoves::standardize(m_ownBundlePath) || resolved == canonicalOrStandard(m_ownBundlePath)))
        return HiddenAppsError::cannotHideSelf;
    const auto info = appImage ? std::nullopt : BundleInfo::read(appPath);
    if (info && info->bundleIdentifier() == ownBundleIdentifier)
        return HiddenAppsError::cannotHideSelf;
    if (FileMoves::isSymlink(appPath)) {
        if (isProtected(appPath))
            return HiddenAppsErrors::sealedApp(appName(appPath));
        if (!FileMoves::existsFollowingLinks(appPath))
            return HiddenAppsError::invalidBundle;
        return {};
    }
    if (!appImage) {
        const auto executable = info ? info->executablePath(appPath) : std::nullopt;
        if (!executable || !QFileInfo::exists(*executable))
            return HiddenAppsError::invalidBundle;
    }
    if (isProtected(appPath))
        return HiddenAppsErrors::sealedApp(appName(appPath));
    if (!QFileInfo(QFileInfo(appPath).absolutePath()).isDir())
        return HiddenAppsError::noPermission;
    return {};
}

Result<HiddenAppEntry> HiddenAppsService::hideApp(const QString& path, RunningCopies running)
{
    const auto open = unlocked();
    if (!open)
        return HiddenAppsError::vaultLocked;
    const QString appPath = FileMoves::standardize(path);
    if (Status valid = validate(appPath, open->vault); !valid)
        return valid.error();
    if (Status quit = handleRunningCopies(appPath, appName(appPath), running); !quit)
        return quit.error();
    return moveIntoVault(appPath, open->vault, *open->key);
}

Result<HiddenAppEntry> HiddenAppsService::moveIntoVault(const QString& appPath, const QString& vault, const SymmetricKey& key)
{
    FileFlags& flags = m_platform.flags;
    if (Status folder = HiddenAppsCatalogue::ensureFolder(vault, flags); !folder)
        return folder.error();
    auto catalogue = lockCatalogue(vault, key);
    if (!catalogue)
        return catalogue.error();
    const std::vector<HiddenAppEntry> before = std::move(catalogue->entries);

    HiddenAppEntry entry;
    entry.id = QUuid::createUuid();
    entry.storedFolderName = canonicalIdText(entry.id) + QStringLiteral(".app");
    const QString stored = QDir(HiddenAppsCatalogue::folderPath(vault)).filePath(entry.storedFolderName);
    if (FileMoves::itemExists(stored))
        return HiddenAppsErrors::moveFailed(QStringLiteral("The destination already exists."));

    const bool isLink = FileMoves::isSymlink(appPath);
    const bool appImage = !isLink && looksLikeAppImage(appPath);
    std::optional<QString> executableName;
    entry.displayName = baseName(appPath);
    if (appImage) {
        executableName = QFileInfo(appPath).fileName();
    } else if (const auto info = BundleInfo::read(appPath)) {
        if (const auto display = info->text(QStringLiteral("CFBundleDisplayName")))
            entry.displayName = *display;
        else if (const auto name = info->text(QStringLiteral("CFBundleName")))
            entry.displayName = *name;
        entry.version = info->text(QStringLiteral("CFBundleShortVersionString"));
        entry.bundleIdentifier = info->bundleIdentifier();
        executableName = info->executableName();
    }
    if (isLink) {
        entry.symlinkDestination = FileMoves::readLink(appPath);
        entry.sizeBytes = 0;
        executableName.reset();
    } else {
        entry.sizeBytes = FileMoves::directorySize(appPath);
    }
    entry.originalPath = appPath;
    entry.addedAt = toReferenceSeconds(QDateTime::currentDateTimeUtc());

    const bool administrator = requiresAdministrator(appPath);
    // Root removes the original only after the approval. Refused before anything is asked
    // or moved when another account could redirect that removal on the way.
    QString administratorPath;
    if (administrator) {
        if (!safeForAdministratorRemoval(appPath))
            return HiddenAppsErrors::moveFailed(QStringLiteral("Administrator authorization failed."));
        auto checked = pathForAdministrator(appPath);
        if (!checked)
            return HiddenAppsErrors::moveFailed(checked.error().message());
        administratorPath = *checked;
    }
    m_platform.launchServices.unregisterApp(appPath);

    // 1. The vault gets its copy. The original is only ever renamed in one step (same
    //    file system, no approval needed); otherwise it stays untouched for now.
    bool renamed = false;
    Status placed;
    if (isLink) {
        if (!entry.symlinkDestination) {
            placed = HiddenAppsErrors::moveFailed(QStringLiteral("The symbolic link could not be read."));
        } else {
            const QString target = FileMoves::absoluteLinkTarget(*entry.symlinkDestination, QFileInfo(appPath).absolutePath());
            if (::symlink(native(target).constData(), native(stored).constData()) != 0)
                placed = HiddenAppsErrors::moveFailed(FileUtil::describeErrno(errno, QStringLiteral("create a link at"), stored));
        }
    } else if (appImage) {
        const QString macos = QDir(stored).filePath(QStringLiteral("Contents/MacOS"));
        placed = FileUtil::makePath(macos);
        if (placed) {
            const QByteArray plist = serializePlist({
                { QStringLiteral("CFBundleExecutable"), *executableName },
                { QStringLiteral("CFBundleName"), entry.displayName },
                { QStringLiteral("CFBundlePackageType"), QStringLiteral("APPL") },
            });
            placed = FileUtil::writeAtomically(QDir(stored).filePath(QStringLiteral("Contents/Info.plist")), plist, 0644);
        }
        const QString inside = QDir(macos).filePath(*executableName);
        if (placed && !administrator) {
            placed = FileMoves::renameNoReplace(appPath, inside);
            renamed = placed.ok();
            if (!placed && placed.error().code() == EXDEV)
                placed = FileMoves::copyTree(appPath, inside);
        } else if (placed) {
            placed = FileMoves::copyTree(appPath, inside);
        }
    } else if (!administrator) {
        placed = FileMoves::renameNoReplace(appPath, stored);
        renamed = placed.ok();
        if (!placed && placed.error().code() == EXDEV)
            placed = FileMoves::copyTree(appPath, stored);
    } else {
        // The copy runs with the user's own rights: root never writes into the vault.
        placed = FileMoves::copyTree(appPath, stored);
    }
    if (!placed) {
        // Only what this step made goes; the original was not touched.
        if (!renamed && FileMoves::itemExists(stored))
            (void)FileMoves::removeItem(stored);
        return placed.error();
    }

    (void)flags.setHidden(stored, true);
    if (!isLink)
        m_platform.launchServices.unregisterApp(stored);
    if (!FileMoves::existsFollowingLinks(stored))
        return HiddenAppsErrors::moveFailed(QStringLiteral("The app was not found inside the vault after moving."));

    // Puts everything back the way it was before this hide; errors are ignored.
    bool originalRemoved = renamed;
    auto undo = [&] {
        (void)HiddenAppsCatalogue::save(before, vault, key, flags);
        LaunchGates::removeGateway(entry, vault, flags);
        if (!originalRemoved) {
            (void)FileMoves::removeItem(stored); // the original is intact: drop the copy
        } else if (isLink && entry.symlinkDestination) {
            if (::symlink(native(*entry.symlinkDestination).constData(), native(appPath).constData()) == 0)
                (void)FileMoves::removeItem(stored);
        } else if (appImage) {
            const QString inside = QDir(stored).filePath(QStringLiteral("Contents/MacOS/") + *executableName);
            if (FileMoves::moveItem(inside, appPath))
                (void)FileMoves::removeItem(stored);
        } else {
            (void)FileMoves::moveItem(stored, appPath);
        }
        m_platform.launchServices.registerApp(appPath);
    };

    // 2. The catalogue names the copy before the original goes anywhere.
    std::vector<HiddenAppEntry> after = before;
    after.push_back(entry);
    if (Status saved = HiddenAppsCatalogue::save(after, vault, key, flags); !saved) {
        undo();
        return saved.error();
    }
    // 3. The gate bundle exists before the gate link takes the original's place.
    if (Status gate = LaunchGates::writeGatewayBundle(entry, vault, flags, executableName); !gate) {
        undo();
        return gate.error();
    }

    // 4. The original makes way for the gate link.
    if (administrator) {
        if (!safeForAdministratorRemoval(administratorPath)) {
            undo();
            return HiddenAppsErrors::moveFailed(QStringLiteral("Administrator authorization failed."));
        }
        const AdministratorOutcome outcome =
            m_platform.administrator.run(administratorReplaceScript, { administratorPath, LaunchGates::gateLinkDestination(entry, vault) });
        using Kind = AdministratorOutcome::Kind;
        switch (outcome.kind) {
        case Kind::succeeded:
            break;
        case Kind::couldNotStart:
            undo();
            return HiddenAppsErrors::moveFailed(QStringLiteral("Administrator authorization could not start: ") + outcome.errorText);
        case Kind::cancelled:
            undo();
            return HiddenAppsErrors::moveFailed(QStringLiteral("Administrator approval was cancelled, so the app stayed where it was."));
        case Kind::notAuthorized:
            undo();
            return HiddenAppsErrors::moveFailed(QStringLiteral("Administrator authorization failed."));
        case Kind::failed:
            if (outcome.exitStatus == 10) {
                undo(); // refused before anything was removed
                return HiddenAppsErrors::moveFailed(QStringLiteral("Administrator authorization failed."));
            }
            // The original may be partly gone: the vault's copy is now the only complete
            // one, so it and its entry stay, and the app can be restored from the list.
            return HiddenAppsErrors::moveFailed(outcome.errorText.isEmpty() ? QStringLiteral("Administrator authorization failed.") : outcome.errorText);
        }
        (void)LaunchGates::placeGatewayLink(entry, vault, flags); // the link is there: flags only
        return entry;
    }
    if (!renamed) {
        if (isLink) {
            if (::unlink(native(appPath).constData()) != 0) {
                const int error = errno;
                undo();
                return HiddenAppsErrors::moveFailed(FileUtil::describeErrno(error, QStringLiteral("remove"), appPath));
            }
        } else {
            auto trashed = m_platform.trash.moveToTrash(appPath);
            if (!trashed) {
                undo();
                return HiddenAppsErrors::copyFailed(trashed.error().message());
            }
        }
        originalRemoved = true;
    }
    // The gate bundle was written (and flushed) in step 3; only the link is left.
    if (Status gate = LaunchGates::placeGatewayLink(entry, vault, flags); !gate) {
        undo();
        return gate.error();
    }
    return entry;
}

} // namespace Quillbox
