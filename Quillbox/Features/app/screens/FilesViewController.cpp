/*
 * Drives the main window's files view: listings, breadcrumb and import state are read from an
 * optional FileManagerService, filtered by search text or replaced by folder-wide hits, and
 * combined with the selection, view mode and open sheets kept here. Every service signal and state
 * change is funnelled into the single changed() signal so the window redraws from the getters,
 * while failures become alertRaised(). Item operations pass through trigger(), which acts at once
 * through perform(), starts background work tracked by a per-window counter and a process-wide
 * one, or opens a sheet or confirmation. Import results travel through AppState so they reach
 * whichever window is showing.
 */
#include "FilesViewController.h"

#include "../AppState.h"
#include "../Preferences.h"

#include <QFutureWatcher>
#include <QLocale>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <atomic>

namespace Quillbox {

// The preference is read only here: any value other than "grid" gives list, and later changes stay
// in this window.
FilesViewController::FilesViewController(AppState& state, Preferences& preferences, ShellServices& services,
                                         MainWindowPanels& panels, SidebarController& sidebar, QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_services(services)
    , m_panels(panels)
    , m_sidebar(sidebar)
    , m_viewMode(preferences.defaultView() == QLatin1String("grid") ? ViewMode::grid : ViewMode::list)
{
    // Without a file service the view stays empty: the getters below return empty lists, false or
    // zero.
    if (FileManagerService* files = m_services.files) {
        connect(files, &FileManagerService::itemsChanged, this, &FilesViewController::changed);
        connect(files, &FileManagerService::breadcrumbChanged, this, &FilesViewController::changed);
        connect(files, &FileManagerService::isImportingChanged, this, &FilesViewController::changed);
        connect(files, &FileManagerService::importProgressChanged, this, &FilesViewController::changed);
        // Errors are not forwarded directly; onServiceError reads the message and clears it on the
        // service after alerting.
        connect(files, &FileManagerService::lastErrorMessageChanged, this, &FilesViewController::onServiceError);
    }
    // Import reports outlive the window that started the batch: a lock during the import
    // tears this window down, and the next one shows what happened.
    connect(&m_state, &AppState::importReportDelivered, this, &FilesViewController::showPendingImportReport);
}

// ---- Derived state

QList<VaultObject> FilesViewController::items() const
{
    return m_services.files ? m_services.files->items() : QList<VaultObject>();
}

QList<VaultObject> FilesViewController::breadcrumb() const
{
    return m_services.files ? m_services.files->breadcrumb() : QList<VaultObject>();
}

QString FilesViewController::displayName(const VaultObject& item) const
{
    return m_services.files ? m_services.files->displayName(item) : QString();
}

QList<VaultObject> FilesViewController::shownItems() const
{
    // While folder-wide hits are shown the text filter below does not apply; the list is exactly
    // the hits last computed.
    if (showsFolderHits()) {
        QList<VaultObject> hits;
        for (const PlacedItem& hit : m_folderHits)
            hits.append(hit.item);
        return hits;
    }
    const QList<VaultObject> all = items();
    // Blank or space-only text shows the whole listing; otherwise names match as case-insensitive
    // substrings, e.g. "rep" keeps "Report.pdf".
    if (m_searchText.trimmed().isEmpty())
        return all;
    QList<VaultObject> shown;
    for (const VaultObject& item : all) {
        if (displayName(item).contains(m_searchText, Qt::CaseInsensitive))
            shown.append(item);
    }
    return shown;
}

QString FilesViewController::windowTitle() const
{
    if (selectedSection() == SidebarSection::allFiles) {
        const QList<VaultObject> path = breadcrumb();
        // Inside a folder the title is the deepest breadcrumb name, e.g. path [Work, Taxes] gives
        // "Taxes".
        return path.isEmpty() ? sectionTitle(SidebarSection::allFiles) : displayName(path.last());
    }
    return sectionTitle(selectedSection());
}

QString FilesViewController::itemCountText() const
{
    // Counts after filtering, so 3 matches out of 10 items reads "3 items"; none reads "0 items".
    const qsizetype count = shownItems().size();
    if (count == 1)
        return QStringLiteral("1 item");
    return QString::number(count) + QStringLiteral(" items");
}

QString FilesViewController::emptyStateText() const
{
    if (!m_searchText.isEmpty())
        return noMatchText;
    switch (selectedSection()) {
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

QString FilesViewController::emptyStateIcon() const
{
    return selectedSection() == SidebarSection::trash ? QStringLiteral("trash") : QStringLiteral("tray");
}

bool FilesViewController::showsBreadcrumbBar() const
{
    return selectedSection() == SidebarSection::allFiles && !breadcrumb().isEmpty();
}

QString FilesViewController::breadcrumbRootTitle() const
{
    return isInTrashedFolder() ? sectionTitle(SidebarSection::trash) : sectionTitle(SidebarSection::allFiles);
}

bool FilesViewController::isInTrashedFolder() const
{
    if (selectedSection() != SidebarSection::allFiles)
        return false;
    // Any folder on the path being in the Trash makes the view read-only.
    const QList<VaultObject> path = breadcrumb();
    return std::any_of(path.cbegin(), path.cend(), [](const VaultObject& folder) { return folder.isInTrash; });
}

bool FilesViewController::canCreateFolder() const
{
    // A backup or restore copies the vault as it is: nothing may change it meanwhile.
    return selectedSection() == SidebarSection::allFiles && !isInTrashedFolder()
        && !ShellServices::ask(m_services.isBackupRunning);
}

// Adds one rule to folder creation: only one import runs at a time.
bool FilesViewController::canImport() const
{
    return canCreateFolder() && !isImporting();
}

bool FilesViewController::canEmptyTrash() const
{
    // Checks the loaded listing, not the filtered one, so a search that matches nothing still
    // allows emptying.
    return selectedSection() == SidebarSection::trash && !items().isEmpty();
}

bool FilesViewController::isImporting() const
{
    return m_services.files && m_services.files->isImporting();
}

double FilesViewController::importProgress() const
{
    return m_services.files ? m_services.files->importProgress() : 0.0;
}

std::optional<VaultObject> FilesViewController::selectedItem() const
{
    if (!m_selectedItemID)
        return std::nullopt;
    // The shown list is searched first, then the whole listing, so an item hidden by the search
    // stays selected; the result is absent only when neither holds it.
    for (const VaultObject& item : shownItems()) {
        if (item.id == *m_selectedItemID)
            return item;
    }
    for (const VaultObject& item : items()) {
        if (item.id == *m_selectedItemID)
            return item;
    }
    return std::nullopt;
}

QList<ItemActionEntry> FilesViewController::contextActions(const VaultObject& item) const
{
    // The Trash offers only these two, whatever the item; the third field marks Delete Permanently
    // destructive.
    if (selectedSection() == SidebarSection::trash) {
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
    // Export applies to files only, so before the changing actions a file has two entries and a
    // folder one.
    if (!item.isFolder())
        actions.append({ ItemAction::exportCopy, QStringLiteral("Export Unencrypted Copy\u2026") });
    // Inside a trashed folder items can be read, not changed.
    if (isInTrashedFolder())
        return actions;
    actions.append({ ItemAction::rename, QStringLiteral("Rename\u2026") });
    actions.append({ ItemAction::moveTo, moveToTitle });
    actions.append({ ItemAction::toggleFavorite,
                     item.isFavorite ? QStringLiteral("Remove from Favorites") : QStringLiteral("Add to Favorites") });
    // Both flags set: destructive, with a divider before it.
    actions.append({ ItemAction::moveToTrash, QStringLiteral("Move to Trash"), true, true });
    return actions;
}

QString FilesViewController::itemIcon(const VaultObject& item)
{
    return item.isFolder() ? QStringLiteral("folder.fill") : QStringLiteral("doc.fill");
}

QString FilesViewController::formattedDate(const QDateTime& date)
{
    // Abbreviated date and short time in the user's locale.
    const QLocale locale;
    const QDateTime local = date.toLocalTime();
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    // A short format such as "HH:mm:ss" becomes "HH:mm"; the date part always uses the abbreviated
    // month, day and year pattern.
    timeFormat.remove(QStringLiteral(":ss")); // some locales keep seconds in their short form
    return locale.toString(local.date(), QStringLiteral("MMM d, yyyy")) + QStringLiteral(" at ")
        + locale.toString(local.time(), timeFormat);
}

std::optional<std::pair<QString, QString>> FilesViewController::importReportAlert(const ImportReport& report)
{
    // A lock or unattempted files give the stopped alert: the stopped text, the imported count,
    // then each non-empty group under its heading, joined by blank lines. For example, 2 imported
    // with one failure gives the text, "2 files were imported." and the Not imported heading
    // followed by that failure.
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
    // A complete run with no failures and no warnings gives no alert.
    if (report.failures.isEmpty() && report.warnings.isEmpty())
        return std::nullopt;
    // Warnings come before failures; any failure makes the title the errors one, otherwise the
    // warnings one.
    const QStringList lines = report.warnings + report.failures;
    return std::pair { report.failures.isEmpty() ? importWarningsTitle : importErrorsTitle,
                       lines.join(QStringLiteral("\n\n")) };
}

// ---- Loading

void FilesViewController::loadListing()
{
    FileManagerService* files = m_services.files;
    if (!files)
        return;
    // Sections without a listing here, such as Hidden Apps, load nothing.
    switch (selectedSection()) {
    case SidebarSection::allFiles:
        files->load(Listing::folder());
        break;
    case SidebarSection::recent:
        files->load(Listing::recent());
        break;
    case SidebarSection::favorites:
        files->load(Listing::favorites());
        break;
    case SidebarSection::trash:
        files->load(Listing::trash());
        break;
    default:
        break;
    }
}

void FilesViewController::clearSelectionAndSearch()
{
    m_selectedItemID.reset();
    m_searchText.clear();
}

void FilesViewController::followDatabaseChange()
{
    FileManagerService* files = m_services.files;
    if (!files)
        return;
    // The listing is captured before the reload so a vanished folder can be detected: its
    // breadcrumb comes back empty.
    const Listing listing = files->currentListing();
    files->reload();
    // The folder shown was deleted elsewhere: back to the top of the vault.
    if (listing.kind == Listing::Kind::folder && listing.folderID && files->breadcrumb().isEmpty())
        files->load(Listing::folder());
    // The selection stays while its item is still listed.
    if (m_selectedItemID && !selectedItem())
        m_selectedItemID.reset();
}

// ---- Navigation

void FilesViewController::selectItem(std::optional<QUuid> id)
{
    m_selectedItemID = id;
    emit changed();
}

void FilesViewController::setViewMode(ViewMode mode)
{
    // The picker changes this window only, never the preference.
    m_viewMode = mode;
    emit changed();
}

void FilesViewController::setSearchText(const QString& text)
{
    // Equal text returns early, so no folder search restarts and no redraw is asked for.
    if (m_searchText == text)
        return;
    m_searchText = text;
    // Hits are refreshed before changed() so the redraw already sees them.
    refreshFolderHits();
    emit changed();
}

void FilesViewController::openItem(const VaultObject& item)
{
    if (item.isFolder()) {
        m_sidebar.selectSection(SidebarSection::allFiles);
        m_selectedItemID.reset();
        emit changed();
        // On the next turn, so the section's own root load comes first.
        const QUuid id = item.id;
        // The controller is the context object, so the deferred load is dropped if it is destroyed
        // first; only the ID is captured, not the referenced item.
        QTimer::singleShot(0, this, [this, id] {
            if (m_services.files)
                m_services.files->load(Listing::folder(id));
            m_selectedItemID.reset();
            emit changed();
        });
        return;
    }
    // Files open in the background, and only when no backup or restore runs; otherwise an alert
    // explains the refusal.
    if (m_services.files && !refuseWhileBackupRuns())
        runInBackground(m_services.files->openFileAsync(item));
}

void FilesViewController::goToRoot()
{
    // Inside a trashed folder the root is the Trash section, reached through the sidebar instead
    // of a folder load.
    if (isInTrashedFolder()) {
        m_sidebar.selectSection(SidebarSection::trash);
        return;
    }
    if (m_services.files)
        m_services.files->load(Listing::folder());
    m_selectedItemID.reset();
    emit changed();
}

void FilesViewController::goToBreadcrumb(int index)
{
    const QList<VaultObject> path = breadcrumb();
    // Out-of-range indexes are ignored; index 0 is the topmost folder under the root.
    if (index < 0 || index >= path.size())
        return;
    if (m_services.files)
        m_services.files->load(Listing::folder(path.at(index).id));
    m_selectedItemID.reset();
    emit changed();
}

void FilesViewController::goUp()
{
    FileManagerService* files = m_services.files;
    if (!files || !files->currentFolderID())
        return;
    const QList<VaultObject> path = files->breadcrumb();
    // Only when the breadcrumb ends at the current folder is there a parent to go to; any mismatch
    // loads nothing.
    if (path.isEmpty() || path.last().id != *files->currentFolderID())
        return;
    // With path [A, B, C] the parent is B, at size minus 2; a one-entry path goes to the top of
    // the vault.
    if (path.size() >= 2)
        files->load(Listing::folder(path.at(path.size() - 2).id));
    else
        files->load(Listing::folder());
    m_selectedItemID.reset();
    emit changed();
}

void FilesViewController::trigger(ItemAction action, const VaultObject& item)
{
    FileManagerService* files = m_services.files;
    // Actions needing input or confirmation open their sheet; favorite, trash and restore act at
    // once and alert only on failure.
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
    case ItemAction::moveTo:
        beginMove(item);
        return;
    }
}

// ---- Keys

void FilesViewController::openSelected()
{
    // Return and Delete act only in the file sections, never in Hidden Apps.
    if (!isFilesSection(selectedSection()))
        return;
    if (const std::optional<VaultObject> item = selectedItem())
        activateItem(*item);
}

void FilesViewController::deleteSelected()
{
    if (!isFilesSection(selectedSection()))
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

bool FilesViewController::clearSearch()
{
    // False lets the caller give Escape to something else.
    if (m_searchText.isEmpty())
        return false;
    setSearchText(QString());
    return true;
}

// ---- Alerts and background work

void FilesViewController::showErrorAlert(const QString& title, const QString& message)
{
    emit alertRaised(title, message);
}

void FilesViewController::perform(const Status& result)
{
    // A successful Status shows nothing.
    if (!result)
        showErrorAlert(MainWindowTexts::defaultErrorTitle, result.error().message());
}

namespace {
// Imports, exports and opens under way in the whole program, whichever window started
// them: a backup or restore waits until none runs.
std::atomic<int> g_fileWork { 0 };
} // namespace

bool FilesViewController::fileWorkRunning()
{
    // The counter is atomic, so any thread can read it.
    return g_fileWork.load() > 0;
}

bool FilesViewController::refuseWhileBackupRuns()
{
    if (!ShellServices::ask(m_services.isBackupRunning))
        return false;
    showErrorAlert(MainWindowTexts::defaultErrorTitle, backupRunningMessage);
    return true;
}

void FilesViewController::runInBackground(QFuture<Status> future)
{
    // Both counters rise before the watcher starts, so isWorking and fileWorkRunning hold for the
    // whole run.
    ++m_runningOperations;
    ++g_fileWork;
    emit changed();
    // The watcher is a child of this controller, so it is destroyed with it.
    auto* watcher = new QFutureWatcher<Status>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        --m_runningOperations;
        --g_fileWork;
        // A cancelled or resultless future only lowers the counters; a result goes through
        // perform, which alerts on failure.
        if (!watcher->isCanceled() && watcher->future().resultCount() > 0)
            perform(watcher->result());
        emit changed();
    });
    watcher->setFuture(future);
}

void FilesViewController::onServiceError()
{
    FileManagerService* files = m_services.files;
    // A change to no message shows nothing.
    if (!files || !files->lastErrorMessage())
        return;
    const QString message = *files->lastErrorMessage();
    showErrorAlert(MainWindowTexts::defaultErrorTitle, message);
    files->clearLastError();
}

// ---- Import

void FilesViewController::startImport()
{
    if (!m_services.files || !canImport() || !m_panels.pickImportFiles)
        return;
    // The panel may answer after this controller is gone; the QPointer turns that answer into
    // nothing.
    const QPointer<FilesViewController> self(this);
    // Into the folder shown when the panel opened.
    const std::optional<QUuid> parentID = m_services.files->currentFolderID();
    m_panels.pickImportFiles([self, parentID](const QStringList& paths) {
        if (self)
            self->runImport(paths, parentID, false);
    });
}

void FilesViewController::runImport(const QStringList& paths, const std::optional<QUuid>& parentID, bool withFolders)
{
    if (paths.isEmpty())
        return;
    FileManagerService* files = m_services.files;
    // Checked again when the paths arrive: an import begun meanwhile, a section change or a
    // running backup stops this one.
    if (!files || files->isImporting() || !canImport() || refuseWhileBackupRuns())
        return;
    AppState* state = &m_state;
    // The watcher belongs to the application state, which lives as long as the program:
    // a lock tears this window down while the batch winds up, and its report must
    // still reach the user.
    auto* watcher = new QFutureWatcher<ImportReport>(state);
    // Only the process-wide counter tracks imports; isWorking stays false while the service's own
    // importing state drives the progress display.
    ++g_fileWork;
    QObject::connect(watcher, &QFutureWatcherBase::finished, state, [state, watcher] {
        watcher->deleteLater();
        --g_fileWork;
        if (watcher->isCanceled() || watcher->future().resultCount() == 0)
            return;
        const ImportReport report = watcher->result();
        // Only reports that need an alert reach AppState, which holds them for
        // showPendingImportReport.
        if (importReportAlert(report))
            state->deliverImportReport(report);
    });
    // The finished connection exists before setFuture, so a future that is already finished still
    // reports.
    watcher->setFuture(files->importFiles(paths, parentID, withFolders));
    emit changed();
}

void FilesViewController::showPendingImportReport()
{
    // A locked vault leaves the report pending for the next unlocked window; taking it empties it,
    // so it shows once.
    if (m_state.isLocked() || !ShellServices::ask(m_services.isVaultUnlocked) || !m_state.pendingImportReport())
        return;
    const std::optional<ImportReport> report = m_state.takePendingImportReport();
    if (const auto alert = importReportAlert(*report))
        showErrorAlert(alert->first, alert->second);
}

} // namespace Quillbox
