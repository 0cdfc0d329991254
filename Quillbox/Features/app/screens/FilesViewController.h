#pragma once

#include "MainWindowShared.h"
#include "ShellServices.h"
#include "SidebarController.h"

#include "Quillbox/Core/common/PlatformWords.h"
#include "Quillbox/Core/store/FileManagerService.h"
#include "Quillbox/Core/store/VaultObject.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>
#include <utility>
#include <vector>

namespace Quillbox {

class AppState;
class Preferences;

enum class ViewMode {
    list,
    grid,
};

// What an item's context menu and detail column offer.
enum class ItemAction {
    open,
    openFolder,
    exportCopy,
    rename,
    toggleFavorite,
    moveToTrash,
    restore,
    deletePermanently,
    moveTo,
};

struct ItemActionEntry {
    ItemAction action;
    QString title;
    bool destructive = false;
    bool dividerBefore = false;
};

// A folder the "Move to…" chooser offers; absent `id` is the top of the vault.
struct MoveDestination {
    std::optional<QUuid> id;
    QString title; // "All Files", or the folder's path of names
};

// The small modal for New Folder and Rename.
struct NamePromptSheet {
    QString title;
    QString placeholder;
    QString actionTitle;

    // The action and Return act only when the trimmed text is not empty.
    [[nodiscard]] static bool canSubmit(const QString& text) { return !text.trimmed().isEmpty(); }
};

// The files view of All Files, Recent, Favorites and the Trash: the listing with its
// search, view mode, breadcrumb and selection, every item operation (open, export,
// rename, favorites, trash, delete), the sheets and confirmations they ask for, and the
// import into the folder shown.
class FilesViewController final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FilesViewController)

public:
    // ---- Fixed texts
    static inline const QString backupRunningMessage =
        QStringLiteral("A backup or restore is running. Try again when it has finished.");
    static inline const QString searchPlaceholder = QStringLiteral("Search");
    static inline const QString emptyTrashTitle = QStringLiteral("Empty Trash");
    static inline const QString importingText = QStringLiteral("Importing\u2026");
    static inline const QString noMatchText = QStringLiteral("No matching items");
    static inline const QString importErrorsTitle = QStringLiteral("Import completed with errors");
    static inline const QString importWarningsTitle = QStringLiteral("Import completed with warnings");
    static inline const QString importStoppedTitle = QStringLiteral("Import stopped when the vault locked");
    static inline const QString importStoppedText =
        QStringLiteral("The vault was locked before the import finished. Files that were not imported are still in "
                       "their original place.");
    static inline const QString notImportedHeading = QStringLiteral("Not imported:");
    static inline const QString notAttemptedHeading = QStringLiteral("Not attempted:");
    static inline const QString warningsHeading = QStringLiteral("Imported with warnings:");
    static inline const QString importPanelMessage =
        QStringLiteral("Files are encrypted and moved into the vault. Originals are securely removed.");
    static inline const QString importPanelButton = QStringLiteral("Import");
    static inline const QString trashedFolderNotice =
        QStringLiteral("This folder is in the Trash and cannot be changed. Restore it to work with it again.");
    static inline const QString exportWarningMessage = QStringLiteral("Export Unencrypted Copy?");
    static inline const QString exportWarningInformative =
        platformText(QStringLiteral("This saves a decrypted copy outside QELT Vault. It will be visible in Finder and is no longer "
                       "protected by your vault."));
    static inline const QString exportButtonTitle = QStringLiteral("Export");
    static inline const QString deleteConfirmTitle = QStringLiteral("Delete Permanently?");
    static inline const QString deleteConfirmMessage = QStringLiteral("This removes the encrypted data and cannot be undone.");
    static inline const QString deleteButtonTitle = QStringLiteral("Delete");
    static inline const QString emptyTrashConfirmTitle = QStringLiteral("Empty Trash?");
    static inline const QString emptyTrashConfirmMessage = QStringLiteral("All items in the trash will be permanently deleted.");
    static inline const NamePromptSheet newFolderSheet { QStringLiteral("New Folder"), QStringLiteral("Folder name"),
                                                        QStringLiteral("Create") };
    static inline const NamePromptSheet renameSheet { QStringLiteral("Rename"), QStringLiteral("New name"),
                                                     QStringLiteral("Rename") };

    FilesViewController(AppState& state, Preferences& preferences, ShellServices& services, MainWindowPanels& panels,
                        SidebarController& sidebar, QObject* parent = nullptr);

    // An import, export or open runs somewhere in the program (any thread may ask).
    [[nodiscard]] static bool fileWorkRunning();

    // ---- State
    [[nodiscard]] SidebarSection selectedSection() const { return m_sidebar.selectedSection(); }
    [[nodiscard]] std::optional<QUuid> selectedItemID() const { return m_selectedItemID; }
    [[nodiscard]] ViewMode viewMode() const { return m_viewMode; }
    [[nodiscard]] const QString& searchText() const { return m_searchText; }
    [[nodiscard]] bool showNewFolderSheet() const { return m_showNewFolderSheet; }
    [[nodiscard]] const QString& newFolderName() const { return m_newFolderName; }
    [[nodiscard]] const std::optional<VaultObject>& renameTarget() const { return m_renameTarget; }
    [[nodiscard]] const QString& renameName() const { return m_renameName; }
    [[nodiscard]] bool showDeleteConfirm() const { return m_showDeleteConfirm; }
    [[nodiscard]] const std::optional<VaultObject>& pendingDelete() const { return m_pendingDelete; }
    [[nodiscard]] bool showEmptyTrashConfirm() const { return m_showEmptyTrashConfirm; }
    [[nodiscard]] bool showExportWarning() const { return m_exportTarget.has_value(); }
    // Opening or exporting runs in the background.
    [[nodiscard]] bool isWorking() const { return m_runningOperations > 0; }

    // ---- Derived
    [[nodiscard]] QList<VaultObject> items() const;
    [[nodiscard]] QList<VaultObject> breadcrumb() const;
    [[nodiscard]] QList<VaultObject> shownItems() const;
    [[nodiscard]] QString displayName(const VaultObject& item) const;
    [[nodiscard]] QString windowTitle() const;
    [[nodiscard]] QString itemCountText() const;
    [[nodiscard]] QString emptyStateText() const;
    [[nodiscard]] QString emptyStateIcon() const;
    [[nodiscard]] bool showsBreadcrumbBar() const;
    // "All Files", or "Trash" inside a trashed folder.
    [[nodiscard]] QString breadcrumbRootTitle() const;
    // All Files showing a folder that is in the Trash, or lies inside one: read-only.
    [[nodiscard]] bool isInTrashedFolder() const;
    [[nodiscard]] bool canCreateFolder() const;
    // Opened files are decrypted into memory rather than onto the disk.
    [[nodiscard]] bool copiesInMemory() const { return m_services.files && m_services.files->copiesInMemory(); }
    [[nodiscard]] bool canImport() const;
    [[nodiscard]] bool canEmptyTrash() const;
    [[nodiscard]] bool isImporting() const;
    [[nodiscard]] double importProgress() const;
    [[nodiscard]] std::optional<VaultObject> selectedItem() const;
    [[nodiscard]] QList<ItemActionEntry> contextActions(const VaultObject& item) const;
    [[nodiscard]] static QString itemIcon(const VaultObject& item);
    [[nodiscard]] static QString formattedDate(const QDateTime& date);
    // Title and message of the alert for an import report; absent when all went well.
    [[nodiscard]] static std::optional<std::pair<QString, QString>> importReportAlert(const ImportReport& report);

    // ---- Loading (the window announces the change once it has loaded all it shows)
    // The listing of the selected section, from its top.
    void loadListing();
    // A new section starts with no selection and no search.
    void clearSelectionAndSearch();
    // Another process changed the vault: the listing is read again; a folder deleted
    // meanwhile gives way to the top of the vault, a selection to nothing.
    void followDatabaseChange();

    // ---- Input
    void selectItem(std::optional<QUuid> id);
    void setViewMode(ViewMode mode);
    void setSearchText(const QString& text);
    void openItem(const VaultObject& item);
    // The root of the breadcrumb: All Files, or the Trash inside a trashed folder.
    void goToRoot();
    void goToBreadcrumb(int index);
    void goUp();
    void trigger(ItemAction action, const VaultObject& item);

    // ---- Keys
    // Return: opens the selected item.
    void openSelected();
    // Delete: the selected item to the Trash; in the Trash, "Delete Permanently?" first.
    void deleteSelected();
    // Escape: clears the search; false when there was nothing to clear.
    bool clearSearch();

    // ---- Sheets and confirmations (FilesViewSheets.cpp)
    void beginNewFolder();
    void setNewFolderName(const QString& text);
    void submitNewFolder();
    void cancelNewFolder();
    void beginRename(const VaultObject& item);
    void setRenameName(const QString& text);
    void submitRename();
    void cancelRename();
    void requestDelete(const VaultObject& item);
    void confirmDelete();
    void cancelDelete();
    void requestEmptyTrash();
    void confirmEmptyTrash();
    void cancelEmptyTrash();
    void beginExport(const VaultObject& item);
    void confirmExport();
    void cancelExport();
    void startImport();
    // The report of an import that ended while no window showed (a lock during the batch).
    void showPendingImportReport();

    // ---- Moving, dropping and searching every folder (FilesViewDesktop.cpp)
    static inline const QString moveToTitle = QStringLiteral("Move to\u2026");
    static inline const QString moveButtonTitle = QStringLiteral("Move");
    static inline const QString dropConfirmTitle = QStringLiteral("Import Dropped Items?");
    static inline const QString dropConfirmMessage =
        QStringLiteral("The dropped files and folders are encrypted and moved into the vault. The originals are "
                       "securely removed.");
    static inline const QString searchAllFoldersTitle = QStringLiteral("All Folders");
    // The item the "Move to…" chooser is open for.
    [[nodiscard]] const std::optional<VaultObject>& moveTarget() const { return m_moveTarget; }
    // "All Files" and every folder outside the Trash, except the item and what lies below it.
    [[nodiscard]] QList<MoveDestination> moveDestinations() const;
    void beginMove(const VaultObject& item);
    void submitMove(const std::optional<QUuid>& folder);
    void cancelMove();
    // An item dragged onto a folder row or a breadcrumb element (absent: the top).
    [[nodiscard]] bool canMoveItems() const;
    void moveItemInto(const QUuid& itemID, const std::optional<QUuid>& folder);
    // Files and folders dropped from outside: into `folder` (a folder row) or the folder
    // shown, after the confirmation.
    [[nodiscard]] bool canDropFiles() const { return canImport(); }
    void dropFiles(const QStringList& paths, const std::optional<QUuid>& folder);
    [[nodiscard]] bool showDropConfirm() const { return !m_pendingDrop.isEmpty(); }
    [[nodiscard]] const QStringList& pendingDrop() const { return m_pendingDrop; }
    void confirmDrop();
    void cancelDrop();
    // The icon theme name of a file's type, from the MIME database by its name.
    [[nodiscard]] static QString typeIconName(const QString& fileName);
    [[nodiscard]] QString iconNameFor(const VaultObject& item) const;
    // The "All Folders" toggle beside the search field: the search then covers every name in
    // the vault, and each hit shows its folder path.
    [[nodiscard]] bool searchesAllFolders() const { return m_searchAllFolders; }
    void setSearchAllFolders(bool on);
    [[nodiscard]] bool showsFolderHits() const;
    [[nodiscard]] bool isSearching() const { return m_searchRunning > 0; }
    [[nodiscard]] QString folderPathOf(const QUuid& id) const;
    // A file dragged out of the window: its decrypted copy is written into `folder` (ours,
    // outside the vault) only now that a drop asks for it. The copy's path, or absent after
    // an alert.
    [[nodiscard]] std::optional<QString> exportDraggedCopy(const VaultObject& item, const QString& folder);
    // A hit chosen: its folder opens with the item selected.
    void revealItem(const VaultObject& item);
    // Double click or Return: a hit is revealed, anything else opened.
    void activateItem(const VaultObject& item);

signals:
    void changed();
    // An alert for the window to show.
    void alertRaised(const QString& title, const QString& message);

private:
    void showErrorAlert(const QString& title, const QString& message);
    // The error wrapper: a failure ends in the "Error" alert.
    void perform(const Status& result);
    void runInBackground(QFuture<Status> future);
    // True (and says so) while a backup or restore runs.
    bool refuseWhileBackupRuns();
    void onServiceError();

    AppState& m_state;
    ShellServices& m_services;
    MainWindowPanels& m_panels;
    SidebarController& m_sidebar;

    std::optional<QUuid> m_selectedItemID;
    ViewMode m_viewMode = ViewMode::list;
    QString m_searchText;
    bool m_showNewFolderSheet = false;
    QString m_newFolderName;
    // The folder the New Folder sheet was opened in (absent: the root).
    std::optional<QUuid> m_newFolderParent;
    std::optional<VaultObject> m_renameTarget;
    QString m_renameName;
    bool m_showDeleteConfirm = false;
    std::optional<VaultObject> m_pendingDelete;
    bool m_showEmptyTrashConfirm = false;
    std::optional<VaultObject> m_exportTarget;
    int m_runningOperations = 0;

    void runImport(const QStringList& paths, const std::optional<QUuid>& parentID, bool withFolders);
    void refreshFolderHits();
    std::optional<VaultObject> m_moveTarget;
    QStringList m_pendingDrop;
    std::optional<QUuid> m_dropFolder;
    bool m_searchAllFolders = false;
    std::vector<PlacedItem> m_folderHits;
    quint64 m_searchGeneration = 0;
    int m_searchRunning = 0;
};

} // namespace Quillbox
