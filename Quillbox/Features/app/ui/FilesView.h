#pragma once

#include "../screens/FilesViewController.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <memory>

class QButtonGroup;
class QDropEvent;
class QMimeData;
class QTemporaryDir;
class QToolButton;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTreeWidget;

namespace Quillbox {

class ElidedLabel;

// The files view: title, count, search, Empty Trash and the view picker over the
// breadcrumb, the notices and progress bars, and the items as a list or a grid.
class FilesView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FilesView)

public:
    explicit FilesView(FilesViewController& controller, QWidget* parent = nullptr);
    ~FilesView() override;

    void render();
    // The keyboard starts in the items, so Return and Delete work at once.
    void focusItems();
    // The context menu of an item, as a right click shows it.
    [[nodiscard]] QMenu* contextMenuFor(const VaultObject& item, QWidget* parent);
    // What dragging the item carries: the item for moves inside the window and, for a file,
    // a decrypted copy for a drop outside it, written only when that drop asks for it.
    [[nodiscard]] QMimeData* dragDataFor(const VaultObject& item);
    // A drag over `target` (the list, the grid, or a breadcrumb element) at a row holding
    // `rowID` (null: none); whether it may be dropped there. With `drop`, the drop happens.
    bool handleDrop(QDropEvent* event, QWidget* target, const QUuid& rowID, bool drop);

protected:
    // Return and Delete in the list and the grid, Escape in the search field.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void renderItems();
    void renderBreadcrumb();
    void showContextMenu(const QPoint& globalPosition, const QUuid& id);
    void startDrag(const QUuid& id);
    [[nodiscard]] std::optional<VaultObject> itemWithID(const QUuid& id) const;

    FilesViewController& m_controller;
    bool m_rendering = false;
    QStringList m_renderedItems;

    ElidedLabel* m_title = nullptr;
    QLabel* m_trashedNotice = nullptr;
    QLabel* m_count = nullptr;
    QLineEdit* m_search = nullptr;
    QToolButton* m_allFolders = nullptr;
    // Decrypted copies handed to drops outside the window; removed with the window (a lock
    // or quitting takes it down).
    std::unique_ptr<QTemporaryDir> m_dragFolder;
    // The data of the drag this window started: only it moves items (a drag from another
    // program is never taken for one of ours).
    QPointer<QMimeData> m_dragData;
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
};

} // namespace Quillbox
