#include "MainWindowView.h"
#include "Quillbox/Core/common/PlatformWords.h"

#include "Icons.h"
#include "TextLabels.h"

#if defined(QUILLBOX_HAVE_HIDDENAPPS_UI)
#include "Quillbox/Features/hiddenapps/HiddenAppsScreenController.h"
#include "Quillbox/Features/hiddenapps/ui/HiddenAppPanels.h"
#include "Quillbox/Features/hiddenapps/ui/HiddenAppsWidgets.h"
#endif

#include <QButtonGroup>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSplitter>
#include <QStandardPaths>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace Quillbox {

namespace {

constexpr int kIdRole = Qt::UserRole + 1;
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
    while (low < high) {
        const qsizetype middle = (low + high + 1) / 2;
        if (metrics.horizontalAdvance(name.left(middle)) <= width)
            low = middle;
        else
            high = middle - 1;
    }
    qsizetype cut = low;
    if (cut > 1 && cut < name.size() && name.at(cut - 1).isHighSurrogate())
        --cut;
    const qsizetype space = name.lastIndexOf(QLatin1Char(' '), cut - 1);
    if (space > cut / 2)
        cut = space + 1;
    return name.left(cut).trimmed() + QLatin1Char('\n') + metrics.elidedText(name.mid(cut).trimmed(), Qt::ElideMiddle, width);
}

void bold(QWidget* widget, qreal scale)
{
    QFont font = widget->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * scale);
    widget->setFont(font);
}

QLabel* boldLabel(const QString& text, QWidget* parent, qreal scale = 1.0)
{
    QLabel* label = plainLabel(text, parent);
    bold(label, scale);
    return label;
}

QToolButton* toolButton(const QString& name, const QString& icon, const QString& text, const QString& tip,
                        QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(symbolIcon(icon));
    button->setText(text);
    button->setToolTip(tip);
    button->setToolButtonStyle(text.isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    return button;
}

void clearLayout(QLayout* layout)
{
    while (layout->count() > 0) {
        QLayoutItem* item = layout->takeAt(0);
        if (item == nullptr)
            break;
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        if (QLayout* child = item->layout()) {
            clearLayout(child);
            child->deleteLater();
        }
        delete item;
    }
}

// The open panel of an import: the panel's message above a file chooser whose confirm
// button reads "Import". It opens without blocking; `chosen` runs only for a choice.
QDialog* openImportPanel(QWidget* parent, std::function<void(const QStringList&)> chosen)
{
    auto* panel = new QDialog(parent);
    panel->setObjectName(QStringLiteral("importPanel"));
    panel->setWindowTitle(MainWindowController::importPanelButton);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(panel);
    QLabel* message = plainLabel(MainWindowController::importPanelMessage, panel);
    message->setObjectName(QStringLiteral("importPanelMessage"));
    message->setWordWrap(true);
    layout->addWidget(message);
    // The desktop's own chooser has no place for the message: this one is Qt's, inside the panel.
    auto* chooser = new QFileDialog(panel, QString(), QDir::homePath());
    chooser->setObjectName(QStringLiteral("importFileChooser"));
    chooser->setWindowFlags(Qt::Widget);
    chooser->setOption(QFileDialog::DontUseNativeDialog);
    chooser->setAcceptMode(QFileDialog::AcceptOpen);
    chooser->setFileMode(QFileDialog::ExistingFiles);
    chooser->setLabelText(QFileDialog::Accept, MainWindowController::importPanelButton);
    layout->addWidget(chooser);
    QObject::connect(chooser, &QFileDialog::finished, panel, [panel, chooser, chosen = std::move(chosen)](int result) {
        const QStringList paths = result == QDialog::Accepted ? chooser->selectedFiles() : QStringList();
        panel->done(result);
        if (!paths.isEmpty())
            chosen(paths);
    });
    panel->resize(760, 520);
    panel->open();
    return panel;
}

// The save panel of an export, proposing the item's name in the Downloads folder.
QFileDialog* openExportPanel(QWidget* parent, const QString& suggestedName, std::function<void(const QString&)> chosen)
{
    // The Downloads folder, else the home folder (never the working folder the panel
    // would fall back to when the folder it is given does not exist).
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    auto* panel = new QFileDialog(parent, QString(), QDir(folder).filePath(suggestedName));
    panel->setObjectName(QStringLiteral("exportPanel"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(Qt::WindowModal);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setLabelText(QFileDialog::Accept, MainWindowController::exportButtonTitle);
    panel->selectFile(suggestedName);
    QObject::connect(panel, &QFileDialog::finished, panel, [panel, chosen = std::move(chosen)](int result) {
        const QStringList paths = panel->selectedFiles();
        if (result == QDialog::Accepted && !paths.isEmpty())
            chosen(paths.first());
    });
    panel->open();
    return panel;
}

} // namespace

MainWindowView::MainWindowView(AppState& state, Preferences& preferences, ShellServices& services, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
    , m_controller(new MainWindowController(state, preferences, services, this))
{
    setObjectName(QStringLiteral("mainWindow"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(buildToolbar());

    auto* columns = new QSplitter(Qt::Horizontal, this);
    columns->setObjectName(QStringLiteral("columns"));
    columns->setChildrenCollapsible(false);
    columns->addWidget(buildSidebar());

    m_content = new QStackedWidget(columns);
    m_content->setObjectName(QStringLiteral("contentColumn"));
    m_filesView = buildFilesView();
    m_hiddenAppsView = buildHiddenAppsView();
    m_projectsView = buildPlaceholder(QStringLiteral("projectsPlaceholder"), QStringLiteral("briefcase"),
                                      QStringLiteral("Projects"),
                                      QStringLiteral("Project workspaces are not available in this version."));
    m_tagsView = buildPlaceholder(QStringLiteral("tagsPlaceholder"), QStringLiteral("tag"), QStringLiteral("Tags"),
                                  QStringLiteral("No tags have been added to items."));
    m_storageView = buildStorageView();
    for (QWidget* page : { m_filesView, m_hiddenAppsView, m_projectsView, m_tagsView, m_storageView })
        m_content->addWidget(page);
    columns->addWidget(m_content);

    auto* detailScroll = new QScrollArea(columns);
    detailScroll->setObjectName(QStringLiteral("detailColumn"));
    detailScroll->setWidgetResizable(true);
    // Long names wrap inside the column; it never scrolls sideways.
    detailScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    detailScroll->setMinimumWidth(240);
    m_detail = new QWidget(detailScroll);
    m_detailLayout = new QVBoxLayout(m_detail);
    m_detailLayout->setContentsMargins(16, 16, 16, 16);
    detailScroll->setWidget(m_detail);
    columns->addWidget(detailScroll);
    columns->setStretchFactor(0, 0);
    columns->setStretchFactor(1, 1);
    columns->setStretchFactor(2, 0);
    columns->setSizes({ 210, 640, 280 });
    outer->addWidget(columns, 1);

    // The platform's panels; tests replace them. Like every dialog of this screen they
    // belong to it and never run a modal loop of their own, so a lock can close them and
    // tear the screen down at any moment.
    m_controller->panels.pickImportFiles = [this](std::function<void(const QStringList&)> chosen) {
        openImportPanel(this, std::move(chosen));
    };
    m_controller->panels.chooseExportLocation = [this](const QString& suggestedName,
                                                       std::function<void(const QString&)> chosen) {
        openExportPanel(this, suggestedName, std::move(chosen));
    };
    m_controller->panels.openSettings = [this] {
        if (m_services.openSettings)
            m_services.openSettings(this);
    };
    installShortcuts();

    connect(m_controller, &MainWindowController::changed, this, &MainWindowView::render);
    m_controller->appear();
    render();
    // The keyboard starts in the items, so Return and Delete work at once.
    (m_controller->viewMode() == ViewMode::grid ? static_cast<QWidget*>(m_grid) : m_list)->setFocus();
}

MainWindowView::~MainWindowView()
{
#if defined(QUILLBOX_HAVE_HIDDENAPPS_UI)
    // The hidden-apps screen stays; nothing of it may reach this window's parts while
    // they are taken down.
    if (m_services.hiddenAppsScreen)
        disconnect(m_services.hiddenAppsScreen, nullptr, this, nullptr);
#endif
}

// ---- Building

QWidget* MainWindowView::buildToolbar()
{
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("toolbar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 6, 10, 6);
    row->addStretch();
    m_newFolder = toolButton(QStringLiteral("newFolderButton"), QStringLiteral("folder.badge.plus"),
                             QStringLiteral("New Folder"), QStringLiteral("New folder"), bar);
    m_import = toolButton(QStringLiteral("importButton"), QStringLiteral("square.and.arrow.down"),
                          QStringLiteral("Import"), QStringLiteral("Import files"), bar);
    m_toolbarFace = toolButton(QStringLiteral("toolbarFaceButton"), QStringLiteral("faceid"), QString(), QString(), bar);
    auto* lock = toolButton(QStringLiteral("toolbarLockButton"), QStringLiteral("lock.fill"), QStringLiteral("Lock"),
                            MainWindowController::lockToolTip(), bar);
    row->addWidget(m_newFolder);
    row->addWidget(m_import);
    row->addWidget(m_toolbarFace);
    row->addWidget(lock);
    connect(m_newFolder, &QToolButton::clicked, m_controller, &MainWindowController::beginNewFolder);
    connect(m_import, &QToolButton::clicked, m_controller, &MainWindowController::startImport);
    connect(m_toolbarFace, &QToolButton::clicked, m_controller, &MainWindowController::openFaceEnrollment);
    connect(lock, &QToolButton::clicked, m_controller, &MainWindowController::lock);
    return bar;
}

QWidget* MainWindowView::buildSidebar()
{
    auto* sidebar = new QWidget(this);
    sidebar->setObjectName(QStringLiteral("sidebarColumn"));
    sidebar->setMinimumWidth(188);
    sidebar->setMaximumWidth(280);
    auto* layout = new QVBoxLayout(sidebar);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(boldLabel(MainWindowController::sidebarTitle, sidebar, 1.2));

    m_sidebar = new QListWidget(sidebar);
    m_sidebar->setObjectName(QStringLiteral("sidebar"));
    m_sidebar->setFrameShape(QFrame::NoFrame);
    // One size for every section icon, so the titles line up.
    m_sidebar->setIconSize(QSize(18, 18));
    for (SidebarSection section : allSidebarSections())
        m_sidebar->addItem(new QListWidgetItem(symbolIcon(sectionIcon(section)), sectionTitle(section)));
    layout->addWidget(m_sidebar, 1);
    connect(m_sidebar, &QListWidget::currentRowChanged, this, [this](int row) {
        if (m_rendering || row < 0 || row >= allSidebarSections().size())
            return;
        m_controller->selectSection(allSidebarSections().at(row));
    });

    m_faceCard = new QPushButton(sidebar);
    m_faceCard->setObjectName(QStringLiteral("faceCardButton"));
    m_faceCard->setMinimumHeight(48);
    layout->addWidget(m_faceCard);
    connect(m_faceCard, &QPushButton::clicked, m_controller, &MainWindowController::openFaceEnrollment);

    auto* footerRow = new QHBoxLayout;
    auto* settings = toolButton(QStringLiteral("settingsButton"), QStringLiteral("gearshape"), QStringLiteral("Settings"),
                                QString(), sidebar);
    auto* lock = toolButton(QStringLiteral("sidebarLockButton"), QStringLiteral("lock.fill"), QStringLiteral("Lock"),
                            MainWindowController::lockToolTip(), sidebar);
    footerRow->addWidget(settings);
    footerRow->addStretch();
    footerRow->addWidget(lock);
    layout->addLayout(footerRow);
    connect(settings, &QToolButton::clicked, m_controller, &MainWindowController::openSettings);
    connect(lock, &QToolButton::clicked, m_controller, &MainWindowController::lock);
    return sidebar;
}

QWidget* MainWindowView::buildFilesView()
{
    auto* view = new QWidget(this);
    view->setObjectName(QStringLiteral("filesView"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(12, 10, 12, 10);

    auto* header = new QHBoxLayout;
    // The title is a folder's name: shortened when long, so the header keeps its controls.
    m_title = new ElidedLabel(QString(), view);
    bold(m_title, 1.4);
    m_title->setObjectName(QStringLiteral("windowTitleLabel"));
    m_count = plainLabel(QString(), view);
    m_count->setObjectName(QStringLiteral("itemCountLabel"));
    m_count->setForegroundRole(QPalette::PlaceholderText);
    m_search = new QLineEdit(view);
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setPlaceholderText(MainWindowController::searchPlaceholder);
    m_search->setClearButtonEnabled(true);
    m_search->setMinimumWidth(110);
    m_search->setMaximumWidth(170);
    m_search->installEventFilter(this); // Escape clears it
    m_emptyTrash = new QPushButton(MainWindowController::emptyTrashTitle, view);
    m_emptyTrash->setObjectName(QStringLiteral("emptyTrashButton"));
    auto* listMode = toolButton(QStringLiteral("listModeButton"), QStringLiteral("list.bullet"), QString(),
                                QStringLiteral("View"), view);
    auto* gridMode = toolButton(QStringLiteral("gridModeButton"), QStringLiteral("square.grid.2x2"), QString(),
                                QStringLiteral("View"), view);
    listMode->setCheckable(true);
    gridMode->setCheckable(true);
    listMode->setIconSize(QSize(16, 16));
    gridMode->setIconSize(QSize(16, 16));
    m_viewPicker = new QButtonGroup(view);
    m_viewPicker->setObjectName(QStringLiteral("viewPicker"));
    m_viewPicker->setExclusive(true);
    m_viewPicker->addButton(listMode, int(ViewMode::list));
    m_viewPicker->addButton(gridMode, int(ViewMode::grid));
    header->addWidget(m_title, 1);
    header->addWidget(m_count);
    header->addStretch();
    header->addWidget(m_search);
    header->addWidget(m_emptyTrash);
    header->addWidget(listMode);
    header->addWidget(gridMode);
    layout->addLayout(header);

    m_breadcrumbBar = new QWidget(view);
    m_breadcrumbBar->setObjectName(QStringLiteral("breadcrumbBar"));
    m_breadcrumbLayout = new QHBoxLayout(m_breadcrumbBar);
    m_breadcrumbLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_breadcrumbBar);

    m_trashedNotice = plainLabel(MainWindowController::trashedFolderNotice, view);
    m_trashedNotice->setObjectName(QStringLiteral("trashedFolderNotice"));
    m_trashedNotice->setWordWrap(true);
    m_trashedNotice->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(m_trashedNotice);

    m_importProgress = new QProgressBar(view);
    m_importProgress->setObjectName(QStringLiteral("importProgress"));
    m_importProgress->setRange(0, 1000);
    m_importProgress->setFormat(MainWindowController::importingText);
    m_importProgress->setTextVisible(true);
    layout->addWidget(m_importProgress);

    m_workProgress = new QProgressBar(view);
    m_workProgress->setObjectName(QStringLiteral("operationProgress"));
    m_workProgress->setRange(0, 0);
    m_workProgress->setTextVisible(false);
    m_workProgress->setMaximumHeight(6);
    layout->addWidget(m_workProgress);

    m_itemsStack = new QStackedWidget(view);
    m_list = new QTreeWidget(m_itemsStack);
    m_list->setObjectName(QStringLiteral("itemList"));
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setHeaderLabels({ QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Modified"), QString() });
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < 4; ++column)
        m_list->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setTextElideMode(Qt::ElideMiddle); // keeps a long name's extension in sight

    m_list->installEventFilter(this);
    m_grid = new QListWidget(m_itemsStack);
    m_grid->setObjectName(QStringLiteral("itemGrid"));
    m_grid->setViewMode(QListView::IconMode);
    m_grid->setResizeMode(QListView::Adjust);
    m_grid->setMovement(QListView::Static);
    m_grid->setIconSize(QSize(48, 48));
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
    m_itemsStack->addWidget(m_list);
    m_itemsStack->addWidget(m_grid);
    m_itemsStack->addWidget(m_emptyState);
    layout->addWidget(m_itemsStack, 1);

    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!m_rendering)
            m_controller->setSearchText(text);
    });
    connect(m_emptyTrash, &QPushButton::clicked, m_controller, &MainWindowController::requestEmptyTrash);
    connect(m_viewPicker, &QButtonGroup::idClicked, this,
            [this](int id) { m_controller->setViewMode(id == int(ViewMode::grid) ? ViewMode::grid : ViewMode::list); });

    auto idOf = [](const QVariant& value) { return QUuid::fromString(value.toString()); };
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this, idOf] {
        if (m_rendering)
            return;
        const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
        m_controller->selectItem(selected.isEmpty() ? std::nullopt
                                                    : std::optional<QUuid>(idOf(selected.first()->data(0, kIdRole))));
    });
    connect(m_grid, &QListWidget::itemSelectionChanged, this, [this, idOf] {
        if (m_rendering)
            return;
        const QList<QListWidgetItem*> selected = m_grid->selectedItems();
        m_controller->selectItem(selected.isEmpty() ? std::nullopt
                                                    : std::optional<QUuid>(idOf(selected.first()->data(kIdRole))));
    });
    auto open = [this](const QUuid& id) {
        if (const std::optional<VaultObject> item = itemWithID(id))
            m_controller->openItem(*item);
    };
    connect(m_list, &QTreeWidget::itemDoubleClicked, this,
            [open, idOf](QTreeWidgetItem* item, int) { open(idOf(item->data(0, kIdRole))); });
    connect(m_grid, &QListWidget::itemDoubleClicked, this,
            [open, idOf](QListWidgetItem* item) { open(idOf(item->data(kIdRole))); });
    connect(m_list, &QTreeWidget::customContextMenuRequested, this, [this, idOf](const QPoint& position) {
        if (QTreeWidgetItem* item = m_list->itemAt(position))
            showContextMenu(m_list->viewport()->mapToGlobal(position), idOf(item->data(0, kIdRole)));
    });
    connect(m_grid, &QListWidget::customContextMenuRequested, this, [this, idOf](const QPoint& position) {
        if (QListWidgetItem* item = m_grid->itemAt(position))
            showContextMenu(m_grid->viewport()->mapToGlobal(position), idOf(item->data(kIdRole)));
    });
    return view;
}

QWidget* MainWindowView::buildPlaceholder(const QString& name, const QString& icon, const QString& title,
                                          const QString& message)
{
    auto* view = new QWidget(this);
    view->setObjectName(name);
    auto* layout = new QVBoxLayout(view);
    layout->addStretch();
    QLabel* iconLabel = plainLabel(QString(), view);
    iconLabel->setPixmap(symbolIcon(icon).pixmap(48, 48));
    iconLabel->setAlignment(Qt::AlignCenter);
    auto* titleLabel = boldLabel(title, view, 1.3);
    titleLabel->setAlignment(Qt::AlignCenter);
    QLabel* messageLabel = plainLabel(message, view);
    messageLabel->setObjectName(name + QStringLiteral("Message"));
    messageLabel->setAlignment(Qt::AlignCenter);
    messageLabel->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(iconLabel);
    layout->addWidget(titleLabel);
    layout->addWidget(messageLabel);
    layout->addStretch();
    return view;
}

QWidget* MainWindowView::buildHiddenAppsView()
{
#if defined(QUILLBOX_HAVE_HIDDENAPPS_UI)
    if (m_services.hiddenAppsScreen) {
        HiddenAppsScreenController& screen = *m_services.hiddenAppsScreen;
        // The screen outlives this window: a new window starts with no selection and no
        // question left open from before.
        screen.cancelDelete();
        screen.cancelQuit();
        screen.dismissAlerts();
        screen.setSelection(std::nullopt);
        auto* page = new HiddenAppsView(screen, this);
        connectHiddenAppsScreen(page);
        return page;
    }
#endif
    // Built without hidden apps: the section shows its title over an empty list.
    auto* view = new QWidget(this);
    view->setObjectName(QStringLiteral("hiddenAppsView"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->addWidget(boldLabel(sectionTitle(SidebarSection::hiddenApps), view, 1.4));
    auto* list = new QListWidget(view);
    list->setObjectName(QStringLiteral("hiddenAppsList"));
    layout->addWidget(list, 1);
    return view;
}

void MainWindowView::connectHiddenAppsScreen([[maybe_unused]] QWidget* page)
{
#if defined(QUILLBOX_HAVE_HIDDENAPPS_UI)
    HiddenAppsScreenController& screen = *m_services.hiddenAppsScreen;
    // The page's own alerts run modal loops of their own; a lock that deletes this screen
    // while one runs would pull the alert from under it. These open without blocking.
    QObject::disconnect(&screen, &HiddenAppsScreenController::errorRaised, page, nullptr);
    QObject::disconnect(&screen, &HiddenAppsScreenController::infoRaised, page, nullptr);
    QObject::disconnect(&screen, &HiddenAppsScreenController::deleteConfirmationRequested, page, nullptr);
    auto alert = [this, &screen](const QString& name, const QString& title, const QString& message, QMessageBox::Icon icon) {
        if (m_hiddenAppsAlert) {
            m_hiddenAppsAlert->hide();
            m_hiddenAppsAlert->deleteLater();
        }
        m_hiddenAppsAlert = openMessageBox(name, title, message);
        m_hiddenAppsAlert->setIcon(icon);
        m_hiddenAppsAlert->setWindowTitle(title);
        QPushButton* ok = m_hiddenAppsAlert->addButton(MainWindowController::okTitle, QMessageBox::AcceptRole);
        ok->setObjectName(QStringLiteral("okButton"));
        m_hiddenAppsAlert->setEscapeButton(ok);
        makePlainAndWide(m_hiddenAppsAlert);
        connect(m_hiddenAppsAlert, &QMessageBox::finished, &screen, &HiddenAppsScreenController::dismissAlerts);
        m_hiddenAppsAlert->open();
    };
    connect(&screen, &HiddenAppsScreenController::errorRaised, this, [alert](const QString& message) {
        alert(QStringLiteral("hiddenAppsErrorAlert"), HiddenAppsScreenController::errorTitle,
              message.isEmpty() ? QStringLiteral("Something went wrong.") : message, QMessageBox::Warning);
    });
    connect(&screen, &HiddenAppsScreenController::infoRaised, this, [alert](const QString& message) {
        alert(QStringLiteral("hiddenAppsInfoAlert"), QStringLiteral("QELT Vault"), message, QMessageBox::Information);
    });
    connect(&screen, &HiddenAppsScreenController::deleteConfirmationRequested, this, [this, &screen] {
        QMessageBox* box = openMessageBox(QStringLiteral("hiddenAppDeleteDialog"), screen.deleteConfirmTitle(),
                                          HiddenAppsScreenController::deleteConfirmMessage);
        box->setIcon(QMessageBox::Warning);
        box->setWindowTitle(screen.deleteConfirmTitle());
        QPushButton* trash = box->addButton(QStringLiteral("Move to Trash"), QMessageBox::DestructiveRole);
        trash->setObjectName(QStringLiteral("moveToTrashButton"));
        QPushButton* cancel = box->addButton(MainWindowController::cancelTitle, QMessageBox::RejectRole);
        cancel->setObjectName(QStringLiteral("cancelButton"));
        box->setDefaultButton(cancel);
        box->setEscapeButton(cancel);
        makePlainAndWide(box);
        // Escape and the close button count as Cancel; a lock answers nothing.
        connect(box, &QMessageBox::finished, &screen, [&screen, box, trash] {
            if (box->clickedButton() == trash)
                screen.confirmDelete();
            else
                screen.cancelDelete();
        });
        box->open();
    });

    // The panels open without a loop of their own, as children of this screen: a lock
    // closes them with it, and they then answer "no choice".
    screen.chooseAppPanel = [this](HiddenAppsScreenController::PanelAnswer answer) { openHideAppPanel(this, std::move(answer)); };
    screen.chooseFolderPanel = [this](const HiddenAppEntry& entry, HiddenAppsScreenController::PanelAnswer answer) {
        openRestoreAppPanel(this, entry, std::move(answer));
    };

    // The selection is the main window's (a launch hand-over sets it); the page follows it
    // and reports the user's choice back.
    connect(&screen, &HiddenAppsScreenController::changed, this, [this, &screen] {
        if (screen.selection() != m_controller->selectedHiddenAppID() && m_controller->selectedSection() == SidebarSection::hiddenApps)
            m_controller->selectHiddenApp(screen.selection());
        else if (!m_rendering && m_controller->selectedSection() == SidebarSection::hiddenApps)
            renderDetail();
    });
#endif
}

void MainWindowView::syncHiddenAppsSelection()
{
#if defined(QUILLBOX_HAVE_HIDDENAPPS_UI)
    if (!m_services.hiddenAppsScreen || m_controller->selectedSection() != SidebarSection::hiddenApps)
        return;
    if (m_services.hiddenAppsScreen->selection() != m_controller->selectedHiddenAppID())
        m_services.hiddenAppsScreen->setSelection(m_controller->selectedHiddenAppID());
#endif
}

void MainWindowView::renderHiddenAppDetail()
{
#if defined(QUILLBOX_HAVE_HIDDENAPPS_UI)
    if (m_services.hiddenAppsScreen) {
        HiddenAppsStore& store = m_services.hiddenAppsScreen->store();
        const std::optional<QUuid> id = m_controller->selectedHiddenAppID();
        const std::optional<HiddenAppEntry> entry = id ? store.entry(*id) : std::nullopt;
        if (entry)
            m_detailLayout->addWidget(new HiddenAppDetailView(*entry, store.isMissing(*entry), m_detail));
        else
            m_detailLayout->addWidget(new HiddenAppsAboutView(m_detail));
        return;
    }
#endif
    m_detailLayout->addStretch();
}

QWidget* MainWindowView::buildStorageView()
{
    auto* view = new QWidget(this);
    view->setObjectName(QStringLiteral("storageOverview"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->addWidget(boldLabel(MainWindowController::storageTitle, view, 1.4));
    auto* form = new QFormLayout;
    m_storageUsed = plainLabel(QString(), view);
    m_storageUsed->setObjectName(QStringLiteral("storageUsedValue"));
    m_storageFiles = plainLabel(QString(), view);
    m_storageFiles->setObjectName(QStringLiteral("storageFilesValue"));
    m_storageFolders = plainLabel(QString(), view);
    m_storageFolders->setObjectName(QStringLiteral("storageFoldersValue"));
    form->addRow(QStringLiteral("Encrypted data"), m_storageUsed);
    form->addRow(QStringLiteral("Files"), m_storageFiles);
    form->addRow(QStringLiteral("Folders"), m_storageFolders);
    layout->addLayout(form);
    // A path from this machine: plain text, wrapped anywhere when it is long.
    m_storageLocation = new WrappingLabel(QString(), view);
    m_storageLocation->setObjectName(QStringLiteral("vaultLocationLabel"));
    layout->addWidget(m_storageLocation);
    auto* buttons = new QHBoxLayout;
    auto* refresh = new QPushButton(QStringLiteral("Refresh"), view);
    refresh->setObjectName(QStringLiteral("refreshStorageButton"));
    auto* reveal = new QPushButton(platformTitle(QStringLiteral("Show in Finder")), view);
    reveal->setObjectName(QStringLiteral("showInFinderButton"));
    buttons->addWidget(refresh);
    buttons->addWidget(reveal);
    buttons->addStretch();
    layout->addLayout(buttons);
    layout->addStretch();
    connect(refresh, &QPushButton::clicked, m_controller, &MainWindowController::refreshStorage);
    connect(reveal, &QPushButton::clicked, m_controller, &MainWindowController::showVaultInFileViewer);
    return view;
}

// ---- Rendering

void MainWindowView::render()
{
    if (m_rendering)
        return;
    m_rendering = true;
    const MainWindowController& c = *m_controller;
    const SidebarSection section = c.selectedSection();

    m_sidebar->setCurrentRow(int(allSidebarSections().indexOf(section)));
    const bool faceAvailable = c.isFaceModelAvailable();
    m_faceCard->setEnabled(faceAvailable);
    m_faceCard->setIcon(symbolIcon(c.faceCardIcon()));
    m_faceCard->setText(c.faceCardTitle() + QLatin1Char('\n') + c.faceCardSubtitle());
    m_faceCard->setToolTip(c.faceToolTip());
    m_toolbarFace->setEnabled(faceAvailable);
    m_toolbarFace->setText(c.faceToolbarTitle());
    m_toolbarFace->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_toolbarFace->setToolTip(c.faceToolTip());
    m_newFolder->setVisible(section == SidebarSection::allFiles);
    m_newFolder->setEnabled(c.canCreateFolder());
    m_import->setVisible(section == SidebarSection::allFiles);
    m_import->setEnabled(c.canImport());

    switch (section) {
    case SidebarSection::allFiles:
    case SidebarSection::recent:
    case SidebarSection::favorites:
    case SidebarSection::trash:
        m_content->setCurrentWidget(m_filesView);
        break;
    case SidebarSection::hiddenApps:
        m_content->setCurrentWidget(m_hiddenAppsView);
        break;
    case SidebarSection::projects:
        m_content->setCurrentWidget(m_projectsView);
        break;
    case SidebarSection::tags:
        m_content->setCurrentWidget(m_tagsView);
        break;
    case SidebarSection::storage:
        m_content->setCurrentWidget(m_storageView);
        break;
    }

    if (isFilesSection(section)) {
        m_title->setFullText(c.windowTitle());
        m_count->setText(c.itemCountText());
        m_trashedNotice->setVisible(c.isInTrashedFolder());
        if (m_search->text() != c.searchText())
            m_search->setText(c.searchText());
        m_emptyTrash->setVisible(section == SidebarSection::trash);
        m_emptyTrash->setEnabled(c.canEmptyTrash());
        m_viewPicker->button(int(c.viewMode()))->setChecked(true);
        m_importProgress->setVisible(c.isImporting());
        m_importProgress->setValue(int(c.importProgress() * 1000));
        m_workProgress->setVisible(c.isWorking());
        renderBreadcrumb();
        renderItems();
    }

    const VaultStorageStats& stats = c.storageStats();
    m_storageUsed->setText(fileStyleByteCount(stats.usedBytes));
    m_storageFiles->setText(QString::number(stats.fileCount));
    m_storageFolders->setText(QString::number(stats.folderCount));
    m_storageLocation->setText(c.vaultLocationLine());

    syncHiddenAppsSelection();
    renderDetail();
    m_rendering = false;
    // Each showing of the Hidden Apps section reads the list again.
    const bool hiddenAppsShown = section == SidebarSection::hiddenApps;
    if (hiddenAppsShown && !m_hiddenAppsShown) {
#if defined(QUILLBOX_HAVE_HIDDENAPPS_UI)
        if (m_services.hiddenAppsScreen)
            m_services.hiddenAppsScreen->appear();
#endif
    }
    m_hiddenAppsShown = hiddenAppsShown;
    // Dialogs open after the window reflects the state they ask about.
    QTimer::singleShot(0, this, &MainWindowView::syncDialogs);
}

void MainWindowView::renderBreadcrumb()
{
    const bool shown = m_controller->showsBreadcrumbBar();
    m_breadcrumbBar->setVisible(shown);
    clearLayout(m_breadcrumbLayout);
    if (!shown)
        return;
    auto* root = new QPushButton(m_controller->breadcrumbRootTitle(), m_breadcrumbBar);
    root->setObjectName(QStringLiteral("breadcrumbRoot"));
    root->setFlat(true);
    if (m_controller->isInTrashedFolder())
        root->setIcon(symbolIcon(QStringLiteral("trash.fill")));
    connect(root, &QPushButton::clicked, m_controller, &MainWindowController::goToRoot);
    m_breadcrumbLayout->addWidget(root);
    const QList<VaultObject> path = m_controller->breadcrumb();
    for (int i = 0; i < path.size(); ++i) {
        QLabel* chevron = plainLabel(QString(), m_breadcrumbBar);
        chevron->setPixmap(symbolIcon(QStringLiteral("chevron.right")).pixmap(12, 12));
        m_breadcrumbLayout->addWidget(chevron);
        // Button texts are never markup; a long name is shortened and whole in the tooltip.
        const QString name = m_controller->displayName(path.at(i));
        auto* crumb = new QPushButton(elidedName(name, font(), kCrumbWidth), m_breadcrumbBar);
        crumb->setObjectName(QStringLiteral("breadcrumb_%1").arg(i));
        crumb->setFlat(true);
        crumb->setToolTip(plainToolTip(name));
        connect(crumb, &QPushButton::clicked, m_controller, [this, i] { m_controller->goToBreadcrumb(i); });
        m_breadcrumbLayout->addWidget(crumb);
    }
    m_breadcrumbLayout->addStretch();
    auto* up = toolButton(QStringLiteral("upButton"), QStringLiteral("arrow.up.left"), QString(),
                          QStringLiteral("Go to parent folder"), m_breadcrumbBar);
    connect(up, &QToolButton::clicked, m_controller, &MainWindowController::goUp);
    m_breadcrumbLayout->addWidget(up);
}

void MainWindowView::renderItems()
{
    const MainWindowController& c = *m_controller;
    const QList<VaultObject> shown = c.shownItems();
    const std::optional<QUuid> selected = c.selectedItemID();

    // Rows are rebuilt only when what they show changed: a selection change arrives from
    // inside the list's own signal, where deleting its rows would pull the floor away.
    QStringList signature;
    for (const VaultObject& item : shown) {
        signature << item.id.toString() + QLatin1Char('|') + c.displayName(item) + QLatin1Char('|')
                + QString::number(item.isFavorite) + QLatin1Char('|') + QString::number(item.size) + QLatin1Char('|')
                + QString::number(item.modifiedAt.toMSecsSinceEpoch());
    }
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
    const bool rebuild = m_list->topLevelItemCount() == 0 && m_grid->count() == 0;
    const QIcon star = symbolIcon(QStringLiteral("star.fill"));
    for (const VaultObject& item : shown) {
        if (!rebuild)
            break;
        const QString name = c.displayName(item);
        const QIcon icon = symbolIcon(MainWindowController::itemIcon(item));
        const QString id = item.id.toString(QUuid::WithoutBraces);

        auto* row = new QTreeWidgetItem(m_list);
        row->setIcon(0, icon);
        row->setText(0, name);
        row->setToolTip(0, plainToolTip(name));
        // Tall enough for accents above capitals ("Ä") and descenders below, whatever the
        // font: the line's full height and a margin, never less than the icon.
        row->setSizeHint(0, QSize(0, std::max(m_list->fontMetrics().height() + 8, 24)));
        row->setData(0, kIdRole, id);
        row->setText(1, item.isFolder() ? QString() : fileStyleByteCount(item.size));
        row->setText(2, MainWindowController::formattedDate(item.modifiedAt));
        if (item.isFavorite)
            row->setIcon(3, star);
        row->setSelected(selected && *selected == item.id);

        auto* cell = new QListWidgetItem(
            icon, gridName(item.isFavorite ? name + QStringLiteral(" \u2605") : name, m_grid->fontMetrics(), kGridTextWidth), m_grid);
        cell->setData(kIdRole, id);
        cell->setToolTip(plainToolTip(name));
        cell->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
        cell->setSelected(selected && *selected == item.id);
    }
    if (shown.isEmpty()) {
        m_emptyIcon->setPixmap(symbolIcon(c.emptyStateIcon()).pixmap(48, 48));
        m_emptyText->setText(c.emptyStateText());
        m_itemsStack->setCurrentWidget(m_emptyState);
    } else {
        m_itemsStack->setCurrentWidget(c.viewMode() == ViewMode::grid ? static_cast<QWidget*>(m_grid) : m_list);
    }
}

void MainWindowView::renderDetail()
{
    clearLayout(m_detailLayout);
    const MainWindowController& c = *m_controller;
    if (c.selectedSection() == SidebarSection::hiddenApps) {
        renderHiddenAppDetail();
        return;
    }
    const std::optional<VaultObject> item = c.selectedItem();
    if (!item) {
        m_detailLayout->addStretch();
        QLabel* icon = plainLabel(QString(), m_detail);
        icon->setPixmap(symbolIcon(QStringLiteral("lock.doc")).pixmap(48, 48));
        icon->setAlignment(Qt::AlignCenter);
        QLabel* text = plainLabel(MainWindowController::noSelectionText, m_detail);
        text->setObjectName(QStringLiteral("noSelectionLabel"));
        text->setAlignment(Qt::AlignCenter);
        text->setForegroundRole(QPalette::PlaceholderText);
        m_detailLayout->addWidget(icon);
        m_detailLayout->addWidget(text);
        m_detailLayout->addStretch();
        return;
    }
    QLabel* icon = plainLabel(QString(), m_detail);
    icon->setPixmap(symbolIcon(MainWindowController::itemIcon(*item)).pixmap(56, 56));
    m_detailLayout->addWidget(icon);
    auto* name = new WrappingLabel(c.displayName(*item), m_detail);
    bold(name, 1.3);
    name->setObjectName(QStringLiteral("detailName"));
    m_detailLayout->addWidget(name);
    QLabel* kind = plainLabel(MainWindowController::kindText(*item), m_detail);
    kind->setObjectName(QStringLiteral("detailKind"));
    kind->setForegroundRole(QPalette::PlaceholderText);
    m_detailLayout->addWidget(kind);
    auto* form = new QFormLayout;
    for (const DetailField& field : c.detailFields(*item)) {
        QLabel* value = plainLabel(field.value, m_detail);
        value->setObjectName(QStringLiteral("detail") + field.label);
        form->addRow(field.label, value);
    }
    m_detailLayout->addLayout(form);
    if (!item->isFolder()) {
        QLabel* note = plainLabel(MainWindowController::openedFilesNote, m_detail);
        note->setObjectName(QStringLiteral("detailNote"));
        note->setWordWrap(true);
        note->setForegroundRole(QPalette::PlaceholderText);
        m_detailLayout->addWidget(note);
    }
    const VaultObject target = *item;
    for (const ItemActionEntry& entry : c.detailActions(target)) {
        auto* button = new QPushButton(entry.title, m_detail);
        button->setObjectName(QStringLiteral("detailAction_%1").arg(int(entry.action)));
        const ItemAction action = entry.action;
        connect(button, &QPushButton::clicked, m_controller, [this, action, target] { m_controller->trigger(action, target); });
        m_detailLayout->addWidget(button);
    }
    m_detailLayout->addStretch();
}

std::optional<VaultObject> MainWindowView::itemWithID(const QUuid& id) const
{
    for (const VaultObject& item : m_controller->items()) {
        if (item.id == id)
            return item;
    }
    return std::nullopt;
}

QMenu* MainWindowView::contextMenuFor(const VaultObject& item, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("itemContextMenu"));
    for (const ItemActionEntry& entry : m_controller->contextActions(item)) {
        if (entry.dividerBefore)
            menu->addSeparator();
        QAction* action = menu->addAction(entry.title);
        const ItemAction kind = entry.action;
        // Run after the menu closed, so a dialog never opens under a closing popup.
        connect(action, &QAction::triggered, m_controller, [this, kind, item] {
            QTimer::singleShot(0, m_controller, [this, kind, item] { m_controller->trigger(kind, item); });
        });
    }
    return menu;
}

void MainWindowView::showContextMenu(const QPoint& globalPosition, const QUuid& id)
{
    const std::optional<VaultObject> item = itemWithID(id);
    if (!item)
        return;
    m_controller->selectItem(id);
    QMenu* menu = contextMenuFor(*item, this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPosition);
}

// ---- Dialogs and sheets

QMessageBox* MainWindowView::openMessageBox(const QString& name, const QString& text, const QString& informative)
{
    auto* box = new QMessageBox(this);
    box->setObjectName(name);
    box->setText(text);
    // Names in the message may be long and unbroken: they wrap instead of widening the box.
    box->setInformativeText(wrappable(informative));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    makePlainAndWide(box);
    return box;
}

QDialog* MainWindowView::openNamePrompt(const QString& name, const NamePromptSheet& sheet, const QString& text,
                                        std::function<void(const QString&)> onText, std::function<void()> onSubmit,
                                        std::function<void()> onCancel)
{
    auto* dialog = new QDialog(this);
    dialog->setObjectName(name);
    dialog->setWindowTitle(sheet.title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(boldLabel(sheet.title, dialog, 1.2));
    auto* field = new QLineEdit(text, dialog);
    field->setObjectName(QStringLiteral("nameField"));
    field->setPlaceholderText(sheet.placeholder);
    field->setMinimumWidth(280);
    layout->addWidget(field);
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* cancel = buttons->addButton(MainWindowController::cancelTitle, QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    QPushButton* submit = buttons->addButton(sheet.actionTitle, QDialogButtonBox::AcceptRole);
    submit->setObjectName(QStringLiteral("submitButton"));
    submit->setDefault(true);
    submit->setEnabled(NamePromptSheet::canSubmit(text));
    layout->addWidget(buttons);
    connect(field, &QLineEdit::textChanged, dialog, [submit, onText](const QString& value) {
        submit->setEnabled(NamePromptSheet::canSubmit(value));
        onText(value);
    });
    // Return and the action button act only while the name is usable. The sheet stays
    // until the controller is done with it: a name the vault refuses leaves it open with
    // what was typed, under the error.
    connect(buttons, &QDialogButtonBox::accepted, dialog, [field, onSubmit] {
        if (NamePromptSheet::canSubmit(field->text()))
            onSubmit();
    });
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // Cancel, Escape and the window's close button end here, so the sheet never comes
    // back by itself.
    connect(dialog, &QDialog::finished, this, [onCancel](int) { onCancel(); });
    dialog->open();
    field->setFocus();
    field->selectAll();
    return dialog;
}

void MainWindowView::syncDialogs()
{
    // A screen the root window has put away (hidden on purpose when the vault locked)
    // opens nothing more: what was open has been closed with it.
    if (isHidden() && testAttribute(Qt::WA_WState_ExplicitShowHide))
        return;
    MainWindowController& c = *m_controller;
    auto closeIfOpen = [](auto& pointer) {
        if (pointer) {
            pointer->hide();
            pointer->deleteLater();
            pointer.clear();
        }
    };

    if (c.showNewFolderSheet() && !m_newFolderSheet) {
        m_newFolderSheet = openNamePrompt(
            QStringLiteral("newFolderSheet"), MainWindowController::newFolderSheet, c.newFolderName(),
            [this](const QString& text) { m_controller->setNewFolderName(text); },
            [this] { m_controller->submitNewFolder(); }, [this] { m_controller->cancelNewFolder(); });
    } else if (!c.showNewFolderSheet()) {
        closeIfOpen(m_newFolderSheet);
    }

    if (c.renameTarget() && !m_renameSheet) {
        m_renameSheet = openNamePrompt(
            QStringLiteral("renameSheet"), MainWindowController::renameSheet, c.renameName(),
            [this](const QString& text) { m_controller->setRenameName(text); }, [this] { m_controller->submitRename(); },
            [this] { m_controller->cancelRename(); });
    } else if (!c.renameTarget()) {
        closeIfOpen(m_renameSheet);
    }

    if (c.showDeleteConfirm() && !m_deleteDialog) {
        m_deleteDialog = openMessageBox(QStringLiteral("deleteConfirmDialog"), MainWindowController::deleteConfirmTitle,
                                        MainWindowController::deleteConfirmMessage);
        m_deleteDialog->setIcon(QMessageBox::Warning);
        QPushButton* remove = m_deleteDialog->addButton(MainWindowController::deleteButtonTitle, QMessageBox::DestructiveRole);
        remove->setObjectName(QStringLiteral("deleteButton"));
        QPushButton* cancel = m_deleteDialog->addButton(MainWindowController::cancelTitle, QMessageBox::RejectRole);
        cancel->setObjectName(QStringLiteral("cancelButton"));
        m_deleteDialog->setDefaultButton(cancel);
        m_deleteDialog->setEscapeButton(cancel);
        makePlainAndWide(m_deleteDialog);
        // Escape and the close button count as Cancel.
        QMessageBox* box = m_deleteDialog;
        connect(box, &QMessageBox::finished, this, [this, box, remove] {
            if (box->clickedButton() == remove)
                m_controller->confirmDelete();
            else
                m_controller->cancelDelete();
        });
        box->open();
    } else if (!c.showDeleteConfirm()) {
        closeIfOpen(m_deleteDialog);
    }

    if (c.showEmptyTrashConfirm() && !m_emptyTrashDialog) {
        m_emptyTrashDialog = openMessageBox(QStringLiteral("emptyTrashDialog"), MainWindowController::emptyTrashConfirmTitle,
                                            MainWindowController::emptyTrashConfirmMessage);
        m_emptyTrashDialog->setIcon(QMessageBox::Warning);
        QPushButton* empty = m_emptyTrashDialog->addButton(MainWindowController::emptyTrashTitle, QMessageBox::DestructiveRole);
        empty->setObjectName(QStringLiteral("emptyTrashConfirmButton"));
        QPushButton* cancel = m_emptyTrashDialog->addButton(MainWindowController::cancelTitle, QMessageBox::RejectRole);
        cancel->setObjectName(QStringLiteral("cancelButton"));
        m_emptyTrashDialog->setDefaultButton(cancel);
        m_emptyTrashDialog->setEscapeButton(cancel);
        makePlainAndWide(m_emptyTrashDialog);
        QMessageBox* box = m_emptyTrashDialog;
        connect(box, &QMessageBox::finished, this, [this, box, empty] {
            if (box->clickedButton() == empty)
                m_controller->confirmEmptyTrash();
            else
                m_controller->cancelEmptyTrash();
        });
        box->open();
    } else if (!c.showEmptyTrashConfirm()) {
        closeIfOpen(m_emptyTrashDialog);
    }

    if (c.showExportWarning() && !m_exportWarning) {
        m_exportWarning = openMessageBox(QStringLiteral("exportWarningDialog"), MainWindowController::exportWarningMessage,
                                         MainWindowController::exportWarningInformative);
        m_exportWarning->setIcon(QMessageBox::Warning);
        QPushButton* exportButton = m_exportWarning->addButton(MainWindowController::exportButtonTitle, QMessageBox::AcceptRole);
        exportButton->setObjectName(QStringLiteral("exportButton"));
        QPushButton* cancel = m_exportWarning->addButton(MainWindowController::cancelTitle, QMessageBox::RejectRole);
        cancel->setObjectName(QStringLiteral("cancelButton"));
        m_exportWarning->setDefaultButton(exportButton);
        m_exportWarning->setEscapeButton(cancel);
        makePlainAndWide(m_exportWarning);
        QMessageBox* box = m_exportWarning;
        connect(box, &QMessageBox::finished, this, [this, box, exportButton] {
            // The save panel opens once the warning has gone.
            QTimer::singleShot(0, m_controller, [this, accepted = box->clickedButton() == exportButton] {
                if (accepted)
                    m_controller->confirmExport();
                else
                    m_controller->cancelExport();
            });
        });
        box->open();
    } else if (!c.showExportWarning()) {
        closeIfOpen(m_exportWarning);
    }

    if (c.showError() && !m_errorAlert) {
        m_errorAlert = openMessageBox(QStringLiteral("errorAlert"), c.errorTitle(), c.errorMessage());
        m_errorAlert->setIcon(QMessageBox::Warning);
        m_errorAlert->setWindowTitle(c.errorTitle());
        QPushButton* ok = m_errorAlert->addButton(MainWindowController::okTitle, QMessageBox::AcceptRole);
        ok->setObjectName(QStringLiteral("okButton"));
        m_errorAlert->setEscapeButton(ok);
        makePlainAndWide(m_errorAlert);
        connect(m_errorAlert, &QMessageBox::finished, m_controller, &MainWindowController::dismissError);
        m_errorAlert->open();
    } else if (c.showError()
               && (m_errorAlert->text() != c.errorTitle() || m_errorAlert->informativeText() != wrappable(c.errorMessage()))) {
        // A second error while the alert is up (an import report after a failed open):
        // the alert shows the latest.
        m_errorAlert->setWindowTitle(c.errorTitle());
        m_errorAlert->setText(c.errorTitle());
        m_errorAlert->setInformativeText(wrappable(c.errorMessage()));
        makePlainAndWide(m_errorAlert);
    } else if (!c.showError()) {
        closeIfOpen(m_errorAlert);
    }

    if (c.showFaceEnrollment() && !m_faceEnrollmentSheet) {
        m_faceEnrollmentSheet = m_services.openFaceEnrollment ? m_services.openFaceEnrollment(this) : nullptr;
        if (m_faceEnrollmentSheet) {
            // The sheet deletes itself when it closes (also when a lock closes it with this
            // screen); only then is the request over.
            connect(m_faceEnrollmentSheet, &QObject::destroyed, m_controller, &MainWindowController::closeFaceEnrollment);
        } else {
            // Nothing can show it: the request ends here, so it is not repeated on every unlock.
            c.closeFaceEnrollment();
        }
    }
}

// ---- Keys

void MainWindowView::installShortcuts()
{
    // Window-wide while this screen shows, wherever the focus is (also nowhere, right
    // after the unlock), and never while a sheet or dialog is open over the window.
    auto shortcut = [this](const QKeySequence& keys, const QString& name, auto slot) {
        auto* s = new QShortcut(keys, this);
        s->setObjectName(name);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, slot);
        return s;
    };
    // Import (Ctrl+I) and New Folder (Ctrl+Shift+N) are the window's Vault menu commands.
    shortcut(QKeySequence(Qt::Key_Escape), QStringLiteral("clearSearchShortcut"), [this] { m_controller->clearSearch(); });
}

bool MainWindowView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_search && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && m_controller->clearSearch()) {
        return true;
    }
    if ((watched == m_list || watched == m_grid) && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() & ~Qt::KeypadModifier)
            return QWidget::eventFilter(watched, event);
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            m_controller->openSelected();
            return true;
        case Qt::Key_Delete:
            m_controller->deleteSelected();
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace Quillbox
