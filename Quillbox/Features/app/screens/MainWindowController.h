#pragma once

#include "DetailController.h"
#include "FilesViewController.h"
#include "HiddenAppsPageController.h"
#include "MainWindowShared.h"
#include "ShellServices.h"
#include "SidebarController.h"
#include "StorageController.h"
#include "VaultChangeWatcher.h"

#include "Quillbox/Core/store/VaultObject.h"

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>
#include <utility>

namespace Quillbox {

class AppState;
class Preferences;

// The unlocked window, composed of its parts: the sidebar, the files view, the detail
// column, the storage page and the hidden-apps page, each a controller of its own. This
// one loads what a section shows when the sidebar selects it, follows changes another
// process makes to the vault, and holds the window's one error alert, which every part
// raises.
class MainWindowController final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindowController)

public:
    // ---- Fixed texts
    static inline const QString& defaultErrorTitle = MainWindowTexts::defaultErrorTitle;
    static inline const QString& cancelTitle = MainWindowTexts::cancelTitle;
    static inline const QString& okTitle = MainWindowTexts::okTitle;

    using Panels = MainWindowPanels;

    MainWindowController(AppState& state, Preferences& preferences, ShellServices& services, QObject* parent = nullptr);
    ~MainWindowController() override;

    // The platform panels every part opens; the view sets them, tests replace them.
    Panels panels;

    // ---- The window's parts
    [[nodiscard]] SidebarController& sidebar() { return *m_sidebar; }
    [[nodiscard]] FilesViewController& files() { return *m_files; }
    [[nodiscard]] DetailController& detail() { return *m_detail; }
    [[nodiscard]] StorageController& storage() { return *m_storage; }
    [[nodiscard]] HiddenAppsPageController& hiddenApps() { return *m_hiddenApps; }

    // ---- The error alert
    [[nodiscard]] const QString& errorTitle() const { return m_errorTitle; }
    [[nodiscard]] const QString& errorMessage() const { return m_errorMessage; }
    [[nodiscard]] bool showError() const { return m_showError; }
    void dismissError();

    // The window content appeared: load the section, then the hand-overs.
    void appear();

    // ---- Opened copies
    static inline const QString keptCopyTitle = QStringLiteral("Unsaved Changes Were Kept");
    static inline const QString importKeptCopyTitle = QStringLiteral("Import");
    static inline const QString postponeKeptCopyTitle = QStringLiteral("Not Now");
    static constexpr int kNoticeMilliseconds = 4000;
    // "Saved changes to NAME": a short notice, no alert.
    [[nodiscard]] static QString savedNoticeText(const QString& name) { return QStringLiteral("Saved changes to ") + name; }
    [[nodiscard]] static QString saveFailedNoticeText(const QString& name, const QString& why)
    {
        return QStringLiteral("Could not save changes to %1: %2").arg(name, why);
    }
    [[nodiscard]] static QString keptCopyMessage(const QString& name, const QString& path)
    {
        return QStringLiteral("The changes to \u201c%1\u201d could not be saved into the vault when it was locked. The copy is "
                              "kept, unencrypted, at %2. Import it into the vault now?")
            .arg(name, path);
    }
    // The notice line under the window (empty: none).
    [[nodiscard]] const QString& notice() const { return m_notice; }
    // A copy kept after a failed save, offered for import (the first of them).
    [[nodiscard]] const std::optional<QString>& keptCopy() const { return m_keptCopy; }
    // Imports the offered copy (an alert on failure), then offers the next one.
    void importKeptCopy();
    // Leaves the copies where they are until the next unlock.
    void postponeKeptCopies();

    // Another process changed the vault: the listing and the detail column follow (the
    // watcher calls this, and the hidden-apps page for its list; it starts when the
    // window appears).
    [[nodiscard]] VaultChangeWatcher& changeWatcher() { return *m_changeWatcher; }
    void followDatabaseChange();

    // ---- The parts, for callers that address the whole window
    [[nodiscard]] static QKeySequence lockShortcut() { return SidebarController::lockShortcut(); }
    static inline const QString& backupRunningMessage = FilesViewController::backupRunningMessage;
    static inline const QString& importErrorsTitle = FilesViewController::importErrorsTitle;
    static inline const QString& importWarningsTitle = FilesViewController::importWarningsTitle;
    static inline const QString& importStoppedTitle = FilesViewController::importStoppedTitle;
    static inline const QString& importStoppedText = FilesViewController::importStoppedText;
    static inline const QString& notAttemptedHeading = FilesViewController::notAttemptedHeading;
    [[nodiscard]] static std::optional<std::pair<QString, QString>> importReportAlert(const ImportReport& report)
    {
        return FilesViewController::importReportAlert(report);
    }

    [[nodiscard]] SidebarSection selectedSection() const { return m_sidebar->selectedSection(); }
    [[nodiscard]] bool showFaceEnrollment() const { return m_sidebar->showFaceEnrollment(); }
    void selectSection(SidebarSection section) { m_sidebar->selectSection(section); }
    void openSettings() { m_sidebar->openSettings(); }
    // The face model or enrollment may have changed elsewhere (the window was activated):
    // the face buttons read them again.
    void recheckFace() { m_sidebar->recheckFace(); }

    [[nodiscard]] std::optional<QUuid> selectedHiddenAppID() const { return m_hiddenApps->selectedHiddenAppID(); }
    void selectHiddenApp(std::optional<QUuid> id) { m_hiddenApps->selectHiddenApp(id); }

    [[nodiscard]] std::optional<QUuid> selectedItemID() const { return m_files->selectedItemID(); }
    [[nodiscard]] const QString& searchText() const { return m_files->searchText(); }
    [[nodiscard]] bool showNewFolderSheet() const { return m_files->showNewFolderSheet(); }
    [[nodiscard]] const QString& newFolderName() const { return m_files->newFolderName(); }
    [[nodiscard]] const std::optional<VaultObject>& renameTarget() const { return m_files->renameTarget(); }
    [[nodiscard]] const std::optional<VaultObject>& pendingDelete() const { return m_files->pendingDelete(); }
    [[nodiscard]] bool showExportWarning() const { return m_files->showExportWarning(); }
    [[nodiscard]] bool isWorking() const { return m_files->isWorking(); }
    [[nodiscard]] QString emptyStateText() const { return m_files->emptyStateText(); }
    [[nodiscard]] QString emptyStateIcon() const { return m_files->emptyStateIcon(); }
    [[nodiscard]] bool isInTrashedFolder() const { return m_files->isInTrashedFolder(); }
    [[nodiscard]] bool canCreateFolder() const { return m_files->canCreateFolder(); }
    [[nodiscard]] bool canImport() const { return m_files->canImport(); }
    [[nodiscard]] QList<ItemActionEntry> contextActions(const VaultObject& item) const
    {
        return m_files->contextActions(item);
    }
    void selectItem(std::optional<QUuid> id) { m_files->selectItem(id); }
    void setViewMode(ViewMode mode) { m_files->setViewMode(mode); }
    void setSearchText(const QString& text) { m_files->setSearchText(text); }
    void openItem(const VaultObject& item) { m_files->openItem(item); }
    void goToRoot() { m_files->goToRoot(); }
    void goUp() { m_files->goUp(); }
    void beginNewFolder() { m_files->beginNewFolder(); }
    void beginExport(const VaultObject& item) { m_files->beginExport(item); }
    void confirmExport() { m_files->confirmExport(); }
    void startImport() { m_files->startImport(); }

signals:
    void changed();

private:
    void onSectionSelected(SidebarSection section);
    void loadSection();
    void showErrorAlert(const QString& title, const QString& message);
    void onOpenFailed(const QString& name, const Error& error);
    void showNotice(const QString& text);
    void offerKeptCopy();

    AppState& m_state;
    ShellServices& m_services;

    QString m_errorTitle = defaultErrorTitle;
    QString m_errorMessage;
    bool m_showError = false;
    QString m_notice;
    quint64 m_noticeGeneration = 0;
    std::optional<QString> m_keptCopy;
    SidebarController* m_sidebar = nullptr;
    FilesViewController* m_files = nullptr;
    DetailController* m_detail = nullptr;
    StorageController* m_storage = nullptr;
    HiddenAppsPageController* m_hiddenApps = nullptr;
    VaultChangeWatcher* m_changeWatcher = nullptr;
};

} // namespace Quillbox
