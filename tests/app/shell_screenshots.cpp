// Renders the README screenshots from the real screens over the real shared services:
// onboarding, a vault created through it with a few sample files, the settings window's
// tabs, the hidden apps page, the face enrollment sheet without a camera, the lock
// screen, the deletion challenge and the backup screen of a copy started from a backup.
// Platform services that would reach outside the throw-away home folder (the camera,
// pkexec, running applications, desktop entries, the Trash) are the tests' fakes. Run it
// through scripts/screenshots, which gives it a throw-away home folder and an X display.
#include "WaitUntil.h"

#include "Quillbox/Core/store/DatabaseManager.h"
#include "Quillbox/Core/store/FileManagerService.h"
#include "Quillbox/Core/vault/VaultManager.h"
#include "Quillbox/Features/app/AppState.h"
#include "Quillbox/Features/app/Preferences.h"
#include "Quillbox/Features/app/screens/MainWindowController.h"
#include "Quillbox/Features/app/screens/OnboardingController.h"
#include "Quillbox/Features/app/settings/SettingsWindow.h"
#include "Quillbox/Features/app/settings/SystemSettingsServices.h"
#include "Quillbox/Features/app/ui/MainWindowView.h"
#include "Quillbox/Features/app/ui/OnboardingView.h"
#include "Quillbox/Features/app/ui/RootWindow.h"
#include "Quillbox/Features/app/ui/SharedServices.h"

#ifdef QUILLBOX_HAVE_HIDDENAPPS_UI
#include "FakeHiddenAppsPlatform.h"

#include "Quillbox/Core/platform/AdministratorRunner.h"
#include "Quillbox/Features/app/screens/HiddenAppsServices.h"
#include "Quillbox/Features/hiddenapps/BundleInfo.h"
#include "Quillbox/Features/hiddenapps/HiddenAppsScreenController.h"
#include "Quillbox/Features/hiddenapps/HiddenAppsService.h"
#include "Quillbox/Features/hiddenapps/HiddenAppsStore.h"
#include "Quillbox/Features/hiddenapps/ui/HiddenAppIcons.h"
#include "Quillbox/Features/hiddenapps/ui/HiddenAppsWidgets.h"
#endif
#ifdef QUILLBOX_HAVE_FACE_UI
#include "face/FaceFlowRig.h"

#include "Quillbox/Features/face/ui/FaceEnrollmentView.h"
#endif
#ifdef QUILLBOX_HAVE_DELETION_UI
#include "Quillbox/Features/deletion/DeletionChallengeController.h"
#include "Quillbox/Features/deletion/DeletionChallengeSession.h"
#include "Quillbox/Features/deletion/ui/DeletionChallengeView.h"
#endif
#ifdef QUILLBOX_HAVE_BACKUP_UI
#include "Quillbox/Features/backup/DeletionBackupManager.h"
#endif

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTabWidget>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

using namespace Quillbox;

namespace {

const QString kPassword = QStringLiteral("screenshot passphrase 2026");

using Testing::waitUntil;

// Each round processes pending events for up to 20 ms and then destroys objects queued with
// deleteLater, so closed windows are actually gone between screenshots.
void settle(int rounds = 20)
{
    for (int i = 0; i < rounds; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Prints the message and returns false, so a bool function can end with return fail(...).
bool fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    return false;
}

// Settles first so pending layout and painting are done before the widget is grabbed. Written
// paths go to standard output, errors to standard error.
bool save(QWidget& window, const QString& folder, const QString& name)
{
    settle();
    const QString path = QDir(folder).filePath(name);
    if (!window.grab().save(path, "PNG")) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Creates the parent folders first, and returns the path so a call can be placed directly in a
// list of files to import.
QString writeFile(const QString& path, const QByteArray& contents)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(contents);
    return path;
}

// A small application bundle: an Info.plist and a shell script as its program.
QString makeBundle(const QString& folder, const QString& name, const QString& identifier, const QString& version, const QColor& iconColour = QColor())
{
    // The bundle folder is the name plus ".app", and the executable inside has the same name as
    // the bundle.
    const QString bundle = QDir(folder).filePath(name + QStringLiteral(".app"));
    const QString executable = name;
    QByteArray plist;
#ifdef QUILLBOX_HAVE_HIDDENAPPS_UI
    // The Info.plist keys the hidden apps code reads; without that feature the file is written
    // empty.
    plist = serializePlist({
        { QStringLiteral("CFBundleExecutable"), executable },
        { QStringLiteral("CFBundleName"), name },
        { QStringLiteral("CFBundleIdentifier"), identifier },
        { QStringLiteral("CFBundleShortVersionString"), version },
    });
#else
    Q_UNUSED(identifier);
    Q_UNUSED(version);
#endif
    writeFile(bundle + QStringLiteral("/Contents/Info.plist"), plist);
    const QString program = writeFile(bundle + QStringLiteral("/Contents/MacOS/") + executable, "#!/bin/sh\nexit 0\n");
    // Owner-executable, so the bundle's program is a runnable script.
    QFile(program).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // 3 MiB of filler, so the bundle has a non-trivial size on screen.
    writeFile(bundle + QStringLiteral("/Contents/Resources/data.bin"), QByteArray(3 * 1024 * 1024, 'd'));
    // The default QColor is invalid, so a caller that passes no colour gets a bundle without an
    // icon file.
    if (!iconColour.isValid())
        return bundle;
    // The bundle's own icon: a coloured tile with the app's initial.
    QImage icon(128, 128, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(iconColour);
    painter.drawRoundedRect(QRectF(8, 8, 112, 112), 26, 26);
    QFont font = painter.font();
    font.setPixelSize(64);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(icon.rect(), Qt::AlignCenter, name.left(1));
    painter.end();
    QDir().mkpath(bundle + QStringLiteral("/Contents/Resources"));
    icon.save(bundle + QStringLiteral("/Contents/Resources/AppIcon.png"), "PNG");
    return bundle;
}

// The vault's sample contents: two folders, a few files, one favourite.
void fillVault(const QTemporaryDir& samples)
{
    // Works on the shared service, so the files land in the vault that onboarding has just created
    // and unlocked.
    FileManagerService& files = FileManagerService::shared();
    auto sample = [&samples](const QString& name, const QByteArray& contents) { return writeFile(samples.filePath(name), contents); };
    // The result is kept so the boarding pass can go into this folder; the second folder stays
    // empty.
    auto folder = files.createFolder(QStringLiteral("Travel Plans"), std::nullopt);
    (void)files.createFolder(QStringLiteral("Tax Returns"), std::nullopt);
    (void)files.importFilesNow(
        {
            sample(QStringLiteral("Quarterly Report.pdf"), QByteArray(184'320, 'r')),
            sample(QStringLiteral("Passport Scan.png"), QByteArray(2'450'000, 'p')),
            sample(QStringLiteral("Recovery Codes.txt"), QByteArrayLiteral("1234-5678\n8765-4321\n")),
            sample(QStringLiteral("Lease Agreement.docx"), QByteArray(61'440, 'l')),
        },
        std::nullopt);
    // Only imported when the folder was created; otherwise the vault simply has one file fewer.
    if (folder)
        (void)files.importFilesNow({ sample(QStringLiteral("Boarding Pass.pdf"), QByteArray(90'000, 'b')) }, folder->id);
    // Imported items are found again by display name, since the imports' results are discarded.
    for (const VaultObject& item : files.items()) {
        if (files.displayName(item) == QLatin1String("Recovery Codes.txt"))
            (void)files.toggleFavorite(item);
    }
}

bool shootSettings(AppState& state, Preferences& preferences, ShellServices& services, QWidget& over, const QString& output)
{
    // Starts from the real settings services and replaces only the two deletion protection checks.
    SettingsServices settingsServices = systemSettingsServices(state, services);
    // This program is no installed bundle, which deletion protection needs; show the tab
    // as the installed application does, with protection off.
    settingsServices.security.isDeletionProtectionSupported = [] { return true; };
    settingsServices.security.isDeletionProtectionEnabled = [] { return false; };
    SettingsWindow* settings = SettingsWindow::open(state, preferences, services, std::move(settingsServices), &over);
    if (settings == nullptr)
        return fail("the settings window did not open");
    // The tab widget is found by its object name; exactly three tabs must be present, or nothing
    // is saved.
    auto* tabs = settings->findChild<QTabWidget*>(QStringLiteral("settingsTabs"));
    if (tabs == nullptr || tabs->count() != 3)
        return fail("the settings window has no three tabs");
    // File names in tab order: index 0 is saved as security, 1 as storage, 2 as general.
    const QString names[] = { QStringLiteral("settings-security.png"), QStringLiteral("settings-storage.png"),
                              QStringLiteral("settings-general.png") };
    for (int i = 0; i < 3; ++i) {
        tabs->setCurrentIndex(i);
        if (!save(*settings, output, names[i]))
            return false;
    }
    // Closing and settling removes the window before the next screenshot over the same parent.
    settings->close();
    settle();
    return true;
}

#ifdef QUILLBOX_HAVE_DELETION_UI
bool shootChallenge(const QString& output)
{
    // Only what the first screen shows matters; nothing here is ever called.
    DeletionChallengeController::Services s;
    s.verifyPassword = [](const QString&) -> Result<bool> { return false; };
    s.isTouchIDAvailable = [] { return false; };
    s.authenticateWithTouchID = [](const QString&, std::function<void(Result<bool>)> done) { done(false); };
    s.verifyPhrase = [](const QString&) { return false; };
    s.hasBackupKey = [] { return true; };
    s.closeOtherInstances = [] {};
    s.createBackup = []() -> Result<QString> { return Error::platform(QStringLiteral("not in a screenshot")); };
    s.trashOriginalApp = [] { return Status(); };
    s.uninstallAfterDeletion = [] {};
    s.deferChallenge = [](int) {};
    s.quit = [] {};
    s.revealInFileBrowser = [](const QString&) {};
    // Runs the work and its completion at once on the calling thread, so the controller never
    // waits.
    s.runInBackground = [](std::function<void()> work, std::function<void()> then) {
        work();
        then();
    };
    DeletionChallengeSession session;
    DeletionChallengeController controller(std::move(s), session);
    DeletionChallengeView view(controller, session);
    view.resize(640, 720);
    view.show();
    const bool saved = save(view, output, QStringLiteral("deletion-challenge.png"));
    session.handledExit = true; // closing the screenshot is no cancelled challenge
    view.hide();
    settle();
    return saved;
}
#endif

} // namespace

// Needs an output folder as its only argument and exits with 2 without one, 1 on any failed step
// and 0 when every screenshot was written.
int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quillbox"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillbox"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("QELT Vault"));
    if (argc < 2) {
        std::fprintf(stderr, "usage: shell_screenshots OUTPUT-FOLDER\n");
        return 2;
    }
    // Decoded with the local 8-bit encoding, as the shell passed it.
    const QString output = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(output);
    // Holds the fake Trash, the hidden apps' bundles and the backup's downloads and installed
    // copy, all removed when main returns.
    QTemporaryDir scratch;

    Preferences preferences;
    AppStateCollaborators collaborators = AppStateCollaborators::fromSharedServices();
#ifdef QUILLBOX_HAVE_HIDDENAPPS_UI
    // The real catalogue and store over fakes for pkexec, running applications, desktop
    // entries, file flags and the Trash.
    Testing::FakeWorkspace workspace;
    Testing::FakeLaunchServices launchServices;
    Testing::FakeFileFlags flags;
    Testing::FakeTrash trash(scratch.filePath(QStringLiteral("Trash")));
    // pkexec is given a path that does not exist, so no administrator command can run.
    PkexecAdministratorRunner administrator(QStringLiteral("/nonexistent/pkexec"));
    HiddenAppsService hiddenAppsService(VaultManager::shared(),
                                        HiddenAppsPlatform { administrator, workspace, launchServices, flags, trash },
                                        scratch.filePath(QStringLiteral("QELT Vault.app")),
                                        HiddenAppsService::Options { .quitWaiter = [](int) {}, .administratorCheck = {}, .recoveredAppsFolder = {} });
    HiddenAppsStore hiddenApps(hiddenAppsService, VaultManager::shared());
    HiddenAppsScreenController hiddenAppsScreen(hiddenApps);
    // Called before AppState is built, because the collaborators are moved into it.
    useHiddenApps(collaborators, hiddenApps);
#endif
    AppState state(std::move(collaborators), preferences);
    ShellServices services = sharedShellServices();
    // Reveals report success without opening any file viewer.
    services.revealInFileViewer = [](const QString&) { return true; };
#ifdef QUILLBOX_HAVE_HIDDENAPPS_UI
    useHiddenApps(services, hiddenApps, hiddenAppsScreen);
#endif
    // Onboarding is only shown when no vault exists yet; any existing vault stops the run before a
    // screenshot is taken.
    if (!state.isOnboardingRequired()) {
        std::fprintf(stderr, "a vault already exists here; run with a throw-away home folder\n");
        return 1;
    }

    auto window = std::make_unique<RootWindow>(state, services, preferences, LaunchMode::normal, false);
    window->show();
    if (!save(*window, output, QStringLiteral("onboarding.png")))
        return 1;

    // Create the vault through the onboarding screen.
    auto* onboarding = qobject_cast<OnboardingView*>(window->currentScreenWidget());
    if (onboarding == nullptr)
        return 1;
    OnboardingController& flow = onboarding->controller();
    // Steps through the pages in order: past the first page, both password fields, the next page,
    // then vault creation.
    flow.next();
    flow.setPassword(kPassword);
    flow.setConfirmPassword(kPassword);
    flow.next();
    flow.createVault();
    // Creation finishes asynchronously; the main screen appearing is the sign that the vault
    // exists and is open.
    if (!waitUntil([&] { return window->currentScreen() == RootScreen::main; })) {
        std::fprintf(stderr, "the vault was not created\n");
        return 1;
    }

    QTemporaryDir samples;
    fillVault(samples);
    FileManagerService& files = FileManagerService::shared();
    auto* main = qobject_cast<MainWindowView*>(window->currentScreenWidget());
    if (main == nullptr)
        return 1;
    MainWindowController& browser = main->controller();
    // Shows the vault's top level with the report selected, so the screenshot has a highlighted
    // row.
    browser.goToRoot();
    for (const VaultObject& item : files.items()) {
        if (files.displayName(item) == QLatin1String("Quarterly Report.pdf"))
            browser.selectItem(item.id);
    }
    if (!save(*window, output, QStringLiteral("main-window.png")))
        return 1;

    if (!shootSettings(state, preferences, services, *window, output))
        return 1;

#ifdef QUILLBOX_HAVE_HIDDENAPPS_UI
    {
        const QString apps = scratch.filePath(QStringLiteral("Applications"));
        // Three bundles, each with its own icon colour; the first one hidden is selected in the
        // screenshot.
        const struct {
            const char* name;
            const char* identifier;
            const char* version;
            QColor icon;
        } hidden[] = {
            { "Ledger", "org.example.ledger", "3.2.1", QColor(0x2e, 0x7d, 0x32) },
            { "Private Notes", "org.example.notes", "1.8", QColor(0xf5, 0x9e, 0x0b) },
            { "Photo Locker", "org.example.photos", "2024.2", QColor(0x6d, 0x28, 0xd9) },
        };
        QUuid selected;
        for (const auto& h : hidden) {
            // Each bundle is made under the scratch Applications folder and then hidden through
            // the real service over the fakes.
            auto entry = hiddenAppsService.hideApp(makeBundle(apps, QString::fromUtf8(h.name), QString::fromUtf8(h.identifier),
                                                              QString::fromUtf8(h.version), h.icon));
            if (!entry) {
                std::fprintf(stderr, "could not hide %s: %s\n", h.name, qPrintable(entry.error().message()));
                return 1;
            }
            if (selected.isNull())
                selected = entry->id;
        }
        // The store learns of the hidden apps only on reload; the wait needs all three entries and
        // no work in progress.
        hiddenApps.reload();
        if (!waitUntil([&] { return hiddenApps.entries().size() == std::size(hidden) && !hiddenApps.isWorking(); })) {
            fail("the hidden apps did not load");
            return 1;
        }
        browser.selectSection(SidebarSection::hiddenApps);
        settle();
        auto* page = window->findChild<HiddenAppsView*>();
        // The page's icons load asynchronously; the shot waits until they have finished.
        if (!page || !waitUntil([&] { return !page->icons().isLoading(); })) {
            fail("the app icons did not load");
            return 1;
        }
        settle();
        browser.selectHiddenApp(selected);
        if (!save(*window, output, QStringLiteral("hidden-apps.png")))
            return 1;
        // Returns the browser to all files before moving on.
        browser.selectSection(SidebarSection::allFiles);
        settle();
    }
#endif

#ifdef QUILLBOX_HAVE_FACE_UI
    {
        // No camera on this machine: the sheet shows the panel instead of the preview.
        Testing::FaceFlowRig rig;
        // Without a camera and without an enrolled face, the sheet shows its unavailable panel.
        rig.source->hasCamera = false;
        rig.enrolled = false;
        auto* sheet = FaceEnrollmentView::open(window.get(), rig.services());
        sheet->resize(560, 640);
        settle();
        if (!save(*sheet, output, QStringLiteral("face-enrollment-unavailable.png")))
            return 1;
        sheet->close();
        settle();
    }
#endif

    // Locking switches the root window to the lock screen; the screen is checked before it is
    // saved.
    state.lock();
    settle();
    if (window->currentScreen() != RootScreen::locked || !save(*window, output, QStringLiteral("lock-screen.png")))
        return 1;

#ifdef QUILLBOX_HAVE_DELETION_UI
    if (!shootChallenge(output))
        return 1;
#endif

#ifdef QUILLBOX_HAVE_BACKUP_UI
    {
        // A deletion backup of this vault, and this program's window as the copy inside it
        // shows it.
        const QString downloads = scratch.filePath(QStringLiteral("Downloads"));
        // An installed copy of the program, without an icon, which the backup is made from.
        const QString appCopy = makeBundle(scratch.filePath(QStringLiteral("Installed")), QStringLiteral("QELT Vault"),
                                           QStringLiteral("com.quillbox.app"), QStringLiteral("1.0"));
        DeletionBackupManager::Options options;
        // The protected paths name the app copy only; the second path is left empty.
        options.protectedPaths = [appCopy] { return DeletionBackupManager::ProtectedPaths { appCopy, std::nullopt }; };
        options.downloadsFolder = [downloads] { return downloads; };
        DeletionBackupManager backups(VaultManager::shared(), DatabaseManager::shared(), options);
        // Writes a deletion backup of the current vault into the fake downloads folder.
        auto backup = backups.createBackup(appCopy);
        if (!backup) {
            std::fprintf(stderr, "could not write the backup: %s\n", qPrintable(backup.error().message()));
            return 1;
        }
        // The written folder must be recognised as a backup before a window is shown for it.
        const auto location = DeletionBackupManager::locationAt(backup->folder);
        if (!location) {
            fail("the backup is not recognised");
            return 1;
        }
        // The first window is destroyed, and its deletions settled, before a second root window is
        // built over the same state.
        window.reset();
        settle();
        ShellServices fromBackup = services;
        // Makes the copied services report that the program runs from the backup folder, which
        // should bring up the backup access screen.
        fromBackup.runningBackupLocation = [folder = location->folder]() -> std::optional<QString> { return folder; };
        RootWindow backupWindow(state, fromBackup, preferences, LaunchMode::normal, true);
        backupWindow.show();
        settle();
        if (backupWindow.currentScreen() != RootScreen::backupAccess || !save(backupWindow, output, QStringLiteral("backup-access.png")))
            return 1;
    }
#endif

    // The window is gone before the temporary exports are cleaned up at the end.
    window.reset();
    settle();
    FileManagerService::shared().cleanupTemporaryExports();
    return 0;
}
