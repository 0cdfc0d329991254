/*
 * Builds, places, checks and removes the launch gates that stand in for hidden apps at their
 * original paths. A gate is a small bundle in the gateways folder: an Info.plist, a shell program
 * that hands the app's launch URL to xdg-open, an optional alias named after the hidden app's own
 * executable, and a no-index marker. A symbolic link at the original path leads to that bundle, or
 * to the program itself for an app image. installGateway writes the bundle before placing the
 * link, and ensureGateways repeats this for entries whose gate is incomplete. Files are replaced
 * through temporary files and renamed, with one flush per bundle.
 */
#include "LaunchGates.h"

#include "BundleInfo.h"
#include "FileMoves.h"
#include "HiddenAppsCatalogue.h"
#include "HiddenAppsError.h"

#include "Quillbox/Core/common/FileUtil.h"
#include "Quillbox/Core/platform/FileFlags.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace Quillbox::LaunchGates {

namespace {

// One message for every case where the original path holds something other than this entry's gate.
const QString occupied = QStringLiteral("The app's original location is already used by another item.");

} // namespace

QString launchURL(const QUuid& id)
{
    return launchScheme + QStringLiteral("://launch?app=") + canonicalIdText(id);
}

QString gatewayBundlePath(const HiddenAppEntry& entry, const QString& vault)
{
    // The id is written without braces and in lower case, so an entry always maps to the same
    // bundle name.
    return QDir(HiddenAppsCatalogue::gatewaysPath(vault)).filePath(entry.id.toString(QUuid::WithoutBraces).toLower() + QStringLiteral(".app"));
}

QString gateProgramPath(const HiddenAppEntry& entry, const QString& vault)
{
    return QDir(gatewayBundlePath(entry, vault)).filePath(QStringLiteral("Contents/MacOS/") + gateProgramName);
}

QString gateLinkDestination(const HiddenAppEntry& entry, const QString& vault)
{
    return entry.isAppImage() ? gateProgramPath(entry, vault) : gatewayBundlePath(entry, vault);
}

QByteArray gateProgram(const QUuid& id)
{
    QString text;
    text += QStringLiteral("#!/bin/sh\n");
    text += QStringLiteral("# QELT Vault launch gate. Authentication happens in the vault before the\n");
    text += QStringLiteral("# hidden app is started; this file only asks QELT Vault to open it.\n");
    // The URL is quoted so the shell passes it as one argument; exec replaces the shell with
    // xdg-open, and no line feed follows the last of the four lines.
    text += QStringLiteral("exec xdg-open \"") + launchURL(id) + QLatin1Char('"');
    return text.toUtf8();
}

QByteArray gatePlist(const HiddenAppEntry& entry)
{
    const QString lowerId = entry.id.toString(QUuid::WithoutBraces).toLower();
    // The bundle identifier is made unique per entry by appending the lower-case id.
    return serializePlist({
        { QStringLiteral("CFBundleExecutable"), gateProgramName },
        { QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.qelt.vault.gate.") + lowerId },
        { QStringLiteral("CFBundleName"), entry.displayName },
        { QStringLiteral("CFBundleDisplayName"), entry.displayName },
        { QStringLiteral("CFBundlePackageType"), QStringLiteral("APPL") },
        { QStringLiteral("CFBundleVersion"), QStringLiteral("1") },
        { QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.0") },
        { QStringLiteral("LSMinimumSystemVersion"), QStringLiteral("14.0") },
        { QStringLiteral("LSBackgroundOnly"), true },
    });
}

std::optional<QString> symlinkTarget(const QString& path)
{
    // A relative destination is resolved against the folder that holds the link; a link at /a/b/c
    // reading ../X gives /a/X.
    const auto destination = FileMoves::readLink(path);
    if (!destination)
        return std::nullopt;
    return FileMoves::absoluteLinkTarget(*destination, QFileInfo(path).absolutePath());
}

std::optional<QString> storedExecutableName(const HiddenAppEntry& entry, const QString& vault)
{
    // Linked entries are not read, so their gate gets no second executable name.
    if (entry.isSymlink())
        return std::nullopt;
    const auto info = BundleInfo::read(QDir(HiddenAppsCatalogue::folderPath(vault)).filePath(entry.storedFolderName));
    return info ? info->executableName() : std::nullopt;
}

namespace {

// Replaces a file in one step but leaves flushing to the caller: a gate is rebuilt on the
// next reload when a crash loses it, so its files share one flush at the end.
Status writeReplacing(const QString& path, QByteArrayView data, mode_t permissions)
{
    // The temporary file sits in the target's own folder so that rename stays on one file system
    // and replaces in one step. It starts with a dot and carries a fresh UUID, so Info.plist is
    // written as .Info.plist.<uuid>.tmp.
    const QString temporary = QFileInfo(path).absolutePath() + QStringLiteral("/.") + QFileInfo(path).fileName() + QLatin1Char('.')
        + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".tmp");
    QFile file(temporary);
    // NewOnly refuses an existing file, so a name clash fails instead of overwriting; flush only
    // moves Qt's buffer into the file and leaves the disk sync to the caller.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(data.data(), data.size()) != data.size() || !file.flush()) {
        // The error text is kept before remove(), which could replace it.
        const QString reason = file.errorString();
        file.remove();
        return Error::platform(QStringLiteral("Could not write “%1”: %2").arg(QFileInfo(path).fileName(), reason));
    }
    file.close();
    // Permissions are set before the rename, so the final name never shows the file with default
    // permissions. errno is saved before unlink can change it, and the temporary file is removed
    // on either failure.
    if (::chmod(QFile::encodeName(temporary).constData(), permissions) != 0 || ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0) {
        const int error = errno;
        (void)::unlink(QFile::encodeName(temporary).constData());
        return Error::platform(FileUtil::describeErrno(error, QStringLiteral("write"), path), error);
    }
    return {};
}

} // namespace

Status writeGatewayBundle(const HiddenAppEntry& entry, const QString& vault, FileFlags& flags, const std::optional<QString>& executableName)
{
    const QString bundle = gatewayBundlePath(entry, vault);
    const QString macos = QDir(bundle).filePath(QStringLiteral("Contents/MacOS"));
    // Creating Contents/MacOS also creates the bundle folder and Contents above it.
    if (Status made = FileUtil::makePath(macos); !made)
        return made;
    if (Status plist = writeReplacing(QDir(bundle).filePath(QStringLiteral("Contents/Info.plist")), gatePlist(entry), 0644); !plist)
        return plist;
    const QString program = QDir(macos).filePath(gateProgramName);
    if (Status written = writeReplacing(program, gateProgram(entry.id), 0755); !written)
        return written;
    // The hidden app's own executable name leads to the gate program too.
    if (executableName && *executableName != gateProgramName) {
        const QString alias = QDir(macos).filePath(*executableName);
        // An alias that already links to the gate program is kept. Anything else at that name is
        // removed and replaced by a link holding just the program's name, which resolves inside
        // the same folder wherever the bundle sits.
        if (!FileMoves::isSymlink(alias) || FileMoves::readLink(alias) != gateProgramName) {
            if (FileMoves::itemExists(alias))
                (void)FileMoves::removeItem(alias);
            // symlink does not replace an existing item, which is why the removal comes first; if
            // the name is still taken, the call fails and its errno is reported.
            if (::symlink(QFile::encodeName(gateProgramName).constData(), QFile::encodeName(alias).constData()) != 0)
                return Error::platform(FileUtil::describeErrno(errno, QStringLiteral("create a link at"), alias), errno);
        }
    }
    const QString marker = QDir(bundle).filePath(QStringLiteral(".metadata_never_index"));
    // The empty marker is written only when absent, so later repairs leave it as it is.
    if (!QFileInfo::exists(marker)) {
        if (Status written = writeReplacing(marker, QByteArrayView(), 0600); !written)
            return written;
    }
    (void)flags.setHidden(bundle, true);
    // One flush for the whole bundle, before any link can lead to it.
    FileMoves::syncFileSystem(bundle);
    return {};
}

Status placeGatewayLink(const HiddenAppEntry& entry, const QString& vault, FileFlags& flags)
{
    const QString& original = entry.originalPath;
    // When the original path is no link, any existing item there means the app's place is taken;
    // otherwise a new link is created toward the gate.
    if (!FileMoves::isSymlink(original)) {
        if (FileMoves::itemExists(original))
            return HiddenAppsErrors::moveFailed(occupied);
        // symlink() never replaces: an item that appears meanwhile makes it fail.
        if (::symlink(QFile::encodeName(gateLinkDestination(entry, vault)).constData(), QFile::encodeName(original).constData()) != 0) {
            if (errno == EEXIST)
                return HiddenAppsErrors::moveFailed(occupied);
            return Error::platform(FileUtil::describeErrno(errno, QStringLiteral("create a link at"), original), errno);
        }
        (void)flags.setHidden(original, true);
        return {};
    }
    // An existing link is kept only when it already leads to this entry's gate, so repeating the
    // call is harmless; a link to anything else stays untouched and is reported as occupied.
    if (isGatewayLink(entry, vault)) {
        (void)flags.setHidden(original, true);
        return {};
    }
    return HiddenAppsErrors::moveFailed(occupied);
}

Status installGateway(const HiddenAppEntry& entry, const QString& vault, FileFlags& flags, const std::optional<QString>& executableName)
{
    // Bundle before link, so a link is never placed toward a bundle that failed to write.
    if (Status bundle = writeGatewayBundle(entry, vault, flags, executableName); !bundle)
        return bundle;
    return placeGatewayLink(entry, vault, flags);
}

bool isGatewayLink(const HiddenAppEntry& entry, const QString& vault)
{
    // Only the link itself is read, so a dangling link to a deleted gate still counts as ours.
    const auto target = symlinkTarget(entry.originalPath);
    if (!target)
        return false;
    const QString bundle = QDir::cleanPath(gatewayBundlePath(entry, vault));
    // Both sides are cleaned paths, and either destination matches, which covers a bundle gate and
    // an app-image gate that points at the program.
    return *target == bundle || *target == QDir::cleanPath(gateProgramPath(entry, vault));
}

void ensureGateways(const QString& vault, const std::vector<HiddenAppEntry>& entries, FileFlags& flags)
{
    for (const HiddenAppEntry& entry : entries) {
        // An entry is skipped when its gate program exists and the link leads to it.
        const bool bundleExists = QFileInfo::exists(gateProgramPath(entry, vault));
        const bool linked = isGatewayLink(entry, vault);
        if (bundleExists && linked)
            continue;
        // The gate is rebuilt when nothing is found by following the original path, or when our
        // link remains but the bundle is gone. A real item at the original path is left alone.
        // Install failures are ignored and nothing is reported.
        if (!FileMoves::existsFollowingLinks(entry.originalPath) || linked) {
            if (FileMoves::isSymlink(entry.originalPath) && !linked)
                continue; // a dangling link of someone else's: leave it
            (void)installGateway(entry, vault, flags, storedExecutableName(entry, vault));
        }
    }
}

void removeGateway(const HiddenAppEntry& entry, const QString& vault, FileFlags& flags)
{
    // The link is removed only when it leads to this entry's gate, so a link placed by something
    // else survives; its hidden flag is cleared before it is unlinked.
    if (isGatewayLink(entry, vault)) {
        (void)flags.setHidden(entry.originalPath, false);
        (void)::unlink(QFile::encodeName(entry.originalPath).constData());
    }
    // The bundle is removed whether or not a link was found, so a half-installed gate goes too.
    const QString bundle = gatewayBundlePath(entry, vault);
    (void)FileMoves::removeItem(bundle);
    // Its name leaves the folder's hidden list, which goes with the last gate.
    (void)flags.setHidden(bundle, false);
}

} // namespace Quillbox::LaunchGates
