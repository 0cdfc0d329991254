#pragma once

#include "../screens/MainWindowController.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

class QButtonGroup;
class QDialog;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QTreeWidget;
class QVBoxLayout;

namespace Quillbox {

class AppState;
class ElidedLabel;
class Preferences;
class SidebarView;
class StorageView;
struct ShellServices;

// Renders a MainWindowController: sidebar with its footer, toolbar, the content column
// of the selected section and the detail column. Dialogs, sheets, panels and menus are
// children of this screen and open without blocking (never a modal loop of their own),
// so the window keeps painting, tests can answer them, and a lock can close them and
// delete the screen at any moment.
class MainWindowView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindowView)

public:
    MainWindowView(AppState& state, Preferences& preferences, ShellServices& services, QWidget* parent = nullptr);
    ~MainWindowView() override;

    [[nodiscard]] MainWindowController& controller() { return *m_controller; }
    // The context menu of an item, as a right click shows it.
    [[nodiscard]] QMenu* contextMenuFor(const VaultObject& item, QWidget* parent);

protected:
    // Return and Delete in the list and the grid, Escape in the search field.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildToolbar();
    QWidget* buildFilesView();
    QWidget* buildPlaceholder(const QString& name, const QString& icon, const QString& title, const QString& message);
    QWidget* buildHiddenAppsView();
    // The hidden-apps screen's alerts and panels, opened from this screen so a lock
    // closes them with it.
    void connectHiddenAppsScreen(QWidget* page);
    void syncHiddenAppsSelection();
    void renderHiddenAppDetail();
    void render();
    void renderItems();
    void renderBreadcrumb();
    void renderDetail();
    void syncDialogs();
    void installShortcuts();
    void showContextMenu(const QPoint& globalPosition, const QUuid& id);
    [[nodiscard]] std::optional<VaultObject> itemWithID(const QUuid& id) const;
    QMessageBox* openMessageBox(const QString& name, const QString& text, const QString& informative);
    QDialog* openNamePrompt(const QString& name, const NamePromptSheet& sheet, const QString& text,
                            std::function<void(const QString&)> onText, std::function<void()> onSubmit,
                            std::function<void()> onCancel);

    ShellServices& m_services;
    MainWindowController* m_controller = nullptr;
    bool m_rendering = false;
    // The Hidden Apps section showed at the last render (its screen reloads on each showing).
    bool m_hiddenAppsShown = false;
    QStringList m_renderedItems;

    SidebarView* m_sidebar = nullptr;
    QToolButton* m_toolbarFace = nullptr;
    QToolButton* m_newFolder = nullptr;
    QToolButton* m_import = nullptr;
    QStackedWidget* m_content = nullptr;
    QWidget* m_filesView = nullptr;
    QWidget* m_hiddenAppsView = nullptr;
    QWidget* m_projectsView = nullptr;
    QWidget* m_tagsView = nullptr;
    StorageView* m_storageView = nullptr;

    ElidedLabel* m_title = nullptr;
    QLabel* m_trashedNotice = nullptr;
    QLabel* m_count = nullptr;
    QLineEdit* m_search = nullptr;
    QPushButton* m_emptyTrash = nullptr;
    QButtonGroup* m_viewPicker = nullptr;
    QWidget* m_breadcrumbBar = nullptr;
    QHBoxLayout* m_breadcrumbLayout = nullptr;
    QProgressBar* m_importProgress = nullptr;
    QProgressBar* m_workProgress = nullptr;
    QStackedWidget* m_itemsStack = nullptr;
    QTreeWidget* m_list = nullptr;
    QListWidget* m_grid = nullptr;
    QWidget* m_emptyState = nullptr;
    QLabel* m_emptyIcon = nullptr;
    QLabel* m_emptyText = nullptr;

    QWidget* m_detail = nullptr;
    QVBoxLayout* m_detailLayout = nullptr;

    QPointer<QMessageBox> m_errorAlert;
    QPointer<QMessageBox> m_deleteDialog;
    QPointer<QMessageBox> m_emptyTrashDialog;
    QPointer<QMessageBox> m_exportWarning;
    QPointer<QDialog> m_newFolderSheet;
    QPointer<QDialog> m_renameSheet;
    QPointer<QWidget> m_faceEnrollmentSheet;
    QPointer<QMessageBox> m_hiddenAppsAlert;
};

} // namespace Quillbox
