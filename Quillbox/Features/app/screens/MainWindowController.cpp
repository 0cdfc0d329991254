/*
 * Builds the unlocked window from five part controllers, passes on each part's changed signal as
 * its own, and routes their alerts into one error alert. It also turns file-service save results
 * into timed notices and offers copies kept after failed saves for import. Through a change
 * watcher started by appear(), it reloads the visible section when the database changes under it.
 * The view reads everything through the single changed signal, so each step that changes state
 * ends by emitting it.
 */
#include "MainWindowController.h"

#include "../AppState.h"

#include "Quillbox/Core/store/FileManagerService.h"

namespace Quillbox {

// Members are set up in declaration order and later ones dereference earlier ones: files and
// hidden apps take the sidebar, and detail takes files. The sidebar must therefore stay declared
// before them.
MainWindowController::MainWindowController(AppState& state, Preferences& preferences, ShellServices& services,
                                           QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_services(services)
    , m_sidebar(new SidebarController(state, services, panels, this))
    , m_files(new FilesViewController(state, preferences, services, panels, *m_sidebar, this))
    , m_detail(new DetailController(*m_files, this))
    , m_storage(new StorageController(services, this))
    , m_hiddenApps(new HiddenAppsPageController(state, services, *m_sidebar, this))
{
    connect(m_sidebar, &SidebarController::changed, this, &MainWindowController::changed);
    connect(m_sidebar, &SidebarController::sectionSelected, this, &MainWindowController::onSectionSelected);
    connect(m_files, &FilesViewController::changed, this, &MainWindowController::changed);
    connect(m_files, &FilesViewController::alertRaised, this, &MainWindowController::showErrorAlert);
    connect(m_storage, &StorageController::changed, this, &MainWindowController::changed);
    connect(m_storage, &StorageController::alertRaised, this, &MainWindowController::showErrorAlert);
    connect(m_hiddenApps, &HiddenAppsPageController::changed, this, &MainWindowController::changed);
    connect(m_hiddenApps, &HiddenAppsPageController::alertRaised, this, &MainWindowController::showErrorAlert);
    // Without a file service there are no save notices. These connections use this object as
    // context, so they end when the window is destroyed.
    if (FileManagerService* files = m_services.files) {
        connect(files, &FileManagerService::copySaved, this, [this](const QString& name) { showNotice(savedNoticeText(name)); });
        connect(files, &FileManagerService::copySaveFailed, this, [this](const QString& name, const Error& error) {
            // Tried again at the copy's next change, and at the lock: a notice, no alert.
            showNotice(saveFailedNoticeText(name, error.message()));
        });
    }
    // Skipped when the service is absent; failed opens then raise no alert.
    if (m_services.watchOpenFailures)
        m_services.watchOpenFailures(this, [this](const QString& name, const Error& error) { onOpenFailed(name, error); });
    VaultChangeWatcher::Sources sources;
    // Read through the services at each poll, so a collaborator set later is used too.
    sources.databaseVersion = [this] {
        return m_services.databaseVersion ? m_services.databaseVersion() : std::nullopt;
    };
    // An empty stamp stands for no hidden-app list yet.
    sources.hiddenAppsStamp = [this] { return m_services.hiddenAppsStamp ? m_services.hiddenAppsStamp() : QByteArray(); };
    // ask() gives false for a missing service, so a missing backup check never reads as a running
    // backup.
    sources.isBackupRunning = [this] { return ShellServices::ask(m_services.isBackupRunning); };
    m_changeWatcher = new VaultChangeWatcher(std::move(sources), this);
    // New Folder and Import switch off while a backup or restore runs, and back on after.
    connect(m_changeWatcher, &VaultChangeWatcher::backupRunningChanged, this, &MainWindowController::changed);
    connect(m_changeWatcher, &VaultChangeWatcher::databaseChanged, this, &MainWindowController::followDatabaseChange);
    // Hidden-app list changes go straight to that page, not through followDatabaseChange.
    connect(m_changeWatcher, &VaultChangeWatcher::hiddenAppsChanged, m_hiddenApps,
            &HiddenAppsPageController::followHiddenAppsChange);
}

MainWindowController::~MainWindowController() = default;

// ---- Sections and changes made elsewhere

void MainWindowController::appear()
{
    // The watcher starts last, so followDatabaseChange cannot run before the first section load.
    loadSection();
    m_sidebar->runFaceSetupHandOver();
    m_hiddenApps->runHiddenAppHandOver();
    m_files->showPendingImportReport();
    offerKeptCopy();
    m_changeWatcher->start();
}

// ---- Opened copies

void MainWindowController::showNotice(const QString& text)
{
    m_notice = text;
    // Each notice gets a new generation. For example, notice 3 followed by notice 4: when notice
    // 3's timer fires it finds 4 and leaves the text alone, so notice 4 still gets its full 4000
    // ms.
    const quint64 generation = ++m_noticeGeneration;
    emit changed();
    // Without a scheduler the notice stays until a later one replaces it.
    if (m_services.schedule) {
        m_services.schedule(kNoticeMilliseconds, this, [this, generation] {
            if (generation != m_noticeGeneration)
                return; // a later notice has its own time
            m_notice.clear();
            emit changed();
        });
    }
}

void MainWindowController::offerKeptCopy()
{
    FileManagerService* files = m_services.files;
    const QStringList kept = files ? files->keptCopies() : QStringList();
    // Only the first kept copy is offered, and importKeptCopy offers the next after a successful
    // import. An empty list or a missing service clears the offer.
    m_keptCopy = kept.isEmpty() ? std::nullopt : std::optional<QString>(kept.first());
    emit changed();
}

void MainWindowController::importKeptCopy()
{
    FileManagerService* files = m_services.files;
    // The offer is taken before any check, so it disappears even when no import is attempted.
    const std::optional<QString> path = std::exchange(m_keptCopy, std::nullopt);
    if (!files || !path || m_state.isLocked()) {
        emit changed();
        return;
    }
    // On failure the offer stays cleared, and the remaining copies are not offered until
    // offerKeptCopy runs again, as in appear().
    if (auto imported = files->importKeptCopy(*path); !imported) {
        showErrorAlert(defaultErrorTitle, imported.error().message());
        return;
    }
    offerKeptCopy();
}

void MainWindowController::postponeKeptCopies()
{
    // Only the offer is cleared; the file service keeps its list, so the next appear() offers the
    // first copy again.
    m_keptCopy.reset();
    emit changed();
}

void MainWindowController::followDatabaseChange()
{
    FileManagerService* files = m_services.files;
    // Both the app state and the vault must read as unlocked; a missing isVaultUnlocked counts as
    // locked.
    if (!files || m_state.isLocked() || !ShellServices::ask(m_services.isVaultUnlocked))
        return;
    // A rename elsewhere leaves our opened name stale: every name is opened again.
    files->forgetNames();
    // Only the visible section reloads. Projects, tags and hidden apps get just the changed signal
    // here.
    if (selectedSection() == SidebarSection::storage) {
        m_storage->readStats();
    } else if (isFilesSection(selectedSection())) {
        m_files->followDatabaseChange();
    }
    emit changed();
}

void MainWindowController::onSectionSelected(SidebarSection section)
{
    // Leaving hidden apps drops its selection, so coming back starts with nothing selected.
    if (section != SidebarSection::hiddenApps)
        m_hiddenApps->clearSelection();
    loadSection();
}

void MainWindowController::loadSection()
{
    switch (selectedSection()) {
    case SidebarSection::allFiles:
    case SidebarSection::recent:
    case SidebarSection::favorites:
    case SidebarSection::trash:
        m_files->loadListing();
        break;
    case SidebarSection::hiddenApps:
        m_hiddenApps->reload();
        break;
    case SidebarSection::storage:
        // The overview reads the totals when it appears.
        m_storage->readStats();
        break;
    // Projects and tags load nothing here.
    case SidebarSection::projects:
    case SidebarSection::tags:
        break;
    }
    // Every section load clears the file selection and search, including a reload of the same
    // section.
    m_files->clearSelectionAndSearch();
    emit changed();
}

// ---- Alerts

void MainWindowController::dismissError()
{
    // Only the flag drops; the title and message stay until the next alert overwrites them.
    m_showError = false;
    emit changed();
}

void MainWindowController::onOpenFailed(const QString& name, const Error& error)
{
    // Each failure shows, also when the alert of an earlier one was dismissed.
    if (error.is(FileOpenError::noApplication))
        showErrorAlert(defaultErrorTitle, QStringLiteral("No application on this computer can open \u201c%1\u201d.").arg(name));
    else
        showErrorAlert(defaultErrorTitle, QStringLiteral("\u201c%1\u201d could not be opened: %2").arg(name, error.message()));
}

// A later alert overwrites one still shown; nothing is queued.
void MainWindowController::showErrorAlert(const QString& title, const QString& message)
{
    m_errorTitle = title;
    m_errorMessage = message;
    m_showError = true;
    emit changed();
}

} // namespace Quillbox
