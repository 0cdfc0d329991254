#pragma once

#include "../screens/MainWindowController.h"

#include <QPointer>
#include <QWidget>

class QDialog;
class QMenu;
class QMessageBox;
class QStackedWidget;
class QToolButton;

class QLabel;

namespace Quillbox {

class AppState;
class DetailView;
class FilesView;
class HiddenAppsPageView;
class Preferences;
class SidebarView;
class StorageView;
struct ShellServices;

// Renders a MainWindowController: the toolbar over the sidebar, the content column of the
// selected section (the files view, the hidden-apps page, the storage page or a
// placeholder) and the detail column, each part a view over its own controller, all
// rendered in one pass on each change. Dialogs, sheets, panels and menus are children of
// this screen and open without blocking (never a modal loop of their own), so the window
// keeps painting, tests can answer them, and a lock can close them and delete the screen
// at any moment.
class MainWindowView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindowView)

public:
    MainWindowView(AppState& state, Preferences& preferences, ShellServices& services, QWidget* parent = nullptr);
    ~MainWindowView() override;

    [[nodiscard]] MainWindowController& controller() { return *m_controller; }
    // The context menu of an item, as a right click shows it.
    [[nodiscard]] QMenu* contextMenuFor(const VaultObject& item, QWidget* parent);

private:
    QWidget* buildToolbar();
    QWidget* buildPlaceholder(const QString& name, const QString& icon, const QString& title, const QString& message);
    void render();
    void renderDetail();
    void syncDialogs();
    void installShortcuts();

    ShellServices& m_services;
    MainWindowController* m_controller = nullptr;
    bool m_rendering = false;

    SidebarView* m_sidebar = nullptr;
    QToolButton* m_toolbarFace = nullptr;
    QToolButton* m_newFolder = nullptr;
    QToolButton* m_import = nullptr;
    QStackedWidget* m_content = nullptr;
    FilesView* m_filesView = nullptr;
    HiddenAppsPageView* m_hiddenAppsView = nullptr;
    QWidget* m_projectsView = nullptr;
    QWidget* m_tagsView = nullptr;
    StorageView* m_storageView = nullptr;

    DetailView* m_detailView = nullptr;
    QLabel* m_notice = nullptr;

    QPointer<QMessageBox> m_errorAlert;
    QPointer<QMessageBox> m_deleteDialog;
    QPointer<QMessageBox> m_emptyTrashDialog;
    QPointer<QMessageBox> m_exportWarning;
    QPointer<QMessageBox> m_keptCopyDialog;
    QPointer<QDialog> m_moveChooser;
    QPointer<QMessageBox> m_dropConfirm;
    QPointer<QDialog> m_newFolderSheet;
    QPointer<QDialog> m_renameSheet;
    QPointer<QWidget> m_faceEnrollmentSheet;
};

} // namespace Quillbox
