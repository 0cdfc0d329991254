/*
 * Turns items in the hidden-apps folder that no catalogue entry names back into entries, and finds
 * icons for hidden and recoverable apps. readStoredFacts inspects a stored link or bundle and
 * yields the name, version, size and launchability an entry needs. recoverableApps uses it to list
 * items, and recover uses it to build a new entry. recover works under the catalogue lock: it may
 * rename the item to match its entry id and then saves the longer list, renaming the item back if
 * the save fails. Only after that does it hide the item and install a launch gate.
 */
#include "HiddenAppsService.h"

#include "BundleInfo.h"
#include "FileMoves.h"
#include "HiddenAppsCatalogue.h"
#include "HiddenAppsError.h"
#include "HiddenAppsPaths.h"
#include "LaunchGates.h"

#include "Quillbox/Core/platform/FileFlags.h"
#include "Quillbox/Core/platform/LaunchServices.h"
#include "Quillbox/Core/vault/VaultManager.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <sys/stat.h>

// Recovering stored apps that no entry names, and the icons of hidden apps.
namespace Quillbox {

using namespace HiddenAppsPaths;

namespace {

// What a stored item tells about itself: the facts a catalogue entry needs.
struct StoredFacts {
    // recover refuses an item without this flag, but recoverableApps still lists such an item with
    // its name and size.
    bool complete = false; // an app that can be launched: a link, an AppImage, or a bundle naming its program
    QString displayName;
    std::optional<QString> bundleIdentifier;
    std::optional<QString> version;
    std::optional<QString> symlinkDestination;
    QString originalName; // the name it goes back under
    // Stays 0 for a link, since only bundles and AppImage files are measured.
    qint64 sizeBytes = 0;
};

// One path component made of a display name.
QString fileNameFrom(const QString& name)
{
    // Slashes become dashes and NUL characters are dropped, so the result is a single component:
    // "A/B " becomes "A-B". A blank, "." or ".." result falls back to "App".
    QString clean = name;
    clean.replace(QLatin1Char('/'), QLatin1Char('-'));
    clean.remove(QChar(0));
    clean = clean.trimmed();
    if (clean.isEmpty() || clean == QLatin1StringView(".") || clean == QLatin1StringView(".."))
        clean = QStringLiteral("App");
    return clean;
}

std::optional<StoredFacts> readStoredFacts(const QString& stored, const QString& folder)
{
    struct stat info {};
    // lstat shows a stored link as a link rather than what it points to, and anything that is
    // neither a link nor a directory yields nothing.
    if (::lstat(native(stored).constData(), &info) != 0)
        return std::nullopt;
    StoredFacts facts;
    QString bundle = stored;
    if (S_ISLNK(info.st_mode)) {
        const auto destination = FileMoves::readLink(stored);
        if (!destination || destination->isEmpty())
            return std::nullopt;
        // A relative target is resolved against the hidden-apps folder, where the link lives, and
        // the bundle info is then read from that destination.
        facts.symlinkDestination = FileMoves::absoluteLinkTarget(*destination, folder);
        bundle = *facts.symlinkDestination;
    } else if (!S_ISDIR(info.st_mode)) {
        return std::nullopt;
    }
    const auto plist = BundleInfo::read(bundle);
    const std::optional<QString> executable = plist ? plist->executableName() : std::nullopt;
    if (plist) {
        // CFBundleDisplayName is tried before CFBundleName, and an empty value counts as missing.
        if (const auto display = plist->text(QStringLiteral("CFBundleDisplayName")); display && !display->isEmpty())
            facts.displayName = *display;
        else if (const auto name = plist->text(QStringLiteral("CFBundleName")); name && !name->isEmpty())
            facts.displayName = *name;
    }
    // A link always counts as complete and goes back under its destination's file name, so a link
    // to /opt/Foo.app returns as Foo.app.
    if (facts.symlinkDestination) {
        facts.complete = true;
        facts.originalName = QFileInfo(bundle).fileName();
        if (facts.displayName.isEmpty())
            facts.displayName = baseName(bundle);
    } else if (const QString inside = executable ? QDir(stored).filePath(QStringLiteral("Contents/MacOS/") + *executable) : QString();
               executable && looksLikeAppImage(*executable) && isRegularExecutable(inside)) {
        // An AppImage waits inside a bundle made for it; recovered, it is that file again.
        facts.complete = true;
        // The AppImage goes back as its own file, named after the executable, so its size is that
        // of the inner file only.
        facts.originalName = *executable;
        facts.sizeBytes = FileMoves::directorySize(inside);
        if (facts.displayName.isEmpty())
            facts.displayName = baseName(*executable);
        // This early return means an AppImage entry takes no version or bundle identifier from its
        // wrapper's info.
        return facts;
    } else {
        // A plain bundle is complete only when it names a program and that program exists under
        // Contents/MacOS.
        facts.complete = executable && FileMoves::itemExists(inside);
        if (facts.displayName.isEmpty() && executable)
            facts.displayName = *executable;
        // A display name of "My/App" gives "My-App.app", and with no name at all the result is
        // "App.app".
        facts.originalName = fileNameFrom(facts.displayName) + QStringLiteral(".app");
        facts.sizeBytes = FileMoves::directorySize(stored);
    }
    if (plist) {
        facts.version = plist->text(QStringLiteral("CFBundleShortVersionString"));
        facts.bundleIdentifier = plist->bundleIdentifier();
    }
    return facts;
}

AppIconSource iconFromLaunchers(const LaunchServices& launchServices, const QString& path)
{
    AppIconSource source;
    const QString icon = launchServices.iconFor(path);
    // An absolute path is read as an icon file. Any other value is kept only if AppIcons accepts
    // it as a theme name, and otherwise the source stays empty.
    if (icon.startsWith(QLatin1Char('/'))) {
        if (auto bytes = AppIcons::readIconFile(icon))
            source.imageData = std::move(*bytes);
    } else if (AppIcons::isThemeName(icon)) {
        source.themeName = icon;
    }
    return source;
}

} // namespace

QString HiddenAppsService::usualAppsFolder()
{
    const QString applications = QDir::home().filePath(QStringLiteral("Applications"));
    // Falls back to the home folder when ~/Applications is not a directory.
    return QFileInfo(applications).isDir() ? applications : QDir::homePath();
}

std::vector<RecoverableApp> HiddenAppsService::recoverableApps() const
{
    std::vector<RecoverableApp> apps;
    const auto vault = m_vault.getVaultDirectory();
    // With the vault locked there is nothing to list, so the result is empty rather than an error.
    if (!vault)
        return apps;
    const QString folder = HiddenAppsCatalogue::folderPath(*vault);
    for (const QString& path : recoverableBundles()) {
        RecoverableApp app;
        app.path = path;
        const auto facts = readStoredFacts(path, folder);
        // An item whose facts cannot be read is still listed, under its file name and with size 0.
        app.displayName = facts && !facts->displayName.isEmpty() ? facts->displayName : QFileInfo(path).fileName();
        app.sizeBytes = facts ? facts->sizeBytes : 0;
        apps.push_back(std::move(app));
    }
    return apps;
}

Result<HiddenAppEntry> HiddenAppsService::recover(const QString& storedItem)
{
    const auto open = unlocked();
    if (!open)
        return HiddenAppsError::vaultLocked;
    const QString& vault = open->vault;
    FileFlags& flags = m_platform.flags;
    // The catalogue is held locked from here until the function returns, so the orphan check and
    // the save see the same entries.
    auto catalogue = lockCatalogue(vault, *open->key);
    if (!catalogue)
        return catalogue.error();
    // Only an item this folder holds and the list does not name: never a path from elsewhere.
    const QString folder = HiddenAppsCatalogue::folderPath(vault);
    const QString name = QFileInfo(storedItem).fileName();
    const QString stored = QDir(folder).filePath(name);
    // Only the file name of the request is used, and the standardized comparison requires the
    // request to name that same item in the folder. The item must also be an orphan of the current
    // entries.
    if (FileMoves::standardize(storedItem) != FileMoves::standardize(stored) || !HiddenAppsCatalogue::orphans(vault, catalogue->entries).contains(stored))
        return HiddenAppsError::missingBundle;
    const auto facts = readStoredFacts(stored, folder);
    if (!facts || !facts->complete)
        return HiddenAppsError::invalidBundle;

    auto uses = [&](auto matches) { return std::any_of(catalogue->entries.begin(), catalogue->entries.end(), matches); };
    HiddenAppEntry entry;
    // The item keeps its name when that is an identifier no entry has; otherwise it gets a new one.
    const auto named = parseCanonicalId(name.chopped(4));
    // The round trip through canonicalIdText rejects a name that parses as an id but is not
    // written in canonical form.
    const bool keepsName = named && canonicalIdText(*named) + QStringLiteral(".app") == name
        && !uses([&](const HiddenAppEntry& e) { return e.id == *named; });
    // Any other item gets a fresh random id, so it is renamed below to match.
    entry.id = keepsName ? *named : QUuid::createUuid();
    entry.storedFolderName = canonicalIdText(entry.id) + QStringLiteral(".app");
    entry.displayName = facts->displayName;
    entry.bundleIdentifier = facts->bundleIdentifier;
    entry.version = facts->version;
    entry.symlinkDestination = facts->symlinkDestination;
    entry.sizeBytes = facts->sizeBytes;
    entry.addedAt = toReferenceSeconds(QDateTime::currentDateTimeUtc());
    // Two entries never share an original place: their gates would compete for it.
    const QString appsFolder = FileMoves::standardize(m_recoveredAppsFolder.isEmpty() ? usualAppsFolder() : m_recoveredAppsFolder);
    const qsizetype dot = facts->originalName.lastIndexOf(QLatin1Char('.'));
    // Splitting at the last dot puts the number before the suffix: if Foo.app is taken, the next
    // tries are "Foo 2.app", "Foo 3.app" and so on.
    const QString stem = dot > 0 ? facts->originalName.left(dot) : facts->originalName;
    const QString suffix = dot > 0 ? facts->originalName.mid(dot) : QString();
    entry.originalPath = QDir::cleanPath(QDir(appsFolder).filePath(facts->originalName));
    for (int n = 2; uses([&](const HiddenAppEntry& e) { return e.originalPath == entry.originalPath; }); ++n)
        entry.originalPath = QDir::cleanPath(QDir(appsFolder).filePath(stem + QLatin1Char(' ') + QString::number(n) + suffix));

    const QString kept = QDir(folder).filePath(entry.storedFolderName);
    // A renamed item must be renamed back if the save fails, so the folder and the catalogue keep
    // agreeing.
    const bool renames = kept != stored;
    if (renames) {
        if (Status moved = FileMoves::renameNoReplace(stored, kept); !moved)
            return moved.error();
    }
    std::vector<HiddenAppEntry> after = std::move(catalogue->entries);
    after.push_back(entry);
    // Saving comes before hiding, unregistering and the gate, so a failed save leaves nothing else
    // changed.
    if (Status saved = HiddenAppsCatalogue::save(after, vault, *open->key, flags); !saved) {
        if (renames)
            (void)FileMoves::renameNoReplace(kept, stored);
        return saved.error();
    }
    (void)flags.setHidden(kept, true);
    // Only a stored bundle, not a link, is taken out of launch registration.
    if (!entry.isSymlink())
        m_platform.launchServices.unregisterApp(kept);
    // A gate only where nothing is: whatever is at that place already stays untouched.
    if (!FileMoves::itemExists(entry.originalPath))
        (void)LaunchGates::installGateway(entry, vault, flags, LaunchGates::storedExecutableName(entry, vault));
    return entry;
}

AppIconSource HiddenAppsService::iconSource(const HiddenAppEntry& entry) const
{
    // A link entry's icon comes from its destination, and any other entry's from its stored item;
    // a failed lookup becomes an empty path.
    const QString bundle = entry.isSymlink() ? linkTarget(entry).value_or(QString()) : url(entry).value_or(QString());
    if (auto bytes = AppIcons::bundleIcon(bundle))
        return AppIconSource { std::move(*bytes), {} };
    // Without a bundle icon, the launcher entry for the original path supplies an icon file or a
    // theme name.
    return iconFromLaunchers(m_platform.launchServices, entry.originalPath);
}

AppIconSource HiddenAppsService::iconSource(const RecoverableApp& app) const
{
    QString bundle = app.path;
    if (FileMoves::isSymlink(app.path)) {
        const auto destination = FileMoves::readLink(app.path);
        // The link is resolved against the folder that holds it, as readStoredFacts does.
        bundle = destination ? FileMoves::absoluteLinkTarget(*destination, QFileInfo(app.path).absolutePath()) : QString();
    }
    if (auto bytes = AppIcons::bundleIcon(bundle))
        return AppIconSource { std::move(*bytes), {} };
    // A recoverable app has no original path to ask the launchers about, so no bundle icon means
    // no icon.
    return {};
}

} // namespace Quillbox
