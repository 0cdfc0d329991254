// Bundles the catalogue does not name (an interrupted hide leaves one) and how they are
// taken back into it; where app icons come from, and what is refused on the way.
#include "HiddenAppsFixture.h"

#include "Quillbox/Core/common/FileUtil.h"
#include "Quillbox/Core/platform/LaunchServices.h"
#include "Quillbox/Features/hiddenapps/AppIcons.h"
#include "Quillbox/Features/hiddenapps/FileMoves.h"
#include "Quillbox/Features/hiddenapps/HiddenAppsCatalogue.h"
#include "Quillbox/Features/hiddenapps/HiddenAppsError.h"
#include "Quillbox/Features/hiddenapps/LaunchGates.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace Quillbox;
using namespace Quillbox::Testing;

namespace {

// RecoverTest builds a service whose recovered apps take their original place in the fixture's
// apps folder, and it has helpers that read and write the catalogue with the vault's master key
// without going through the service.
class RecoverTest : public HiddenAppsFixture {
protected:
    void SetUp() override
    {
        HiddenAppsFixture::SetUp();
        HiddenAppsService::Options options;
        // Every recovered originalPath that the tests below expect is a name inside apps, and that
        // follows from this option.
        options.recoveredAppsFolder = apps;
        service = makeService(std::move(options));
    }
    // The load result is dereferenced unchecked, so this helper needs a readable manifest and an
    // unlocked vault; the garbage-manifest and locked-vault checks further down do not call it
    // while either holds.
    std::vector<HiddenAppEntry> catalogue() { return *HiddenAppsCatalogue::load(vault.directory(), *vault.vault->getMasterKey()); }
    void saveCatalogue(const std::vector<HiddenAppEntry>& entries)
    {
        // A failed ASSERT here returns only from this void helper, not from the test, so the
        // caller carries on after a failed save.
        ASSERT_TRUE(HiddenAppsCatalogue::save(entries, vault.directory(), *vault.vault->getMasterKey(), flags));
    }
    // Recovery cases compare this path with the orphan's own path to tell whether recovery kept
    // the item where it was or moved it.
    QString stored(const HiddenAppEntry& entry) const { return hiddenAppsFolder() + QLatin1Char('/') + entry.storedFolderName; }

    // Hides the item, then forgets it as a hide interrupted before its entry was written
    // would have: the stored item stays, the entry and the gate are gone. Returns the
    // stored item.
    QString orphanOf(const QString& item)
    {
        auto hidden = service->hideApp(item);
        EXPECT_TRUE(hidden) << hidden.error().message().toStdString();
        // On a failed hide the empty string comes back, and the first test rejects it with its
        // isEmpty check.
        if (!hidden)
            return {};
        // The catalogue is rebuilt with every entry except the one just added, so orphans made one
        // after another leave it empty, as the first test asserts.
        std::vector<HiddenAppEntry> rest;
        for (const HiddenAppEntry& e : catalogue()) {
            if (e.id != hidden->id)
                rest.push_back(e);
        }
        saveCatalogue(rest);
        // Removing the gate as well means recovery has to put it back; the recovery loop checks
        // that with isGatewayLink.
        LaunchGates::removeGateway(*hidden, vault.directory(), flags);
        return stored(*hidden);
    }
};

// Four kinds of leftover are recovered: a hidden bundle, an AppImage in the bundle made for it, a
// link to an app elsewhere, and a bundle dropped in by hand. Each must come back as an ordinary
// hidden app that launches and restores.
TEST_F(RecoverTest, OrphansOfEveryKindComeBackAsHiddenApps)
{
    // A bundle under the name its hide gave it.
    const QString bundle = orphanOf(makeBundle(apps, QStringLiteral("Demo.app"), QStringLiteral("org.example.demo")));
    // An AppImage in the bundle made for it.
    const QString image = QDir(apps).filePath(QStringLiteral("Tool.AppImage"));
    // The script gets owner read, write and execute permissions; the cases below expect it to be
    // recovered as an AppImage whose file sits at Contents/MacOS/Tool.AppImage inside its stored
    // bundle.
    writeFile(image, "#!/bin/sh\nexit 0\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString wrapped = orphanOf(image);
    // A link to an app elsewhere.
    QTemporaryDir elsewhere;
    const QString real = makeBundle(elsewhere.path(), QStringLiteral("Real.app"), QStringLiteral("org.example.real"));
    const QString link = QDir(apps).filePath(QStringLiteral("Linked.app"));
    // symlink returns 0 on success; the link sits in apps while its target lives in a temporary
    // folder outside the fixture.
    ASSERT_EQ(::symlink(QFile::encodeName(real).constData(), QFile::encodeName(link).constData()), 0);
    const QString linked = orphanOf(link);
    // A bundle someone dropped in under a name of their own.
    const QString dropped = makeBundle(hiddenAppsFolder(), QStringLiteral("Leftover.app"), QStringLiteral("org.example.leftover"));
    for (const QString& item : { bundle, wrapped, linked, dropped })
        ASSERT_FALSE(item.isEmpty());
    // Nothing in the catalogue names any of the four now.
    ASSERT_TRUE(catalogue().empty());

    // All four are listed; the link shows as Real, the name of the bundle it leads to, not Linked.
    const auto listed = service->recoverableApps();
    ASSERT_EQ(listed.size(), 4u);
    QStringList names;
    for (const RecoverableApp& app : listed)
        names << app.displayName;
    // The names are sorted first because the order of the listing is not part of what is checked.
    names.sort();
    EXPECT_EQ(names, (QStringList { QStringLiteral("Demo"), QStringLiteral("Leftover"), QStringLiteral("Real"), QStringLiteral("Tool") }));

    // keepsName says whether the stored path after recovery equals the orphan's path; isLink and
    // isAppImage are what the entry must report.
    struct Case {
        const char* kind;
        QString item;
        QString displayName;
        QString originalName;
        bool keepsName;
        bool isLink;
        bool isAppImage;
    };
    const Case cases[] = {
        { "bundle", bundle, QStringLiteral("Demo"), QStringLiteral("Demo.app"), true, false, false },
        { "AppImage", wrapped, QStringLiteral("Tool"), QStringLiteral("Tool.AppImage"), true, false, true },
        { "link", linked, QStringLiteral("Real"), QStringLiteral("Real.app"), true, true, false },
        { "bundle under another name", dropped, QStringLiteral("Leftover"), QStringLiteral("Leftover.app"), false, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // The expected size is measured before recovery: zero for a link, only the inner script
        // for the AppImage (not the bundle around it), and the whole folder otherwise.
        const qint64 size = c.isLink ? 0 : FileMoves::directorySize(c.isAppImage ? c.item + QStringLiteral("/Contents/MacOS/Tool.AppImage") : c.item);
        auto recovered = service->recover(c.item);
        ASSERT_TRUE(recovered) << recovered.error().message().toStdString();
        const HiddenAppEntry& entry = *recovered;
        EXPECT_EQ(entry.displayName, c.displayName);
        EXPECT_EQ(entry.originalPath, QDir(apps).filePath(c.originalName));
        EXPECT_EQ(entry.isAppImage(), c.isAppImage);
        EXPECT_EQ(entry.isSymlink(), c.isLink);
        EXPECT_EQ(entry.sizeBytes, size);
        // Each recovered item ends up stored as its id's canonical text plus ".app"; the three
        // items hidden earlier already carry such a name, so only the dropped bundle moves.
        EXPECT_EQ(entry.storedFolderName, canonicalIdText(entry.id) + QStringLiteral(".app"));
        EXPECT_EQ(stored(entry) == c.item, c.keepsName);
        EXPECT_TRUE(FileMoves::itemExists(stored(entry)));
        if (!c.keepsName) {
            // The dropped bundle's old name must be gone after recovery, not copied.
            EXPECT_FALSE(FileMoves::itemExists(c.item)) << "renamed to its identifier";
        }
        // This is the gate that orphanOf removed, or that the dropped bundle never had.
        EXPECT_TRUE(LaunchGates::isGatewayLink(entry, vault.directory())) << "the gate stands at its place";
        EXPECT_FALSE(service->isMissing(entry));
        // Each recovery appends its entry at the end of the catalogue, so back() is the one just
        // recovered.
        EXPECT_EQ(catalogue().back(), entry);
    }
    // After four recoveries the catalogue holds all four entries and nothing is left to recover.
    EXPECT_EQ(catalogue().size(), 4u);
    EXPECT_TRUE(service->recoverableApps().empty());

    // Recovered, they are ordinary hidden apps: they launch, and restore as what they were.
    const auto entries = catalogue();
    // Entries keep recovery order: 0 Demo, 1 Tool, 2 the link, 3 Leftover. Launching the link must
    // start the program inside its target folder, not anything in the vault.
    ASSERT_TRUE(service->launch(entries.at(2)));
    EXPECT_EQ(workspace.launched, QStringList { real + QStringLiteral("/Contents/MacOS/Demo") }) << "a link opens what it leads to";
    const QString back = QDir(scratch.path()).filePath(QStringLiteral("Back"));
    // Restoring the AppImage into a new folder must give back the bare file: lstat, which does not
    // follow links, has to see a regular file rather than a bundle or a link.
    auto restored = service->restore(entries.at(1), back);
    ASSERT_TRUE(restored) << restored.error().message().toStdString();
    EXPECT_EQ(*restored, QDir(back).filePath(QStringLiteral("Tool.AppImage")));
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(*restored).constData(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << "an AppImage comes back as its own file";
    restored = service->restore(entries.at(0), back);
    ASSERT_TRUE(restored) << restored.error().message().toStdString();
    // The restored plain bundle keeps its program executable.
    EXPECT_TRUE(QFileInfo(*restored + QStringLiteral("/Contents/MacOS/Demo")).isExecutable());
}

// recover refuses with missingBundle any path that is not an orphan inside the hidden-apps folder,
// and with invalidBundle anything there that cannot run. No refusal changes the catalogue or the
// files.
TEST_F(RecoverTest, OnlyWhatTheListDoesNotNameAndCanRunIsTakenBack)
{
    auto hidden = service->hideApp(makeBundle(apps, QStringLiteral("Listed.app"), QStringLiteral("org.example.listed")));
    ASSERT_TRUE(hidden);
    // The plist names a program "gone" that is never written, so the bundle is in place but has
    // nothing to run.
    const QString incomplete = hiddenAppsFolder() + QStringLiteral("/Broken.app");
    writeFile(incomplete + QStringLiteral("/Contents/Info.plist"),
              serializePlist({ { QStringLiteral("CFBundleExecutable"), QStringLiteral("gone") }, { QStringLiteral("CFBundleName"), QStringLiteral("Broken") } }));
    const QString plainFile = hiddenAppsFolder() + QStringLiteral("/File.app");
    // A regular file whose name ends like a bundle's.
    writeFile(plainFile, "not a bundle");
    QTemporaryDir elsewhere;
    const QString outside = makeBundle(elsewhere.path(), QStringLiteral("Outside.app"), QStringLiteral("org.example.outside"));
    // This has the same folder name as the broken orphan but lives outside the vault; it is
    // refused as missingBundle, so recover goes by where the path is and not only by its last
    // name.
    const QString sameNameOutside = makeBundle(elsewhere.path(), QStringLiteral("Broken.app"), QStringLiteral("org.example.outside"));

    struct Case {
        const char* what;
        QString path;
        HiddenAppsError error;
    };
    const Case cases[] = {
        { "a listed app's bundle", stored(*hidden), HiddenAppsError::missingBundle },
        { "a bundle outside the vault", outside, HiddenAppsError::missingBundle },
        { "outside, with an orphan's name", sameNameOutside, HiddenAppsError::missingBundle },
        { "up and back into the folder", hiddenAppsFolder() + QStringLiteral("/../HiddenApps/Gateways/../") + hidden->storedFolderName,
          HiddenAppsError::missingBundle },
        { "nothing there", hiddenAppsFolder() + QStringLiteral("/Nothing.app"), HiddenAppsError::missingBundle },
        { "a bundle without its program", incomplete, HiddenAppsError::invalidBundle },
        { "a file with a bundle's name", plainFile, HiddenAppsError::invalidBundle },
    };
    const auto before = catalogue();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto recovered = service->recover(c.path);
        ASSERT_FALSE(recovered);
        // Errors are compared by the message text that ErrorTraits gives for each code.
        EXPECT_EQ(recovered.error().message(), ErrorTraits<HiddenAppsError>::describe(c.error));
    }
    EXPECT_EQ(catalogue(), before);
    // The refused outside bundle is still whole, and the broken orphan is still a folder in place.
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/Contents/Info.plist")));
    EXPECT_TRUE(QFileInfo(incomplete).isDir());

    // An unreadable list stops it before anything moves; so does a locked vault.
    const QString stray = makeBundle(hiddenAppsFolder(), QStringLiteral("Stray.app"), QStringLiteral("org.example.stray"));
    // The sealed manifest bytes are kept so they can be written back after the garbage case;
    // readAll is dereferenced on the assumption that the read succeeds.
    const QByteArray sealed = *FileUtil::readAll(HiddenAppsCatalogue::manifestPath(vault.directory()));
    writeFile(HiddenAppsCatalogue::manifestPath(vault.directory()), "garbage");
    auto unreadable = service->recover(stray);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().message(), ErrorTraits<HiddenAppsError>::describe(HiddenAppsError::manifestUnreadable));
    // The stray bundle is still a folder at its place, so nothing moved before the manifest was
    // found unreadable.
    EXPECT_TRUE(QFileInfo(stray).isDir());
    writeFile(HiddenAppsCatalogue::manifestPath(vault.directory()), sealed);
    // The vault is locked only after the manifest is put back, so the lock is the only thing that
    // can stop this recover.
    vault.vault->lock();
    auto locked = service->recover(stray);
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().message(), ErrorTraits<HiddenAppsError>::describe(HiddenAppsError::vaultLocked));
    EXPECT_TRUE(QFileInfo(stray).isDir());
}

// Two leftovers of the same app never share an original place, and a place that is taken
// gets no gate: what is there stays as it was.
TEST_F(RecoverTest, OriginalPlacesAreDistinctAndNeverTakenOver)
{
    // Two orphans with the same bundle id compete for one original place.
    makeBundle(hiddenAppsFolder(), QStringLiteral("One.app"), QStringLiteral("org.example.demo"));
    makeBundle(hiddenAppsFolder(), QStringLiteral("Two.app"), QStringLiteral("org.example.demo"));
    // This occupant already holds the Demo.app place that both orphans would take.
    const QString occupant = makeBundle(apps, QStringLiteral("Demo.app"), QStringLiteral("org.example.demo"));
    const QByteArray occupantPlist = *FileUtil::readAll(occupant + QStringLiteral("/Contents/Info.plist"));
    // makeBundle names each after its folder; both claim to be "Demo".
    for (const char* name : { "One", "Two" }) {
        // Both plists are rewritten to name Demo, replacing the per-folder names that makeBundle
        // gave them.
        writeFile(hiddenAppsFolder() + QLatin1Char('/') + QLatin1StringView(name) + QStringLiteral(".app/Contents/Info.plist"),
                  serializePlist({ { QStringLiteral("CFBundleExecutable"), QStringLiteral("Demo") }, { QStringLiteral("CFBundleName"), QStringLiteral("Demo") } }));
    }
    auto first = service->recover(hiddenAppsFolder() + QStringLiteral("/One.app"));
    auto second = service->recover(hiddenAppsFolder() + QStringLiteral("/Two.app"));
    ASSERT_TRUE(first && second);
    // The first still records Demo.app even though the occupant holds it; the checks after it show
    // the occupant stays a real folder with its plist unchanged.
    EXPECT_EQ(first->originalPath, QDir(apps).filePath(QStringLiteral("Demo.app")));
    // The second gets a number before the suffix, "Demo 2.app", so no two entries share a place.
    EXPECT_EQ(second->originalPath, QDir(apps).filePath(QStringLiteral("Demo 2.app")));
    EXPECT_FALSE(FileMoves::isSymlink(occupant));
    EXPECT_EQ(*FileUtil::readAll(occupant + QStringLiteral("/Contents/Info.plist")), occupantPlist);
    // Demo 2.app was free, so the second one's gate stands there.
    EXPECT_TRUE(LaunchGates::isGatewayLink(*second, vault.directory()));
}

// Icon files come from bundles anyone could have made: only a plain, bounded, regular file
// directly in Contents/Resources is read, and nothing blocks.
TEST_F(RecoverTest, BundleIconsAreReadOnlyFromPlainFiles)
{
    // These bytes are non-empty content used as icon data; each case compares what bundleIcon
    // returns with them.
    const QByteArray png = "\x89PNG\r\n\x1a\n fake but non-empty";
    struct Case {
        const char* what;
        std::function<void(const QString& bundle)> make;
        std::optional<QByteArray> expected;
    };
    // Rewrites Info.plist with CFBundleIconFile set to the given name, replacing what makeBundle
    // wrote.
    auto plistNaming = [](const QString& bundle, const QString& icon) {
        writeFile(bundle + QStringLiteral("/Contents/Info.plist"),
                  serializePlist({ { QStringLiteral("CFBundleExecutable"), QStringLiteral("Demo") }, { QStringLiteral("CFBundleIconFile"), icon } }));
    };
    // The trailing slash lets each case append a bare file name.
    const QString resources = QStringLiteral("/Contents/Resources/");
    const QString realPng = QDir(scratch.path()).filePath(QStringLiteral("real.png"));
    writeFile(realPng, png);
    // A name without a suffix finds Icon.png, and a named .icns gives way to a .png beside it.
    // With only the .icns, its bytes are returned; with no name, AppIcon.png is used. Every other
    // case must give nullopt.
    const Case cases[] = {
        { "named without a suffix", [&](const QString& b) { plistNaming(b, QStringLiteral("Icon")); writeFile(b + resources + QStringLiteral("Icon.png"), png); }, png },
        { "named as .icns, a .png beside it",
          [&](const QString& b) {
              plistNaming(b, QStringLiteral("Icon.icns"));
              writeFile(b + resources + QStringLiteral("Icon.icns"), "icns");
              writeFile(b + resources + QStringLiteral("Icon.png"), png);
          },
          png },
        { "named as .icns only", [&](const QString& b) { plistNaming(b, QStringLiteral("Icon.icns")); writeFile(b + resources + QStringLiteral("Icon.icns"), "icns"); },
          QByteArray("icns") },
        { "not named, AppIcon.png", [&](const QString& b) { writeFile(b + resources + QStringLiteral("AppIcon.png"), png); }, png },
        { "nothing", [](const QString&) {}, std::nullopt },
        { "the icon is a link",
          [&](const QString& b) {
              plistNaming(b, QStringLiteral("Icon.png"));
              EXPECT_EQ(::symlink(QFile::encodeName(realPng).constData(), QFile::encodeName(b + resources + QStringLiteral("Icon.png")).constData()), 0);
          },
          std::nullopt },
        { "Resources is a link",
          [&](const QString& b) {
              QDir(b + resources).removeRecursively();
              const QString other = b + QStringLiteral("/Other");
              writeFile(other + QStringLiteral("/AppIcon.png"), png);
              EXPECT_EQ(::symlink(QFile::encodeName(other).constData(), QFile::encodeName(b + QStringLiteral("/Contents/Resources")).constData()), 0);
          },
          std::nullopt },
        { "the icon is a FIFO",
          [&](const QString& b) {
              plistNaming(b, QStringLiteral("Icon.png"));
              // A FIFO with no writer would block a plain open for reading; the case expects
              // nullopt returned without the test hanging.
              EXPECT_EQ(::mkfifo(QFile::encodeName(b + resources + QStringLiteral("Icon.png")).constData(), 0600), 0);
          },
          std::nullopt },
        { "the icon is a folder", [&](const QString& b) { QDir().mkpath(b + resources + QStringLiteral("AppIcon.png")); }, std::nullopt },
        { "the icon is over the limit",
          [&](const QString& b) { writeFile(b + resources + QStringLiteral("AppIcon.png"), QByteArray(AppIcons::kMaximumFileSize + 1, 'x')); }, std::nullopt },
        { "the icon is empty", [&](const QString& b) { writeFile(b + resources + QStringLiteral("AppIcon.png"), QByteArray()); }, std::nullopt },
        { "the name leads out of Resources",
          [&](const QString& b) {
              // Three levels up from Resources is scratch, where realPng sits, and a copy is also
              // put at the bundle's top; neither may be read.
              plistNaming(b, QStringLiteral("../../../real.png"));
              writeFile(b + QStringLiteral("/real.png"), png);
          },
          std::nullopt },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own numbered bundle with an empty id, so no case sees another's
        // files.
        const QString bundle = makeBundle(scratch.path(), QStringLiteral("Icons%1.app").arg(++n), QString());
        c.make(bundle);
        EXPECT_EQ(AppIcons::bundleIcon(bundle), c.expected);
    }
    // The bundle itself as a link is not followed either.
    const QString target = makeBundle(scratch.path(), QStringLiteral("Target.app"), QString());
    writeFile(target + resources + QStringLiteral("AppIcon.png"), png);
    const QString linkedBundle = QDir(scratch.path()).filePath(QStringLiteral("Linked.app"));
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(linkedBundle).constData()), 0);
    // The target read directly gives its icon, which shows that the nullopt on the next line comes
    // only from the link.
    EXPECT_EQ(AppIcons::bundleIcon(target), std::optional<QByteArray>(png));
    EXPECT_EQ(AppIcons::bundleIcon(linkedBundle), std::nullopt);
    // readIconFile accepts links along the path, unlike bundleIcon, but only for absolute paths,
    // as the relative case after it shows.
    EXPECT_EQ(AppIcons::readIconFile(linkedBundle + resources + QStringLiteral("AppIcon.png")), std::optional<QByteArray>(png))
        << "links on the way to an icon the launchers name are the desktop's own";
    EXPECT_EQ(AppIcons::readIconFile(QStringLiteral("relative/icon.png")), std::nullopt);
}

// A hidden app's icon: its bundle's own, else what the launchers show for its original
// place (a file is read, a theme name is passed on, anything else is dropped).
TEST_F(RecoverTest, IconSourceOfAHiddenApp)
{
    const QByteArray png = "\x89PNG\r\n\x1a\n stand-in";
    const QString withIcon = makeBundle(apps, QStringLiteral("Own.app"), QStringLiteral("org.example.own"));
    writeFile(withIcon + QStringLiteral("/Contents/Resources/AppIcon.png"), png);
    // A launcher icon is registered for this path, but the bundle's own icon wins and themeName
    // stays empty.
    launchServices.icons.insert(withIcon, QStringLiteral("ignored-when-the-bundle-has-one"));
    auto own = service->hideApp(withIcon);
    ASSERT_TRUE(own);
    const AppIconSource ownSource = service->iconSource(*own);
    EXPECT_EQ(ownSource.imageData, png);
    EXPECT_TRUE(ownSource.themeName.isEmpty());

    const QString iconFile = QDir(scratch.path()).filePath(QStringLiteral("from-entry.png"));
    writeFile(iconFile, png);
    struct Case {
        const char* what;
        QString launcherIcon;
        QByteArray data;
        QString theme;
    };
    // A theme name is passed on as themeName, and an absolute existing file is read into
    // imageData; a relative path, a missing file or no icon give neither.
    const Case cases[] = {
        { "theme name", QStringLiteral("org.example.Editor"), {}, QStringLiteral("org.example.Editor") },
        { "absolute file", iconFile, png, {} },
        { "relative path", QStringLiteral("icons/editor.png"), {}, {} },
        { "missing file", QDir(scratch.path()).filePath(QStringLiteral("none.png")), {}, {} },
        { "none", QString(), {}, {} },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // These bundles have an empty id and no icon file of their own, so the launcher's icon
        // decides.
        const QString app = makeBundle(apps, QStringLiteral("Plain%1.app").arg(++n), QString());
        // The icon is keyed by the app's path before hiding; iconSource looks it up by the entry's
        // original place after the hide.
        launchServices.icons.insert(app, c.launcherIcon);
        auto hidden = service->hideApp(app);
        ASSERT_TRUE(hidden) << hidden.error().message().toStdString();
        const AppIconSource source = service->iconSource(*hidden);
        EXPECT_EQ(source.imageData, c.data);
        EXPECT_EQ(source.themeName, c.theme);
    }
}

// DesktopEntryLaunchServices reads .desktop files from a user folder and system folders, and
// iconFor matches an app path against the program that each Exec line starts.
TEST(DesktopEntries, IconOfTheEntryThatStartsTheApp)
{
    QTemporaryDir dir;
    const QString user = dir.filePath(QStringLiteral("user"));
    const QString system = dir.filePath(QStringLiteral("system"));
    // A quoted Exec with a %F field still matches /opt/Editor.app, through a program inside its
    // Contents/MacOS.
    writeFile(user + QStringLiteral("/editor.desktop"), "[Desktop Entry]\nName=Editor\nExec=\"/opt/Editor.app/Contents/MacOS/editor\" %F\nIcon=editor\n");
    writeFile(user + QStringLiteral("/other.desktop"), "[Desktop Entry]\nName=Other\nExec=/opt/Other.app/Contents/MacOS/other\nIcon=other\n");
    // An AppImage is matched by the file path itself, and its absolute Icon path is returned as
    // written.
    writeFile(system + QStringLiteral("/tool.desktop"), "[Desktop Entry]\nName=Tool\nExec=/opt/Tool.AppImage\nIcon=/usr/share/pixmaps/tool.png\n");
    writeFile(system + QStringLiteral("/noicon.desktop"), "[Desktop Entry]\nName=Quiet\nExec=/opt/Quiet.app/Contents/MacOS/quiet\n");
    // An entry hidden for an app whose path it no longer starts still belongs to it.
    writeFile(user + QStringLiteral("/moved.desktop"), "[Desktop Entry]\nNoDisplay=true\nX-QELTVault-Hidden=edited\nX-QELTVault-HiddenFor=/opt/Moved.app\n"
                                                       "Name=Moved\nExec=/elsewhere/moved\nIcon=moved\n");
    const DesktopEntryLaunchServices services(user, { system });
    EXPECT_EQ(services.iconFor(QStringLiteral("/opt/Editor.app")), QStringLiteral("editor"));
    EXPECT_EQ(services.iconFor(QStringLiteral("/opt/Tool.AppImage")), QStringLiteral("/usr/share/pixmaps/tool.png"));
    EXPECT_EQ(services.iconFor(QStringLiteral("/opt/Moved.app")), QStringLiteral("moved"));
    // A matching entry without an Icon line gives an empty string.
    EXPECT_EQ(services.iconFor(QStringLiteral("/opt/Quiet.app")), QString());
    EXPECT_EQ(services.iconFor(QStringLiteral("/opt/Edit")), QString()) << "a prefix of a name is no match";
    // An empty path matches nothing.
    EXPECT_EQ(services.iconFor(QString()), QString());
}

} // namespace
