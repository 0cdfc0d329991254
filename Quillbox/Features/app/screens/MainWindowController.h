#pragma once

#include "ShellServices.h"
#include "Quillbox/Core/common/PlatformWords.h"
#include "VaultChangeWatcher.h"

#include "Quillbox/Core/store/FileManagerService.h"
#include "Quillbox/Core/store/VaultObject.h"

#include <QFuture>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>
#include <utility>

namespace Quillbox {

class AppState;
class Preferences;

enum class SidebarSection {
    allFiles,
    recent,
    favorites,
    hiddenApps,
    projects,
    tags,
    trash,
    storage,
};

// All sections in sidebar order.
[[nodiscard]] const QList<SidebarSection>& allSidebarSections();
[[nodiscard]] QString sectionTitle(SidebarSection section);
[[nodiscard]] QString sectionIcon(SidebarSection section);
// The four sections that show vault items.
[[nodiscard]] bool isFilesSection(SidebarSection section);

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
};

struct ItemActionEntry {
    ItemAction action;
    QString title;
    bool destructive = false;
    bool dividerBefore = false;
};

struct DetailField {
    QString label;
    QString value;
};

// The small modal for New Folder and Rename.
struct NamePromptSheet {
    QString title;
    QString placeholder;
    QString actionTitle;

    // The action and Return act only when the trimmed text is not empty.
    [[nodiscard]] static bool canSubmit(const QString& text) { return !text.trimmed().isEmpty(); }
};

// The unlocked window: sidebar, content column (files view or another section's screen)
// and detail column. Drives the file service for every item operation and consumes the
// two hand-overs of the application state (face setup, hidden-app launch).
class MainWindowController final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindowController)

public:
    // ---- Fixed texts
    static inline const QString sidebarTitle = QStringLiteral("QELT Vault");
    static inline const QString defaultErrorTitle = QStringLiteral("Error");
    static inline const QString backupRunningMessage =
        QStringLiteral("A backup or restore is running. Try again when it has finished.");
    static inline const QString searchPlaceholder = QStringLiteral("Search");
    static inline const QString emptyTrashTitle = QStringLiteral("Empty Trash");
    static inline const QString importingText = QStringLiteral("Importing\u2026");
    static inline const QString noMatchText = QStringLiteral("No matching items");
    static inline const QString hiddenAppNotFoundTitle = QStringLiteral("Hidden App Not Found");
    static inline const QString hiddenAppNotFoundMessage =
        QStringLiteral("This app is no longer hidden in QELT Vault. It may have been restored or deleted.");
    static inline const QString couldNotOpenAppTitle = QStringLiteral("Couldn't Open App");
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
    static inline const QString cancelTitle = QStringLiteral("Cancel");
    static inline const QString deleteConfirmTitle = QStringLiteral("Delete Permanently?");
    static inline const QString deleteConfirmMessage = QStringLiteral("This removes the encrypted data and cannot be undone.");
    static inline const QString deleteButtonTitle = QStringLiteral("Delete");
    static inline const QString emptyTrashConfirmTitle = QStringLiteral("Empty Trash?");
    static inline const QString emptyTrashConfirmMessage = QStringLiteral("All items in the trash will be permanently deleted.");
    static inline const QString okTitle = QStringLiteral("OK");
    static inline const QString noSelectionText = QStringLiteral("Select an item to see details");
    static inline const QString openedFilesNote =
        QStringLiteral("Opened files are decrypted into a hidden temporary folder and erased when QELT Vault locks or quits.");
    static inline const QString storageTitle = QStringLiteral("Storage Usage");
    // The key of "Lock Vault", and the tooltip of the Lock buttons naming it as this
    // platform writes it ("Lock Vault (Ctrl+L)").
    [[nodiscard]] static QKeySequence lockShortcut() { return QKeySequence(Qt::CTRL | Qt::Key_L); }
    [[nodiscard]] static QString lockToolTip();
    static inline const NamePromptSheet newFolderSheet { QStringLiteral("New Folder"), QStringLiteral("Folder name"),
                                                        QStringLiteral("Create") };
    static inline const NamePromptSheet renameSheet { QStringLiteral("Rename"), QStringLiteral("New name"),
                                                     QStringLiteral("Rename") };

    // The platform panels, replaceable so tests never wait on a modal loop. Both open
    // without blocking and call back at most once, only with a choice; a panel closed by a
    // lock or cancelled never calls back.
    struct Panels {
        // The open panel of an import.
        std::function<void(std::function<void(const QStringList& paths)> chosen)> pickImportFiles;
        // The save panel of an export, proposing `suggestedName`.
        std::function<void(const QString& suggestedName, std::function<void(const QString& path)> chosen)>
            chooseExportLocation;
        std::function<void()> openSettings;
    };

    MainWindowController(AppState& state, Preferences& preferences, ShellServices& services, QObject* parent = nullptr);

    // An import, export or open runs somewhere in the program (any thread may ask).
    [[nodiscard]] static bool fileWorkRunning();
    ~MainWindowController() override;

    Panels panels;

    // ---- Screen state
    [[nodiscard]] SidebarSection selectedSection() const { return m_selectedSection; }
    [[nodiscard]] std::optional<QUuid> selectedItemID() const { return m_selectedItemID; }
    [[nodiscard]] std::optional<QUuid> selectedHiddenAppID() const { return m_selectedHiddenAppID; }
    [[nodiscard]] ViewMode viewMode() const { return m_viewMode; }
    [[nodiscard]] const QString& searchText() const { return m_searchText; }
    [[nodiscard]] bool showNewFolderSheet() const { return m_showNewFolderSheet; }
    [[nodiscard]] const QString& newFolderName() const { return m_newFolderName; }
    [[nodiscard]] bool showFaceEnrollment() const { return m_showFaceEnrollment; }
    [[nodiscard]] const std::optional<VaultObject>& renameTarget() const { return m_renameTarget; }
    [[nodiscard]] const QString& renameName() const { return m_renameName; }
    [[nodiscard]] bool showDeleteConfirm() const { return m_showDeleteConfirm; }
    [[nodiscard]] const std::optional<VaultObject>& pendingDelete() const { return m_pendingDelete; }
    [[nodiscard]] bool showEmptyTrashConfirm() const { return m_showEmptyTrashConfirm; }
    [[nodiscard]] bool showExportWarning() const { return m_exportTarget.has_value(); }
    [[nodiscard]] const QString& errorTitle() const { return m_errorTitle; }
    [[nodiscard]] const QString& errorMessage() const { return m_errorMessage; }
    [[nodiscard]] bool showError() const { return m_showError; }
    [[nodiscard]] const VaultStorageStats& storageStats() const { return m_storageStats; }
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
    [[nodiscard]] bool canImport() const;
    [[nodiscard]] bool canEmptyTrash() const;
    [[nodiscard]] bool isImporting() const;
    [[nodiscard]] double importProgress() const;
    [[nodiscard]] std::optional<VaultObject> selectedItem() const;
    [[nodiscard]] QList<ItemActionEntry> contextActions(const VaultObject& item) const;
    [[nodiscard]] QList<ItemActionEntry> detailActions(const VaultObject& item) const;
    [[nodiscard]] QList<DetailField> detailFields(const VaultObject& item) const;
    [[nodiscard]] static QString kindText(const VaultObject& item);
    [[nodiscard]] static QString itemIcon(const VaultObject& item);
    [[nodiscard]] static QString formattedDate(const QDateTime& date);
    [[nodiscard]] QString vaultLocationLine() const;
    // Title and message of the alert for an import report; absent when all went well.
    [[nodiscard]] static std::optional<std::pair<QString, QString>> importReportAlert(const ImportReport& report);

    // Face card and toolbar button.
    [[nodiscard]] bool isFaceModelAvailable() const;
    [[nodiscard]] bool isFaceEnrolled() const;
    [[nodiscard]] QString faceCardTitle() const;
    [[nodiscard]] QString faceCardSubtitle() const;
    [[nodiscard]] QString faceCardIcon() const;
    [[nodiscard]] QString faceToolTip() const;
    [[nodiscard]] QString faceToolbarTitle() const;

    // ---- Input
    // The window content appeared: load the section, then the hand-overs.
    void appear();
    void selectSection(SidebarSection section);
    void selectItem(std::optional<QUuid> id);
    void selectHiddenApp(std::optional<QUuid> id);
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
    void dismissError();
    void startImport();
    void openFaceEnrollment();
    void closeFaceEnrollment();
    void refreshStorage();
    void showVaultInFileViewer();
    void openSettings();
    void lock();

    // The two hand-overs of the application state.
    void runFaceSetupHandOver();
    void runHiddenAppHandOver();

    // Another process changed the vault: the listing, the detail column and the hidden
    // apps follow (the watcher calls these; it starts when the window appears).
    [[nodiscard]] VaultChangeWatcher& changeWatcher() { return *m_changeWatcher; }
    void followDatabaseChange();
    void followHiddenAppsChange();
    // The face model or enrollment may have changed elsewhere (the window was activated):
    // the face buttons read them again.
    void recheckFace();

signals:
    void changed();

private:
    void loadSection();
    void showErrorAlert(const QString& title, const QString& message);
    // The error wrapper: a failure ends in the "Error" alert.
    void perform(const Status& result);
    void runInBackground(QFuture<Status> future);
    // True (and says so) while a backup or restore runs.
    bool refuseWhileBackupRuns();
    void onServiceError();
    void showPendingImportReport();
    void onOpenFailed(const QString& name, const Error& error);

    AppState& m_state;
    Preferences& m_preferences;
    ShellServices& m_services;

    SidebarSection m_selectedSection = SidebarSection::allFiles;
    std::optional<QUuid> m_selectedItemID;
    std::optional<QUuid> m_selectedHiddenAppID;
    ViewMode m_viewMode = ViewMode::list;
    QString m_searchText;
    bool m_showNewFolderSheet = false;
    QString m_newFolderName;
    // The folder the New Folder sheet was opened in (absent: the root).
    std::optional<QUuid> m_newFolderParent;
    bool m_showFaceEnrollment = false;
    std::optional<VaultObject> m_renameTarget;
    QString m_renameName;
    bool m_showDeleteConfirm = false;
    std::optional<VaultObject> m_pendingDelete;
    bool m_showEmptyTrashConfirm = false;
    std::optional<VaultObject> m_exportTarget;
    QString m_errorTitle = defaultErrorTitle;
    QString m_errorMessage;
    bool m_showError = false;
    VaultStorageStats m_storageStats;
    int m_runningOperations = 0;
    VaultChangeWatcher* m_changeWatcher = nullptr;
};

} // namespace Quillbox
