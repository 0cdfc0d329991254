/*
 * The files column: a header with title, count, search, all-folders toggle, Empty Trash and a
 * list/grid picker, then the breadcrumb bar, the trashed-folder notice, two progress bars and a
 * stack holding a tree list, an icon grid and an empty state. render() pulls every shown value
 * from FilesViewController, and user input goes straight back to it; m_rendering is true while
 * render() sets widgets, so the signals those changes fire are not echoed to the controller. Drags
 * over either view or over a breadcrumb element all end in handleDrop, with the folder under the
 * pointer as a null or real id.
 */
#include "FilesView.h"

#include "Icons.h"
#include "TextLabels.h"
#include "WindowWidgets.h"

#include <QButtonGroup>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace Quillbox {

namespace {

// Each row and cell carries its item's id here, written without braces and read back with
// QUuid::fromString.
constexpr int kIdRole = Qt::UserRole + 1;
// The theme name of a row's type icon (what the desktop was asked for).
constexpr int kIconNameRole = Qt::UserRole + 2;
// Where a breadcrumb element leads, for drops: a folder id, empty for the top.
constexpr const char* kDropFolderProperty = "dropFolder";

// The list or the grid, starting drags of the files view's own and handing it every drop:
// the view's built-in moving of rows never runs.
template <class Base>
class DragAndDropView final : public Base {
public:
    // Drops reach the viewport, not the view, so both must accept them; no indicator is drawn
    // because the view never places rows itself.
    explicit DragAndDropView(FilesView& files, QWidget* parent)
        : Base(parent)
        , m_files(files)
    {
        this->setDragEnabled(true);
        this->setAcceptDrops(true);
        this->viewport()->setAcceptDrops(true);
        this->setDropIndicatorShown(false);
        this->setDragDropMode(QAbstractItemView::DragDrop);
    }

    // Set by FilesView to its own startDrag; while unset, dragging out does nothing.
    std::function<void(const QUuid&)> dragStarted;

protected:
    // The offered actions and the base class's drag are ignored: only the current item's id goes
    // out, and nothing happens without a valid current index.
    void startDrag(Qt::DropActions) override
    {
        const QModelIndex index = this->currentIndex();
        if (index.isValid() && dragStarted)
            dragStarted(idAt(index));
    }
    // Entering has no target yet, so it passes a null id; moves and the drop pass the item under
    // the pointer, null over empty space. Only the drop passes true.
    void dragEnterEvent(QDragEnterEvent* event) override { m_files.handleDrop(event, this, QUuid(), false); }
    void dragMoveEvent(QDragMoveEvent* event) override { m_files.handleDrop(event, this, idAt(this->indexAt(event->position().toPoint())), false); }
    void dropEvent(QDropEvent* event) override { m_files.handleDrop(event, this, idAt(this->indexAt(event->position().toPoint())), true); }

private:
    // Reads column 0 of the hit row, so a pointer over the Size or Modified column of the list
    // still yields the row's id.
    static QUuid idAt(const QModelIndex& index)
    {
        return index.isValid() ? QUuid::fromString(index.siblingAtColumn(0).data(kIdRole).toString()) : QUuid();
    }

    FilesView& m_files;
};

// The widest a folder name in the breadcrumb may take before it is shortened.
constexpr int kCrumbWidth = 180;

// Text width of a grid cell: the cell less its margins.
constexpr int kGridTextWidth = 108;

// A name as a grid cell shows it: one line when it fits, else two, the first broken after
// a space where one is near the end, the second elided in the middle (a long name keeps
// its extension in sight).
QString gridName(const QString& name, const QFontMetrics& metrics, int width)
{
    if (metrics.horizontalAdvance(name) <= width)
        return name;
    // The longest start that fits on the first line.
    qsizetype low = 1;
    qsizetype high = name.size();
    // Binary search: left(low) is kept as fitting and the answer stays in [low, high]; rounding
    // middle up makes each step shrink the range. low starts at 1, so the first line keeps one
    // character even when that alone is too wide.
    while (low < high) {
        const qsizetype middle = (low + high + 1) / 2;
        if (metrics.horizontalAdvance(name.left(middle)) <= width)
            low = middle;
        else
            high = middle - 1;
    }
    qsizetype cut = low;
    // A prefix ending on a high surrogate would split a pair, so the cut steps back one; cut > 1
    // keeps at least one character.
    if (cut > 1 && cut < name.size() && name.at(cut - 1).isHighSurrogate())
        --cut;
    const qsizetype space = name.lastIndexOf(QLatin1Char(' '), cut - 1);
    // A space is used only in the second half of the first line. For "Quarterly report final.pdf"
    // where 18 characters fit, cut is 18, the space at 16 moves cut to 17, and the lines are
    // "Quarterly report" and "final.pdf"; a space at 3 of 18 would be ignored and the word broken.
    if (space > cut / 2)
        cut = space + 1;
    // Whatever does not fit on the first line is squeezed into one second line, elided in the
    // middle to the same width.
    return name.left(cut).trimmed() + QLatin1Char('\n') + metrics.elidedText(name.mid(cut).trimmed(), Qt::ElideMiddle, width);
}

} // namespace

FilesView::FilesView(FilesViewController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("filesView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);

    auto* header = new QHBoxLayout;
    // The title is a folder's name: shortened when long, so the header keeps its controls.
    m_title = new ElidedLabel(QString(), this);
    bold(m_title, 1.4);
    m_title->setObjectName(QStringLiteral("windowTitleLabel"));
    m_count = plainLabel(QString(), this);
    m_count->setObjectName(QStringLiteral("itemCountLabel"));
    m_count->setForegroundRole(QPalette::PlaceholderText);
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setPlaceholderText(FilesViewController::searchPlaceholder);
    m_search->setClearButtonEnabled(true);
    // The search field stays between 110 and 170 pixels, leaving the title and the stretch to take
    // the rest of the header.
    m_search->setMinimumWidth(110);
    m_search->setMaximumWidth(170);
    m_search->installEventFilter(this); // Escape clears it
    m_allFolders = new QToolButton(this);
    m_allFolders->setObjectName(QStringLiteral("allFoldersToggle"));
    m_allFolders->setText(FilesViewController::searchAllFoldersTitle);
    m_allFolders->setCheckable(true);
    m_allFolders->setToolTip(QStringLiteral("Search every folder of the vault"));
    m_emptyTrash = new QPushButton(FilesViewController::emptyTrashTitle, this);
    m_emptyTrash->setObjectName(QStringLiteral("emptyTrashButton"));
    auto* listMode = toolButton(QStringLiteral("listModeButton"), QStringLiteral("list.bullet"), QString(),
                                QStringLiteral("View"), this);
    auto* gridMode = toolButton(QStringLiteral("gridModeButton"), QStringLiteral("square.grid.2x2"), QString(),
                                QStringLiteral("View"), this);
    listMode->setCheckable(true);
    gridMode->setCheckable(true);
    listMode->setIconSize(QSize(16, 16));
    gridMode->setIconSize(QSize(16, 16));
    // Button ids are the ViewMode values, so render() finds the button to check with
    // int(viewMode()); exclusive, so checking one unchecks the other.
    m_viewPicker = new QButtonGroup(this);
    m_viewPicker->setObjectName(QStringLiteral("viewPicker"));
    m_viewPicker->setExclusive(true);
    m_viewPicker->addButton(listMode, int(ViewMode::list));
    m_viewPicker->addButton(gridMode, int(ViewMode::grid));
    header->addWidget(m_title, 1);
    header->addWidget(m_count);
    header->addStretch();
    header->addWidget(m_search);
    header->addWidget(m_allFolders);
    header->addWidget(m_emptyTrash);
    header->addWidget(listMode);
    header->addWidget(gridMode);
    layout->addLayout(header);

    m_breadcrumbBar = new QWidget(this);
    m_breadcrumbBar->setObjectName(QStringLiteral("breadcrumbBar"));
    m_breadcrumbLayout = new QHBoxLayout(m_breadcrumbBar);
    m_breadcrumbLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_breadcrumbBar);

    m_trashedNotice = plainLabel(FilesViewController::trashedFolderNotice, this);
    m_trashedNotice->setObjectName(QStringLiteral("trashedFolderNotice"));
    m_trashedNotice->setWordWrap(true);
    m_trashedNotice->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(m_trashedNotice);

    m_importProgress = new QProgressBar(this);
    m_importProgress->setObjectName(QStringLiteral("importProgress"));
    // Steps of a thousandth: render() sets importProgress() times 1000, so 0.42 shows as 420.
    m_importProgress->setRange(0, 1000);
    m_importProgress->setFormat(FilesViewController::importingText);
    m_importProgress->setTextVisible(true);
    layout->addWidget(m_importProgress);

    m_workProgress = new QProgressBar(this);
    m_workProgress->setObjectName(QStringLiteral("operationProgress"));
    // An empty range makes the bar a busy indicator with no value.
    m_workProgress->setRange(0, 0);
    m_workProgress->setTextVisible(false);
    m_workProgress->setMaximumHeight(6);
    layout->addWidget(m_workProgress);

    m_itemsStack = new QStackedWidget(this);
    // Both views are children of the stack and report drags to this widget's startDrag.
    auto* list = new DragAndDropView<QTreeWidget>(*this, m_itemsStack);
    list->dragStarted = [this](const QUuid& id) { startDrag(id); };
    m_list = list;
    m_list->setObjectName(QStringLiteral("itemList"));
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    // Columns: 0 name, 1 size, 2 modified, 3 the favourite star, 4 the folder, which render()
    // hides unless the controller shows folder hits.
    m_list->setHeaderLabels({ QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Modified"), QString(),
                              QStringLiteral("Folder") });
    m_list->header()->setStretchLastSection(false);
    // The name takes the spare width; the others fit their contents.
    m_list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < 5; ++column)
        m_list->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setTextElideMode(Qt::ElideMiddle); // keeps a long name's extension in sight

    // Filtered for Return, Enter and Delete in eventFilter.
    m_list->installEventFilter(this);
    auto* grid = new DragAndDropView<QListWidget>(*this, m_itemsStack);
    grid->dragStarted = [this](const QUuid& id) { startDrag(id); };
    m_grid = grid;
    m_grid->setObjectName(QStringLiteral("itemGrid"));
    m_grid->setViewMode(QListView::IconMode);
    m_grid->setResizeMode(QListView::Adjust);
    m_grid->setMovement(QListView::Static);
    // A static grid turns dragging off; cells still drag out and take drops, handled above.
    m_grid->setDragEnabled(true);
    m_grid->viewport()->setAcceptDrops(true);
    m_grid->setIconSize(QSize(48, 48));
    // Cells are kGridTextWidth (108) plus 16 wide, matching the width gridName() wraps names to.
    m_grid->setGridSize(QSize(108 + 16, 96 + 16));
    m_grid->setSpacing(16);
    m_grid->setWordWrap(true);
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
    m_grid->setTextElideMode(Qt::ElideMiddle);
    m_grid->installEventFilter(this);
    m_emptyState = new QWidget(m_itemsStack);
    m_emptyState->setObjectName(QStringLiteral("emptyState"));
    auto* emptyLayout = new QVBoxLayout(m_emptyState);
    emptyLayout->addStretch();
    m_emptyIcon = plainLabel(QString(), m_emptyState);
    m_emptyIcon->setAlignment(Qt::AlignCenter);
    m_emptyText = plainLabel(QString(), m_emptyState);
    m_emptyText->setObjectName(QStringLiteral("emptyStateLabel"));
    m_emptyText->setAlignment(Qt::AlignCenter);
    m_emptyText->setForegroundRole(QPalette::PlaceholderText);
    emptyLayout->addWidget(m_emptyIcon);
    emptyLayout->addWidget(m_emptyText);
    emptyLayout->addStretch();
    // Stack order: list, grid, empty state; renderItems() picks one by widget, not by index.
    m_itemsStack->addWidget(m_list);
    m_itemsStack->addWidget(m_grid);
    m_itemsStack->addWidget(m_emptyState);
    layout->addWidget(m_itemsStack, 1);

    // render() may set this text itself; the guard keeps that from going back to the controller as
    // typing.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!m_rendering)
            m_controller.setSearchText(text);
    });
    connect(m_allFolders, &QToolButton::toggled, this, [this](bool on) {
        if (!m_rendering)
            m_controller.setSearchAllFolders(on);
    });
    connect(m_emptyTrash, &QPushButton::clicked, &m_controller, &FilesViewController::requestEmptyTrash);
    // idClicked fires only on a click, not on render()'s setChecked, so this needs no m_rendering
    // guard.
    connect(m_viewPicker, &QButtonGroup::idClicked, this,
            [this](int id) { m_controller.setViewMode(id == int(ViewMode::grid) ? ViewMode::grid : ViewMode::list); });

    auto idOf = [](const QVariant& value) { return QUuid::fromString(value.toString()); };
    // Only the first selected row counts; clearing or reselecting rows in renderItems() fires this
    // signal too, hence the guard.
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this, idOf] {
        if (m_rendering)
            return;
        const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
        m_controller.selectItem(selected.isEmpty() ? std::nullopt
                                                   : std::optional<QUuid>(idOf(selected.first()->data(0, kIdRole))));
    });
    connect(m_grid, &QListWidget::itemSelectionChanged, this, [this, idOf] {
        if (m_rendering)
            return;
        const QList<QListWidgetItem*> selected = m_grid->selectedItems();
        m_controller.selectItem(selected.isEmpty() ? std::nullopt
                                                   : std::optional<QUuid>(idOf(selected.first()->data(kIdRole))));
    });
    // Looks the id up among the shown items, so a row whose item is no longer shown opens nothing.
    auto open = [this](const QUuid& id) {
        if (const std::optional<VaultObject> item = itemWithID(id))
            m_controller.activateItem(*item);
    };
    connect(m_list, &QTreeWidget::itemDoubleClicked, this,
            [open, idOf](QTreeWidgetItem* item, int) { open(idOf(item->data(0, kIdRole))); });
    connect(m_grid, &QListWidget::itemDoubleClicked, this,
            [open, idOf](QListWidgetItem* item) { open(idOf(item->data(kIdRole))); });
    // No menu over empty space. The position is in viewport coordinates, so the viewport maps it
    // to the screen.
    connect(m_list, &QTreeWidget::customContextMenuRequested, this, [this, idOf](const QPoint& position) {
        if (QTreeWidgetItem* item = m_list->itemAt(position))
            showContextMenu(m_list->viewport()->mapToGlobal(position), idOf(item->data(0, kIdRole)));
    });
    connect(m_grid, &QListWidget::customContextMenuRequested, this, [this, idOf](const QPoint& position) {
        if (QListWidgetItem* item = m_grid->itemAt(position))
            showContextMenu(m_grid->viewport()->mapToGlobal(position), idOf(item->data(kIdRole)));
    });
}

// Follows the controller's mode, not the stack, so focus goes to the grid or list even while the
// empty state shows.
void FilesView::focusItems()
{
    (m_controller.viewMode() == ViewMode::grid ? static_cast<QWidget*>(m_grid) : m_list)->setFocus();
}

// ---- Rendering

void FilesView::render()
{
    // Held for the whole render, breadcrumb and items included, so no widget signal fired here
    // reaches the controller.
    m_rendering = true;
    const FilesViewController& c = m_controller;
    m_title->setFullText(c.windowTitle());
    m_count->setText(c.itemCountText());
    m_trashedNotice->setVisible(c.isInTrashedFolder());
    // Set only when it differs: setText moves the cursor to the end, which would disrupt typing in
    // the middle of the text.
    if (m_search->text() != c.searchText())
        m_search->setText(c.searchText());
    // The all-folders toggle is offered in files sections other than the trash.
    m_allFolders->setVisible(isFilesSection(c.selectedSection()) && c.selectedSection() != SidebarSection::trash);
    m_allFolders->setChecked(c.searchesAllFolders());
    m_list->setColumnHidden(4, !c.showsFolderHits());
    m_emptyTrash->setVisible(c.selectedSection() == SidebarSection::trash);
    m_emptyTrash->setEnabled(c.canEmptyTrash());
    m_viewPicker->button(int(c.viewMode()))->setChecked(true);
    m_importProgress->setVisible(c.isImporting());
    m_importProgress->setValue(int(c.importProgress() * 1000));
    m_workProgress->setVisible(c.isWorking());
    renderBreadcrumb();
    renderItems();
    m_rendering = false;
}

// Rebuilt from nothing on each render(): the root button, then a chevron and a button per folder
// of the path, then a stretch and the up button.
void FilesView::renderBreadcrumb()
{
    const bool shown = m_controller.showsBreadcrumbBar();
    m_breadcrumbBar->setVisible(shown);
    clearLayout(m_breadcrumbLayout);
    if (!shown)
        return;
    auto* root = new QPushButton(m_controller.breadcrumbRootTitle(), m_breadcrumbBar);
    root->setObjectName(QStringLiteral("breadcrumbRoot"));
    root->setFlat(true);
    if (m_controller.isInTrashedFolder())
        root->setIcon(symbolIcon(QStringLiteral("trash.fill")));
    connect(root, &QPushButton::clicked, &m_controller, &FilesViewController::goToRoot);
    // An empty string is still a valid property, which is what marks the root as a drop target in
    // eventFilter; empty means the top, passed on as a null id.
    root->setProperty(kDropFolderProperty, QString());
    root->setAcceptDrops(true);
    root->installEventFilter(this);
    m_breadcrumbLayout->addWidget(root);
    const QList<VaultObject> path = m_controller.breadcrumb();
    for (int i = 0; i < path.size(); ++i) {
        QLabel* chevron = plainLabel(QString(), m_breadcrumbBar);
        chevron->setPixmap(symbolIcon(QStringLiteral("chevron.right")).pixmap(12, 12));
        m_breadcrumbLayout->addWidget(chevron);
        // Button texts are never markup; a long name is shortened and whole in the tooltip.
        const QString name = m_controller.displayName(path.at(i));
        auto* crumb = new QPushButton(elidedName(name, font(), kCrumbWidth), m_breadcrumbBar);
        crumb->setObjectName(QStringLiteral("breadcrumb_%1").arg(i));
        crumb->setFlat(true);
        crumb->setToolTip(plainToolTip(name));
        FilesViewController* controller = &m_controller;
        // The element's index is captured; the bar is rebuilt on each render, so it matches the
        // path the button was made from.
        connect(crumb, &QPushButton::clicked, controller, [controller, i] { controller->goToBreadcrumb(i); });
        // Items dragged onto an element move into that folder.
        crumb->setProperty(kDropFolderProperty, path.at(i).id.toString(QUuid::WithoutBraces));
        crumb->setAcceptDrops(true);
        crumb->installEventFilter(this);
        m_breadcrumbLayout->addWidget(crumb);
    }
    m_breadcrumbLayout->addStretch();
    auto* up = toolButton(QStringLiteral("upButton"), QStringLiteral("arrow.up.left"), QString(),
                          QStringLiteral("Go to parent folder"), m_breadcrumbBar);
    connect(up, &QToolButton::clicked, &m_controller, &FilesViewController::goUp);
    m_breadcrumbLayout->addWidget(up);
}

// Rows and cells of both views are kept alike, selection included, so switching view mode needs no
// rebuild.
void FilesView::renderItems()
{
    const FilesViewController& c = m_controller;
    const QList<VaultObject> shown = c.shownItems();
    const std::optional<QUuid> selected = c.selectedItemID();

    // Rows are rebuilt only when what they show changed: a selection change arrives from
    // inside the list's own signal, where deleting its rows would pull the floor away.
    QStringList signature;
    const bool hits = c.showsFolderHits();
    // One entry per item of id, name, folder path (only when folder hits show), favourite flag,
    // size and modification time; a change in any of them rebuilds the rows.
    for (const VaultObject& item : shown) {
        signature << item.id.toString() + QLatin1Char('|') + c.displayName(item) + QLatin1Char('|')
                + (hits ? c.folderPathOf(item.id) : QString()) + QLatin1Char('|')
                + QString::number(item.isFavorite) + QLatin1Char('|') + QString::number(item.size) + QLatin1Char('|')
                + QString::number(item.modifiedAt.toMSecsSinceEpoch());
    }
    // Same signature: the rows stay and only their selection follows the controller.
    if (signature == m_renderedItems) {
        for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = m_list->topLevelItem(i);
            row->setSelected(selected && QUuid::fromString(row->data(0, kIdRole).toString()) == *selected);
        }
        for (int i = 0; i < m_grid->count(); ++i) {
            QListWidgetItem* cell = m_grid->item(i);
            cell->setSelected(selected && QUuid::fromString(cell->data(kIdRole).toString()) == *selected);
        }
    } else {
        m_renderedItems = signature;
        m_list->clear();
        m_grid->clear();
    }
    // True after the clear above, or when nothing is shown; otherwise the loop below stops at
    // once.
    const bool rebuild = m_list->topLevelItemCount() == 0 && m_grid->count() == 0;
    const QIcon star = symbolIcon(QStringLiteral("star.fill"));
    for (const VaultObject& item : shown) {
        if (!rebuild)
            break;
        const QString name = c.displayName(item);
        const QString iconName = c.iconNameFor(item);
        const QIcon icon = item.isFolder() ? symbolIcon(FilesViewController::itemIcon(item)) : fileTypeIcon(name);
        const QString folderPath = hits ? c.folderPathOf(item.id) : QString();
        const QString id = item.id.toString(QUuid::WithoutBraces);

        auto* row = new QTreeWidgetItem(m_list);
        row->setIcon(0, icon);
        row->setText(0, name);
        // With folder hits the tooltip names the folder on a second line.
        row->setToolTip(0, plainToolTip(hits ? name + QLatin1Char('\n') + folderPath : name));
        row->setData(0, kIconNameRole, iconName);
        row->setText(4, folderPath);
        // Tall enough for accents above capitals ("Ä") and descenders below, whatever the
        // font: the line's full height and a margin, never less than the icon.
        row->setSizeHint(0, QSize(0, std::max(m_list->fontMetrics().height() + 8, 24)));
        row->setData(0, kIdRole, id);
        // Folders show no size.
        row->setText(1, item.isFolder() ? QString() : fileStyleByteCount(item.size));
        row->setText(2, FilesViewController::formattedDate(item.modifiedAt));
        // Favourites get a star in column 3; others leave it blank.
        if (item.isFavorite)
            row->setIcon(3, star);
        row->setSelected(selected && *selected == item.id);

        // The star is appended before wrapping, so it counts toward the width gridName() wraps to.
        auto* cell = new QListWidgetItem(
            icon, gridName(item.isFavorite ? name + QStringLiteral(" \u2605") : name, m_grid->fontMetrics(), kGridTextWidth), m_grid);
        cell->setData(kIdRole, id);
        cell->setToolTip(plainToolTip(hits ? name + QLatin1Char('\n') + folderPath : name));
        cell->setData(kIconNameRole, iconName);
        cell->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
        cell->setSelected(selected && *selected == item.id);
    }
    // Nothing shown: the controller's empty-state icon and text replace the views.
    if (shown.isEmpty()) {
        m_emptyIcon->setPixmap(symbolIcon(c.emptyStateIcon()).pixmap(48, 48));
        m_emptyText->setText(c.emptyStateText());
        m_itemsStack->setCurrentWidget(m_emptyState);
    } else {
        m_itemsStack->setCurrentWidget(c.viewMode() == ViewMode::grid ? static_cast<QWidget*>(m_grid) : m_list);
    }
}

// ---- Context menu

std::optional<VaultObject> FilesView::itemWithID(const QUuid& id) const
{
    // A linear search over shownItems(); ids outside the current view give nullopt.
    for (const VaultObject& item : m_controller.shownItems()) {
        if (item.id == id)
            return item;
    }
    return std::nullopt;
}

QMenu* FilesView::contextMenuFor(const VaultObject& item, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("itemContextMenu"));
    FilesViewController* controller = &m_controller;
    // The menu's entries come from contextActions(); each captures the item by value.
    for (const ItemActionEntry& entry : m_controller.contextActions(item)) {
        if (entry.dividerBefore)
            menu->addSeparator();
        QAction* action = menu->addAction(entry.title);
        const ItemAction kind = entry.action;
        // Run after the menu closed, so a dialog never opens under a closing popup.
        connect(action, &QAction::triggered, controller, [controller, kind, item] {
            QTimer::singleShot(0, controller, [controller, kind, item] { controller->trigger(kind, item); });
        });
    }
    return menu;
}

void FilesView::showContextMenu(const QPoint& globalPosition, const QUuid& id)
{
    const std::optional<VaultObject> item = itemWithID(id);
    if (!item)
        return;
    // Selecting first makes the rest of the window show the item the menu acts on.
    m_controller.selectItem(id);
    QMenu* menu = contextMenuFor(*item, this);
    // popup() does not block; the menu deletes itself once closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPosition);
}

// ---- Keys

bool FilesView::eventFilter(QObject* watched, QEvent* event)
{
    // Drags over the breadcrumb's elements.
    if (auto* crumb = qobject_cast<QPushButton*>(watched); crumb && crumb->property(kDropFolderProperty).isValid()) {
        // Enter, move and drop events all derive from QDropEvent, so the cast holds; taking the
        // event keeps the button from handling it.
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop: {
            const QString folder = crumb->property(kDropFolderProperty).toString();
            // An empty property, the root, becomes a null id, meaning the top.
            handleDrop(static_cast<QDropEvent*>(event), crumb, folder.isEmpty() ? QUuid() : QUuid::fromString(folder),
                       event->type() == QEvent::Drop);
            return true;
        }
        default:
            break;
        }
    }
    // Escape is taken only when clearSearch() reports it cleared something; otherwise it goes on
    // as usual.
    if (watched == m_search && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && m_controller.clearSearch()) {
        return true;
    }
    if ((watched == m_list || watched == m_grid) && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Any modifier but the keypad one lets the key through, so Shift+Delete is not taken while
        // the keypad's Enter, which carries that modifier, still opens.
        if (key->modifiers() & ~Qt::KeypadModifier)
            return QWidget::eventFilter(watched, event);
        // Return and Enter open the selection, Delete deletes it; other keys pass on.
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            m_controller.openSelected();
            return true;
        case Qt::Key_Delete:
            m_controller.deleteSelected();
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Here, where the drag folder's type is complete.
FilesView::~FilesView() = default;

} // namespace Quillbox
