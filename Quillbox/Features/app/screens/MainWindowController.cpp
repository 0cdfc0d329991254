#include "MainWindowController.h"

#include "../AppState.h"
#include "../Preferences.h"

#include "Quillbox/Core/store/FileManagerService.h"

#include <QDir>
#include <QFutureWatcher>
#include <QLocale>
#include <QPointer>
#include <QTimer>

#include <atomic>

#include <algorithm>

namespace Quillbox {

const QList<SidebarSection>& allSidebarSections()
{
    static const QList<SidebarSection> sections {
        SidebarSection::allFiles, SidebarSection::recent, SidebarSection::favorites, SidebarSection::hiddenApps,
        SidebarSection::projects, SidebarSection::tags,   SidebarSection::trash,     SidebarSection::storage,
    };
    return sections;
}

QString sectionTitle(SidebarSection section)
{
    switch (section) {
    case SidebarSection::allFiles:
        return QStringLiteral("All Files");
    case SidebarSection::recent:
        return QStringLiteral("Recent Files");
    case SidebarSection::favorites:
        return QStringLiteral("Favorites");
    case SidebarSection::hiddenApps:
        return QStringLiteral("Hidden Apps");
    case SidebarSection::projects:
        return QStringLiteral("Projects");
    case SidebarSection::tags:
        return QStringLiteral("Tags");
    case SidebarSection::trash:
        return QStringLiteral("Trash");
    case SidebarSection::storage:
        return QStringLiteral("Storage");
    }
    return {};
}

QString sectionIcon(SidebarSection section)
{
    switch (section) {
    case SidebarSection::allFiles:
        return QStringLiteral("folder.fill");
    case SidebarSection::recent:
        return QStringLiteral("clock.fill");
    case SidebarSection::favorites:
        return QStringLiteral("star.fill");
    case SidebarSection::hiddenApps:
        return QStringLiteral("app.fill");
    case SidebarSection::projects:
        return QStringLiteral("briefcase.fill");
    case SidebarSection::tags:
        return QStringLiteral("tag.fill");
    case SidebarSection::trash:
        return QStringLiteral("trash.fill");
    case SidebarSection::storage:
        return QStringLiteral("externaldrive.fill");
    }
    return {};
}

bool isFilesSection(SidebarSection section)
{
    return section == SidebarSection::allFiles || section == SidebarSection::recent
        || section == SidebarSection::favorites || section == SidebarSection::trash;
}

MainWindowController::MainWindowController(AppState& state, Preferences& preferences, ShellServices& services,
                                           QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_preferences(preferences)
    , m_services(services)
    , m_viewMode(preferences.defaultView() == QLatin1String("grid") ? ViewMode::grid : ViewMode::list)
{
    connect(&m_state, &AppState::pendingFaceSetupChanged, this, &MainWindowController::runFaceSetupHandOver);
    connect(&m_state, &AppState::pendingHiddenAppLaunchIDChanged, this, &MainWindowController::runHiddenAppHandOver);
    if (FileManagerService* files = m_services.files) {
        connect(files, &FileManagerService::itemsChanged, this, &MainWindowController::changed);
        connect(files, &FileManagerService::breadcrumbChanged, this, &MainWindowController::changed);
        connect(files, &FileManagerService::isImportingChanged, this, &MainWindowController::changed);
        connect(files, &FileManagerService::importProgressChanged, this, &MainWindowController::changed);
        connect(files, &FileManagerService::lastErrorMessageChanged, this, &MainWindowController::onServiceError);
    }
    // Import reports outlive the window that started the batch: a lock during the import
    // tears this window down, and the next one shows what happened.
    connect(&m_state, &AppState::importReportDelivered, this, &MainWindowController::showPendingImportReport);
    if (m_services.watchOpenFailures)
        m_services.watchOpenFailures(this, [this](const QString& name, const Error& error) { onOpenFailed(name, error); });
    if (m_services.watchFaceStatus)
        m_services.watchFaceStatus(this, [this] { emit changed(); });
    VaultChangeWatcher::Sources sources;
    // Read through the services at each poll, so a collaborator set later is used too.
    sources.databaseVersion = [this] {
        return m_services.databaseVersion ? m_services.databaseVersion() : std::nullopt;
    };
    sources.hiddenAppsStamp = [this] { return m_services.hiddenAppsStamp ? m_services.hiddenAppsStamp() : QByteArray(); };
    sources.isBackupRunning = [this] { return ShellServices::ask(m_services.isBackupRunning); };
    m_changeWatcher = new VaultChangeWatcher(std::move(sources), this);
    // New Folder and Import switch off while a backup or restore runs, and back on after.
    connect(m_changeWatcher, &VaultChangeWatcher::backupRunningChanged, this, &MainWindowController::changed);
    connect(m_changeWatcher, &VaultChangeWatcher::databaseChanged, this, &MainWindowController::followDatabaseChange);
    connect(m_changeWatcher, &VaultChangeWatcher::hiddenAppsChanged, this, &MainWindowController::followHiddenAppsChange);
}

QString MainWindowController::lockToolTip()
{
    return QStringLiteral("Lock Vault (%1)").arg(lockShortcut().toString(QKeySequence::NativeText));
}

MainWindowController::~MainWindowController() = default;

// ---- Derived state

QList<VaultObject> MainWindowController::items() const
{
    return m_services.files ? m_services.files->items() : QList<VaultObject>();
}

QList<VaultObject> MainWindowController::breadcrumb() const
{
    return m_services.files ? m_services.files->breadcrumb() : QList<VaultObject>();
}

QString MainWindowController::displayName(const VaultObject& item) const
{
    return m_services.files ? m_services.files->displayName(item) : QString();
}

QList<VaultObject> MainWindowController::shownItems() const
{
    const QList<VaultObject> all = items();
    if (m_searchText.trimmed().isEmpty())
        return all;
    QList<VaultObject> shown;
    for (const VaultObject& item : all) {
        if (displayName(item).contains(m_searchText, Qt::CaseInsensitive))
            shown.append(item);
    }
    return shown;
}

QString MainWindowController::windowTitle() const
{
    if (m_selectedSection == SidebarSection::allFiles) {
        const QList<VaultObject> path = breadcrumb();
        return path.isEmpty() ? sectionTitle(SidebarSection::allFiles) : displayName(path.last());
    }
    return sectionTitle(m_selectedSection);
}

QString MainWindowController::itemCountText() const
{
    const qsizetype count = shownItems().size();
    if (count == 1)
        return QStringLiteral("1 item");
    return QString::number(count) + QStringLiteral(" items");
}

QString MainWindowController::emptyStateText() const
{
    if (!m_searchText.isEmpty())
        return noMatchText;
    switch (m_selectedSection) {
    case SidebarSection::recent:
        return QStringLiteral("No recent files");
    case SidebarSection::favorites:
        return QStringLiteral("No favorites yet");
    case SidebarSection::trash:
        return QStringLiteral("Trash is empty");
    default:
        return QStringLiteral("No items in this folder");
    }
}

QString MainWindowController::emptyStateIcon() const
{
    return m_selectedSection == SidebarSection::trash ? QStringLiteral("trash") : QStringLiteral("tray");
}

bool MainWindowController::showsBreadcrumbBar() const
{
    return m_selectedSection == SidebarSection::allFiles && !breadcrumb().isEmpty();
}

QString MainWindowController::breadcrumbRootTitle() const
{
    return isInTrashedFolder() ? sectionTitle(SidebarSection::trash) : sectionTitle(SidebarSection::allFiles);
}

bool MainWindowController::isInTrashedFolder() const
{
    if (m_selectedSection != SidebarSection::allFiles)
        return false;
    // Any folder on the path being in the Trash makes the view read-only.
    const QList<VaultObject> path = breadcrumb();
    return std::any_of(path.cbegin(), path.cend(), [](const VaultObject& folder) { return folder.isInTrash; });
}

bool MainWindowController::canCreateFolder() const
{
    // A backup or restore copies the vault as it is: nothing may change it meanwhile.
    return m_selectedSection == SidebarSection::allFiles && !isInTrashedFolder()
        && !ShellServices::ask(m_services.isBackupRunning);
}

bool MainWindowController::canImport() const
{
    return canCreateFolder() && !isImporting();
}

bool MainWindowController::canEmptyTrash() const
{
    return m_selectedSection == SidebarSection::trash && !items().isEmpty();
}

bool MainWindowController::isImporting() const
{
    return m_services.files && m_services.files->isImporting();
}

double MainWindowController::importProgress() const
{
    return m_services.files ? m_services.files->importProgress() : 0.0;
}

std::optional<VaultObject> MainWindowController::selectedItem() const
{
    if (!m_selectedItemID)
        return std::nullopt;
    for (const VaultObject& item : items()) {
        if (item.id == *m_selectedItemID)
            return item;
    }
    return std::nullopt;
}

QList<ItemActionEntry> MainWindowController::contextActions(const VaultObject& item) const
{
    if (m_selectedSection == SidebarSection::trash) {
        return {
            { ItemAction::restore, QStringLiteral("Restore") },
            { ItemAction::deletePermanently, QStringLiteral("Delete Permanently"), true },
        };
    }
    QList<ItemActionEntry> actions;
    if (item.isFolder())
        actions.append({ ItemAction::openFolder, QStringLiteral("Open Folder") });
    else
        actions.append({ ItemAction::open, QStringLiteral("Open") });
    if (!item.isFolder())
        actions.append({ ItemAction::exportCopy, QStringLiteral("Export Unencrypted Copy\u2026") });
    // Inside a trashed folder items can be read, not changed.
    if (isInTrashedFolder())
        return actions;
    actions.append({ ItemAction::rename, QStringLiteral("Rename\u2026") });
    actions.append({ ItemAction::toggleFavorite,
                     item.isFavorite ? QStringLiteral("Remove from Favorites") : QStringLiteral("Add to Favorites") });
    actions.append({ ItemAction::moveToTrash, QStringLiteral("Move to Trash"), true, true });
    return actions;
}

QList<ItemActionEntry> MainWindowController::detailActions(const VaultObject& item) const
{
    if (m_selectedSection == SidebarSection::trash)
        return contextActions(item);
    QList<ItemActionEntry> actions;
    for (const ItemActionEntry& entry : contextActions(item)) {
        if (entry.action == ItemAction::open || entry.action == ItemAction::openFolder
            || entry.action == ItemAction::exportCopy)
            actions.append(entry);
    }
    return actions;
}

QString MainWindowController::kindText(const VaultObject& item)
{
    return item.isFolder() ? QStringLiteral("Folder") : QStringLiteral("Encrypted file");
}

QString MainWindowController::itemIcon(const VaultObject& item)
{
    return item.isFolder() ? QStringLiteral("folder.fill") : QStringLiteral("doc.fill");
}

QString MainWindowController::formattedDate(const QDateTime& date)
{
    // Abbreviated date and short time in the user's locale.
    const QLocale locale;
    const QDateTime local = date.toLocalTime();
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    timeFormat.remove(QStringLiteral(":ss")); // some locales keep seconds in their short form
    return locale.toString(local.date(), QStringLiteral("MMM d, yyyy")) + QStringLiteral(" at ")
        + locale.toString(local.time(), timeFormat);
}

QList<DetailField> MainWindowController::detailFields(const VaultObject& item) const
{
    QList<DetailField> fields;
    if (!item.isFolder())
        fields.append({ QStringLiteral("Size"), fileStyleByteCount(item.size) });
    fields.append({ QStringLiteral("Created"), formattedDate(item.createdAt) });
    fields.append({ QStringLiteral("Modified"), formattedDate(item.modifiedAt) });
    fields.append({ QStringLiteral("Favorite"), item.isFavorite ? QStringLiteral("Yes") : QStringLiteral("No") });
    fields.append({ QStringLiteral("Status"), item.isInTrash ? QStringLiteral("In Trash") : QStringLiteral("In Vault") });
    return fields;
}

QString MainWindowController::vaultLocationLine() const
{
    std::optional<QString> directory = m_services.vaultDirectory ? m_services.vaultDirectory() : std::nullopt;
    const QString location = directory ? vaultLocationText(*directory, QDir::homePath()) : QStringLiteral("Quillbox");
    return QStringLiteral("Vault data: ") + location;
}

std::optional<std::pair<QString, QString>> MainWindowController::importReportAlert(const ImportReport& report)
{
    if (report.stoppedByLock || !report.notAttempted.isEmpty()) {
        QStringList parts { importStoppedText };
        if (report.imported == 0)
            parts << QStringLiteral("No files were imported.");
        else if (report.imported == 1)
            parts << QStringLiteral("1 file was imported.");
        else
            parts << QStringLiteral("%1 files were imported.").arg(report.imported);
        if (!report.failures.isEmpty())
            parts << notImportedHeading + QLatin1Char('\n') + report.failures.join(QLatin1Char('\n'));
        if (!report.notAttempted.isEmpty())
            parts << notAttemptedHeading + QLatin1Char('\n') + report.notAttempted.join(QLatin1Char('\n'));
        if (!report.warnings.isEmpty())
            parts << warningsHeading + QLatin1Char('\n') + report.warnings.join(QLatin1Char('\n'));
        return std::pair { importStoppedTitle, parts.join(QStringLiteral("\n\n")) };
    }
    if (report.failures.isEmpty() && report.warnings.isEmpty())
        return std::nullopt;
    const QStringList lines = report.warnings + report.failures;
    return std::pair { report.failures.isEmpty() ? importWarningsTitle : importErrorsTitle,
                       lines.join(QStringLiteral("\n\n")) };
}

bool MainWindowController::isFaceModelAvailable() const
{
    return ShellServices::ask(m_services.isFaceModelAvailable);
}

bool MainWindowController::isFaceEnrolled() const
{
    return ShellServices::ask(m_services.isFaceEnrolled);
}

QString MainWindowController::faceCardTitle() const
{
    return isFaceEnrolled() ? QStringLiteral("Face Unlock On") : QStringLiteral("Set Up Face Unlock");
}

QString MainWindowController::faceCardSubtitle() const
{
    return isFaceEnrolled() ? QStringLiteral("Unlock with a glance") : QStringLiteral("Capture 5 photos");
}

QString MainWindowController::faceCardIcon() const
{
    return isFaceEnrolled() ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("faceid");
}

QString MainWindowController::faceToolTip() const
{
    return isFaceEnrolled() ? QStringLiteral("Re-enroll your face") : QStringLiteral("Set up face unlock");
}

QString MainWindowController::faceToolbarTitle() const
{
    return isFaceEnrolled() ? QStringLiteral("Re-enroll Face") : QStringLiteral("Set Up Face Unlock");
}

// ---- Navigation

void MainWindowController::appear()
{
    loadSection();
    runFaceSetupHandOver();
    runHiddenAppHandOver();
    showPendingImportReport();
    m_changeWatcher->start();
}

void MainWindowController::followDatabaseChange()
{
    FileManagerService* files = m_services.files;
    if (!files || m_state.isLocked() || !ShellServices::ask(m_services.isVaultUnlocked))
        return;
    // A rename elsewhere leaves our opened name stale: every name is opened again.
    files->forgetNames();
    if (m_selectedSection == SidebarSection::storage) {
        m_storageStats = files->storageStats();
    } else if (isFilesSection(m_selectedSection)) {
        const Listing listing = files->currentListing();
        files->reload();
        // The folder shown was deleted elsewhere: back to the top of the vault.
        if (listing.kind == Listing::Kind::folder && listing.folderID && files->breadcrumb().isEmpty())
            files->load(Listing::folder());
        // The selection stays while its item is still listed.
        if (m_selectedItemID && !selectedItem())
            m_selectedItemID.reset();
    }
    emit changed();
}

void MainWindowController::recheckFace()
{
    if (m_services.refreshFaceStatus)
        m_services.refreshFaceStatus();
    emit changed();
}

void MainWindowController::followHiddenAppsChange()
{
    if (m_state.isLocked() || !ShellServices::ask(m_services.isVaultUnlocked))
        return;
    if (m_services.reloadHiddenApps)
        m_services.reloadHiddenApps();
    if (m_selectedHiddenAppID && !(m_services.hasHiddenApp && m_services.hasHiddenApp(*m_selectedHiddenAppID)))
        m_selectedHiddenAppID.reset();
    emit changed();
}

void MainWindowController::selectSection(SidebarSection section)
{
    if (section == m_selectedSection)
        return;
    m_selectedSection = section;
    if (section != SidebarSection::hiddenApps)
        m_selectedHiddenAppID.reset();
    loadSection();
}

void MainWindowController::loadSection()
{
    FileManagerService* files = m_services.files;
    switch (m_selectedSection) {
    case SidebarSection::allFiles:
        if (files)
            files->load(Listing::folder());
        break;
    case SidebarSection::recent:
        if (files)
            files->load(Listing::recent());
        break;
    case SidebarSection::favorites:
        if (files)
            files->load(Listing::favorites());
        break;
    case SidebarSection::trash:
        if (files)
            files->load(Listing::trash());
        break;
    case SidebarSection::hiddenApps:
        if (m_services.reloadHiddenApps)
            m_services.reloadHiddenApps();
        break;
    case SidebarSection::storage:
        // The overview reads the totals when it appears.
        if (files)
            m_storageStats = files->storageStats();
        break;
    case SidebarSection::projects:
    case SidebarSection::tags:
        break;
    }
    m_selectedItemID.reset();
    m_searchText.clear();
    emit changed();
}

void MainWindowController::selectItem(std::optional<QUuid> id)
{
    m_selectedItemID = id;
    emit changed();
}

void MainWindowController::selectHiddenApp(std::optional<QUuid> id)
{
    m_selectedHiddenAppID = id;
    emit changed();
}

void MainWindowController::setViewMode(ViewMode mode)
{
    // The picker changes this window only, never the preference.
    m_viewMode = mode;
    emit changed();
}

void MainWindowController::setSearchText(const QString& text)
{
    if (m_searchText == text)
        return;
    m_searchText = text;
    emit changed();
}

void MainWindowController::openItem(const VaultObject& item)
{
    if (item.isFolder()) {
        selectSection(SidebarSection::allFiles);
        m_selectedItemID.reset();
        emit changed();
        // On the next turn, so the section's own root load comes first.
        const QUuid id = item.id;
        QTimer::singleShot(0, this, [this, id] {
            if (m_services.files)
                m_services.files->load(Listing::folder(id));
            m_selectedItemID.reset();
            emit changed();
        });
        return;
    }
    if (m_services.files && !refuseWhileBackupRuns())
        runInBackground(m_services.files->openFileAsync(item));
}

void MainWindowController::goToRoot()
{
    if (isInTrashedFolder()) {
        selectSection(SidebarSection::trash);
        return;
    }
    if (m_services.files)
        m_services.files->load(Listing::folder());
    m_selectedItemID.reset();
    emit changed();
}

void MainWindowController::goToBreadcrumb(int index)
{
    const QList<VaultObject> path = breadcrumb();
    if (index < 0 || index >= path.size())
        return;
    if (m_services.files)
        m_services.files->load(Listing::folder(path.at(index).id));
    m_selectedItemID.reset();
    emit changed();
}

void MainWindowController::goUp()
{
    FileManagerService* files = m_services.files;
    if (!files || !files->currentFolderID())
        return;
    const QList<VaultObject> path = files->breadcrumb();
    if (path.isEmpty() || path.last().id != *files->currentFolderID())
        return;
    if (path.size() >= 2)
        files->load(Listing::folder(path.at(path.size() - 2).id));
    else
        files->load(Listing::folder());
    m_selectedItemID.reset();
    emit changed();
}

void MainWindowController::trigger(ItemAction action, const VaultObject& item)
{
    FileManagerService* files = m_services.files;
    switch (action) {
    case ItemAction::open:
    case ItemAction::openFolder:
        openItem(item);
        return;
    case ItemAction::exportCopy:
        beginExport(item);
        return;
    case ItemAction::rename:
        beginRename(item);
        return;
    case ItemAction::toggleFavorite:
        if (files)
            perform(files->toggleFavorite(item));
        return;
    case ItemAction::moveToTrash:
        if (files)
            perform(files->moveToTrash(item));
        return;
    case ItemAction::restore:
        if (files)
            perform(files->restore(item));
        return;
    case ItemAction::deletePermanently:
        requestDelete(item);
        return;
    }
}

// ---- Keys

void MainWindowController::openSelected()
{
    if (!isFilesSection(m_selectedSection))
        return;
    if (const std::optional<VaultObject> item = selectedItem())
        openItem(*item);
}

void MainWindowController::deleteSelected()
{
    if (!isFilesSection(m_selectedSection))
        return;
    const std::optional<VaultObject> item = selectedItem();
    if (!item)
        return;
    // The same rules as the menu: the Trash asks before deleting for good, elsewhere the
    // item moves to the Trash at once (it can be restored), a trashed folder changes nothing.
    for (const ItemActionEntry& entry : contextActions(*item)) {
        if (entry.action == ItemAction::deletePermanently || entry.action == ItemAction::moveToTrash) {
            trigger(entry.action, *item);
            return;
        }
    }
}

bool MainWindowController::clearSearch()
{
    if (m_searchText.isEmpty())
        return false;
    setSearchText(QString());
    return true;
}

// ---- Sheets and dialogs

void MainWindowController::beginNewFolder()
{
    if (!canCreateFolder() || m_showNewFolderSheet)
        return;
    m_newFolderParent = m_services.files ? m_services.files->currentFolderID() : std::nullopt;
    m_showNewFolderSheet = true;
    emit changed();
}

void MainWindowController::setNewFolderName(const QString& text)
{
    m_newFolderName = text;
    emit changed();
}

void MainWindowController::submitNewFolder()
{
    if (!m_showNewFolderSheet || !NamePromptSheet::canSubmit(m_newFolderName))
        return;
    const QString name = m_newFolderName;
    m_newFolderName.clear();
    m_showNewFolderSheet = false;
    emit changed();
    if (FileManagerService* files = m_services.files) {
        // Into the folder the sheet was opened in, wherever the listing went meanwhile.
        auto created = files->createFolder(name, std::exchange(m_newFolderParent, std::nullopt));
        if (!created)
            showErrorAlert(defaultErrorTitle, created.error().message());
    }
}

void MainWindowController::cancelNewFolder()
{
    m_newFolderName.clear();
    m_newFolderParent.reset();
    m_showNewFolderSheet = false;
    emit changed();
}

void MainWindowController::beginRename(const VaultObject& item)
{
    m_renameTarget = item;
    m_renameName = displayName(item);
    emit changed();
}

void MainWindowController::setRenameName(const QString& text)
{
    m_renameName = text;
    emit changed();
}

void MainWindowController::submitRename()
{
    if (!m_renameTarget || !NamePromptSheet::canSubmit(m_renameName))
        return;
    // The item the sheet was opened for, whatever is selected now: the service finds the
    // row by its id, so the new name never lands on another item.
    const VaultObject target = *m_renameTarget;
    const QString name = m_renameName;
    if (FileManagerService* files = m_services.files) {
        const Status renamed = files->rename(target, name);
        if (!renamed) {
            // The sheet stays open with the typed name, to be corrected or cancelled.
            showErrorAlert(defaultErrorTitle, renamed.error().message());
            return;
        }
    }
    m_renameTarget.reset();
    emit changed();
}

void MainWindowController::cancelRename()
{
    m_renameTarget.reset();
    emit changed();
}

void MainWindowController::requestDelete(const VaultObject& item)
{
    m_pendingDelete = item;
    m_showDeleteConfirm = true;
    emit changed();
}

void MainWindowController::confirmDelete()
{
    m_showDeleteConfirm = false;
    const std::optional<VaultObject> item = std::exchange(m_pendingDelete, std::nullopt);
    emit changed();
    if (item && m_services.files)
        perform(m_services.files->deletePermanently(*item));
}

void MainWindowController::cancelDelete()
{
    m_showDeleteConfirm = false;
    m_pendingDelete.reset();
    emit changed();
}

void MainWindowController::requestEmptyTrash()
{
    if (!canEmptyTrash())
        return;
    m_showEmptyTrashConfirm = true;
    emit changed();
}

void MainWindowController::confirmEmptyTrash()
{
    m_showEmptyTrashConfirm = false;
    emit changed();
    if (m_services.files)
        perform(m_services.files->emptyTrash());
}

void MainWindowController::cancelEmptyTrash()
{
    m_showEmptyTrashConfirm = false;
    emit changed();
}

void MainWindowController::beginExport(const VaultObject& item)
{
    if (item.isFolder())
        return;
    m_exportTarget = item;
    emit changed();
}

void MainWindowController::confirmExport()
{
    const std::optional<VaultObject> item = std::exchange(m_exportTarget, std::nullopt);
    emit changed();
    if (!item || !panels.chooseExportLocation || !m_services.files)
        return;
    const QPointer<MainWindowController> self(this);
    panels.chooseExportLocation(displayName(*item), [self, item = *item](const QString& location) {
        if (!self || location.isEmpty() || !self->m_services.files || self->refuseWhileBackupRuns())
            return;
        self->runInBackground(self->m_services.files->exportFileAsync(item, location));
    });
}

void MainWindowController::cancelExport()
{
    m_exportTarget.reset();
    emit changed();
}

void MainWindowController::dismissError()
{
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

void MainWindowController::showErrorAlert(const QString& title, const QString& message)
{
    m_errorTitle = title;
    m_errorMessage = message;
    m_showError = true;
    emit changed();
}

void MainWindowController::perform(const Status& result)
{
    if (!result)
        showErrorAlert(defaultErrorTitle, result.error().message());
}

namespace {
// Imports, exports and opens under way in the whole program, whichever window started
// them: a backup or restore waits until none runs.
std::atomic<int> g_fileWork { 0 };
} // namespace

bool MainWindowController::fileWorkRunning()
{
    return g_fileWork.load() > 0;
}

bool MainWindowController::refuseWhileBackupRuns()
{
    if (!ShellServices::ask(m_services.isBackupRunning))
        return false;
    showErrorAlert(defaultErrorTitle, backupRunningMessage);
    return true;
}

void MainWindowController::runInBackground(QFuture<Status> future)
{
    ++m_runningOperations;
    ++g_fileWork;
    emit changed();
    auto* watcher = new QFutureWatcher<Status>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        --m_runningOperations;
        --g_fileWork;
        if (!watcher->isCanceled() && watcher->future().resultCount() > 0)
            perform(watcher->result());
        emit changed();
    });
    watcher->setFuture(future);
}

void MainWindowController::onServiceError()
{
    FileManagerService* files = m_services.files;
    if (!files || !files->lastErrorMessage())
        return;
    const QString message = *files->lastErrorMessage();
    showErrorAlert(defaultErrorTitle, message);
    files->clearLastError();
}

// ---- Import

void MainWindowController::startImport()
{
    if (!m_services.files || !canImport() || !panels.pickImportFiles)
        return;
    const QPointer<MainWindowController> self(this);
    // Into the folder shown when the panel opened.
    const std::optional<QUuid> parentID = m_services.files->currentFolderID();
    panels.pickImportFiles([self, parentID](const QStringList& paths) {
        if (!self || paths.isEmpty())
            return;
        FileManagerService* files = self->m_services.files;
        if (!files || files->isImporting() || !self->canImport() || self->refuseWhileBackupRuns())
            return;
        AppState* state = &self->m_state;
        // The watcher belongs to the application state, which lives as long as the program:
        // a lock tears this window down while the batch winds up, and its report must
        // still reach the user.
        auto* watcher = new QFutureWatcher<ImportReport>(state);
        ++g_fileWork;
        QObject::connect(watcher, &QFutureWatcherBase::finished, state, [state, watcher] {
            watcher->deleteLater();
            --g_fileWork;
            if (watcher->isCanceled() || watcher->future().resultCount() == 0)
                return;
            const ImportReport report = watcher->result();
            if (importReportAlert(report))
                state->deliverImportReport(report);
        });
        watcher->setFuture(files->importFiles(paths, parentID));
        emit self->changed();
    });
}

void MainWindowController::showPendingImportReport()
{
    if (m_state.isLocked() || !ShellServices::ask(m_services.isVaultUnlocked) || !m_state.pendingImportReport())
        return;
    const std::optional<ImportReport> report = m_state.takePendingImportReport();
    if (const auto alert = importReportAlert(*report))
        showErrorAlert(alert->first, alert->second);
}

// ---- Face setup, hidden apps, storage

void MainWindowController::openFaceEnrollment()
{
    if (!isFaceModelAvailable())
        return;
    m_showFaceEnrollment = true;
    emit changed();
}

void MainWindowController::closeFaceEnrollment()
{
    m_showFaceEnrollment = false;
    emit changed();
    m_state.setPendingFaceSetup(false);
}

void MainWindowController::runFaceSetupHandOver()
{
    if (!m_state.pendingFaceSetup())
        return;
    if (!isFaceModelAvailable()) {
        m_state.setPendingFaceSetup(false);
        return;
    }
    if (!ShellServices::ask(m_services.isVaultUnlocked) || m_showFaceEnrollment)
        return;
    // A short pause lets the unlocked window settle before the sheet slides in.
    auto open = [this] {
        if (!m_state.pendingFaceSetup() || !ShellServices::ask(m_services.isVaultUnlocked) || m_state.isLocked())
            return;
        m_state.setPendingFaceSetup(false);
        m_showFaceEnrollment = true;
        emit changed();
    };
    if (m_services.schedule)
        m_services.schedule(350, this, open);
    else
        QTimer::singleShot(350, this, open);
}

void MainWindowController::runHiddenAppHandOver()
{
    if (!m_state.pendingHiddenAppLaunchID())
        return;
    if (m_state.isLocked() || !ShellServices::ask(m_services.isVaultUnlocked))
        return;
    // Every request that waited for this unlock, in the order they came, each once.
    const QList<QUuid> pending = m_state.takePendingHiddenAppLaunches();
    if (m_services.reloadHiddenApps)
        m_services.reloadHiddenApps();
    selectSection(SidebarSection::hiddenApps);
    bool anyMissing = false;
    for (const QUuid& id : pending) {
        if (!(m_services.hasHiddenApp && m_services.hasHiddenApp(id))) {
            anyMissing = true;
            continue;
        }
        m_selectedHiddenAppID = id;
        emit changed();
        if (m_services.launchHiddenApp) {
            m_services.launchHiddenApp(id, this, [this](Status result) {
                if (!result)
                    showErrorAlert(couldNotOpenAppTitle, result.error().message());
            });
        }
    }
    if (anyMissing)
        showErrorAlert(hiddenAppNotFoundTitle, hiddenAppNotFoundMessage);
}

void MainWindowController::refreshStorage()
{
    if (m_services.files)
        m_storageStats = m_services.files->storageStats();
    emit changed();
}

void MainWindowController::showVaultInFileViewer()
{
    const std::optional<QString> directory = m_services.vaultDirectory ? m_services.vaultDirectory() : std::nullopt;
    if (!directory || !m_services.revealInFileViewer)
        return;
    if (!m_services.revealInFileViewer(*directory)) {
        showErrorAlert(defaultErrorTitle, QStringLiteral("No file manager is available to show \u201c%1\u201d.")
                                              .arg(vaultLocationText(*directory, QDir::homePath())));
    }
}

void MainWindowController::openSettings()
{
    if (panels.openSettings)
        panels.openSettings();
}

void MainWindowController::lock()
{
    m_state.lock();
}

} // namespace Quillbox
