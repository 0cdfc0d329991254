/*
 * Drives the files view's sheets and confirmations. Each flow has a begin or request step that
 * stores its target or parent in a member and raises a flag, an optional set step for typed text,
 * and a submit or confirm step that acts on the stored value. Cancel steps only clear that state.
 * Delete, Empty Trash and export clear their state and emit changed before calling the file
 * service. Rename keeps its sheet open when the call fails. Export waits on a location chooser and
 * then runs in the background.
 */
#include "FilesViewController.h"

#include <QPointer>

// The files view's sheets and confirmations: New Folder, Rename, Delete Permanently,
// Empty Trash and the warning before an unencrypted export.

namespace Quillbox {

void FilesViewController::beginNewFolder()
{
    // A second call while the sheet is open returns early, so the parent chosen when it opened is
    // not replaced.
    if (!canCreateFolder() || m_showNewFolderSheet)
        return;
    // The parent is fixed here; with no file service it is left empty.
    m_newFolderParent = m_services.files ? m_services.files->currentFolderID() : std::nullopt;
    m_showNewFolderSheet = true;
    emit changed();
}

void FilesViewController::setNewFolderName(const QString& text)
{
    m_newFolderName = text;
    emit changed();
}

void FilesViewController::submitNewFolder()
{
    if (!m_showNewFolderSheet || !NamePromptSheet::canSubmit(m_newFolderName))
        return;
    const QString name = m_newFolderName;
    m_newFolderName.clear();
    // The sheet closes and the typed name is cleared before the folder is created, so a failure
    // shows only an alert, unlike Rename.
    m_showNewFolderSheet = false;
    emit changed();
    if (FileManagerService* files = m_services.files) {
        // Into the folder the sheet was opened in, wherever the listing went meanwhile.
        auto created = files->createFolder(name, std::exchange(m_newFolderParent, std::nullopt));
        if (!created)
            showErrorAlert(MainWindowTexts::defaultErrorTitle, created.error().message());
    }
}

void FilesViewController::cancelNewFolder()
{
    m_newFolderName.clear();
    m_newFolderParent.reset();
    m_showNewFolderSheet = false;
    emit changed();
}

void FilesViewController::beginRename(const VaultObject& item)
{
    m_renameTarget = item;
    m_renameName = displayName(item);
    emit changed();
}

void FilesViewController::setRenameName(const QString& text)
{
    m_renameName = text;
    emit changed();
}

void FilesViewController::submitRename()
{
    if (!m_renameTarget || !NamePromptSheet::canSubmit(m_renameName))
        return;
    // The item the sheet was opened for, whatever is selected now: the service finds the
    // row by its id, so the new name never lands on another item.
    const VaultObject target = *m_renameTarget;
    const QString name = m_renameName;
    // With no file service nothing is renamed, yet the sheet still closes below.
    if (FileManagerService* files = m_services.files) {
        const Status renamed = files->rename(target, name);
        if (!renamed) {
            // The sheet stays open with the typed name, to be corrected or cancelled.
            showErrorAlert(MainWindowTexts::defaultErrorTitle, renamed.error().message());
            return;
        }
    }
    // Reached only after a successful rename or with no service.
    m_renameTarget.reset();
    emit changed();
}

void FilesViewController::cancelRename()
{
    m_renameTarget.reset();
    emit changed();
}

void FilesViewController::requestDelete(const VaultObject& item)
{
    m_pendingDelete = item;
    m_showDeleteConfirm = true;
    emit changed();
}

void FilesViewController::confirmDelete()
{
    m_showDeleteConfirm = false;
    // Taking and clearing the pending item in one step means a repeated confirm finds nothing and
    // deletes nothing.
    const std::optional<VaultObject> item = std::exchange(m_pendingDelete, std::nullopt);
    emit changed();
    if (item && m_services.files)
        perform(m_services.files->deletePermanently(*item));
}

void FilesViewController::cancelDelete()
{
    m_showDeleteConfirm = false;
    m_pendingDelete.reset();
    emit changed();
}

void FilesViewController::requestEmptyTrash()
{
    if (!canEmptyTrash())
        return;
    m_showEmptyTrashConfirm = true;
    emit changed();
}

void FilesViewController::confirmEmptyTrash()
{
    // The dialog closes before the service call runs, whatever that call returns.
    m_showEmptyTrashConfirm = false;
    emit changed();
    if (m_services.files)
        perform(m_services.files->emptyTrash());
}

void FilesViewController::cancelEmptyTrash()
{
    m_showEmptyTrashConfirm = false;
    emit changed();
}

void FilesViewController::beginExport(const VaultObject& item)
{
    // Folders leave no export target, so the unencrypted-export warning is never shown for them.
    if (item.isFolder())
        return;
    m_exportTarget = item;
    emit changed();
}

void FilesViewController::confirmExport()
{
    // The target is cleared first, which is why the chooser callback below gets its own copy of
    // the item.
    const std::optional<VaultObject> item = std::exchange(m_exportTarget, std::nullopt);
    emit changed();
    if (!item || !m_panels.chooseExportLocation || !m_services.files)
        return;
    // The chooser may answer after this controller is gone; the QPointer is then null and the
    // callback does nothing.
    const QPointer<FilesViewController> self(this);
    m_panels.chooseExportLocation(displayName(*item), [self, item = *item](const QString& location) {
        // The backup check is made when the location comes back, not when the warning was
        // confirmed.
        if (!self || location.isEmpty() || !self->m_services.files || self->refuseWhileBackupRuns())
            return;
        self->runInBackground(self->m_services.files->exportFileAsync(item, location));
    });
}

void FilesViewController::cancelExport()
{
    m_exportTarget.reset();
    emit changed();
}

} // namespace Quillbox
