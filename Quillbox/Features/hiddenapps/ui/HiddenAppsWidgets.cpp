#include "HiddenAppsWidgets.h"

#include "HiddenAppIcons.h"
#include "HiddenAppPanels.h"
#include "HiddenAppsLook.h"

#include "Quillbox/Core/common/PlatformWords.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace Quillbox {

using namespace HiddenAppsLook;

// Lays its widgets out in rows that wrap at the available width, in the order they were
// added (the cards of the grid).
class FlowLayout final : public QLayout {
public:
    explicit FlowLayout(QWidget* parent, int spacing)
        : QLayout(parent)
        , m_spacing(spacing)
    {
        setContentsMargins(0, 0, 0, 0);
    }
    ~FlowLayout() override
    {
        while (QLayoutItem* item = takeAt(0))
            delete item;
    }
    FlowLayout(const FlowLayout&) = delete;
    FlowLayout& operator=(const FlowLayout&) = delete;

    // The widgets in this order; the layout's items follow without recreating any widget.
    // Laid out at once, so a new card never waits in a corner at its default size.
    void setOrder(const std::vector<QWidget*>& widgets)
    {
        while (QLayoutItem* item = takeAt(0))
            delete item;
        for (QWidget* widget : widgets)
            addWidget(widget);
        invalidate();
        if (parentWidget() && parentWidget()->isVisible())
            activate();
    }

    void addItem(QLayoutItem* item) override { m_items.append(item); }
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override { return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr; }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSize() const override
    {
        QSize size;
        for (const QLayoutItem* item : m_items)
            size = size.expandedTo(item->minimumSize());
        const QMargins margins = contentsMargins();
        return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
    }
    void setGeometry(const QRect& rect) override
    {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }

private:
    int arrange(const QRect& rect, bool place) const
    {
        const QRect area = rect.marginsRemoved(contentsMargins());
        int x = area.x();
        int y = area.y();
        int rowHeight = 0;
        for (QLayoutItem* item : m_items) {
            if (item->isEmpty())
                continue;
            const QSize size = item->sizeHint();
            if (x > area.x() && x + size.width() > area.right() + 1) {
                x = area.x();
                y += rowHeight + m_spacing;
                rowHeight = 0;
            }
            if (place)
                item->setGeometry(QRect(QPoint(x, y), size));
            x += size.width() + m_spacing;
            rowHeight = std::max(rowHeight, size.height());
        }
        return y + rowHeight - rect.y() + contentsMargins().bottom();
    }

    QList<QLayoutItem*> m_items;
    int m_spacing;
};

// A rounded card that shows when it is selected or under the pointer.
class CardFrame : public QFrame {
public:
    explicit CardFrame(QWidget* parent)
        : QFrame(parent)
    {
        setFixedWidth(kCardWidth);
        setAttribute(Qt::WA_Hover);
        setProperty("selected", false);
    }
    void setSelected(bool selected)
    {
        if (m_selected != selected) {
            m_selected = selected;
            setProperty("selected", selected);
            update();
        }
    }
    [[nodiscard]] bool isSelected() const { return m_selected; }

protected:
    // The highlight follows the pointer itself, not enter and leave events: a popup or a
    // modal panel can swallow the leave, and a card would stay lit. The grid repaints as a
    // whole, so a card the pointer left unnoticed goes dark when it enters another.
    void enterEvent(QEnterEvent* event) override
    {
        repaintGrid();
        QFrame::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override
    {
        repaintGrid();
        QFrame::leaveEvent(event);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPalette& colors = palette();
        QColor fill = colors.color(QPalette::AlternateBase);
        if (isEnabled() && rect().contains(mapFromGlobal(QCursor::pos())))
            fill = colors.color(QPalette::Midlight);
        QPen border(colors.color(QPalette::Mid), 1);
        if (m_selected) {
            QColor tint = colors.color(QPalette::Highlight);
            tint.setAlpha(48);
            fill = tint;
            border = QPen(colors.color(QPalette::Highlight), 2);
        }
        if (hasFocus())
            border.setStyle(Qt::DashLine);
        painter.setPen(border);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 10, 10);
    }

private:
    void repaintGrid()
    {
        if (QWidget* grid = parentWidget())
            grid->update();
        else
            update();
    }

    bool m_selected = false;
};

// One hidden app: icon, name, caption, status pill (or a spinner while it is busy), "Open",
// "Restore" and the "…" menu; a click selects it, a double click opens it, the context
// menu offers the card's actions.
class HiddenAppCard final : public CardFrame {
public:
    HiddenAppCard(HiddenAppsScreenController& controller, HiddenAppIconLoader& icons,
                  std::function<void(const HiddenAppEntry&, bool, const QPoint&)> showMenu, QWidget* parent)
        : CardFrame(parent)
        , m_controller(controller)
        , m_icons(icons)
        , m_showMenu(std::move(showMenu))
    {
        setObjectName(QStringLiteral("hiddenAppCard"));
        setFocusPolicy(Qt::StrongFocus);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 12, 12, 12);
        layout->setSpacing(6);
        m_icon = new QLabel(this);
        m_icon->setObjectName(QStringLiteral("hiddenAppIcon"));
        m_icon->setFixedSize(kIconSize, kIconSize);
        layout->addWidget(m_icon, 0, Qt::AlignHCenter);
        m_name = cardLabel(QString(), this, "hiddenAppName");
        QFont bold = m_name->font();
        bold.setBold(true);
        m_name->setFont(bold);
        layout->addWidget(m_name);
        m_caption = cardLabel(QString(), this, "hiddenAppCaption");
        m_caption->setForegroundRole(QPalette::PlaceholderText);
        layout->addWidget(m_caption);

        auto* status = new QHBoxLayout;
        status->addStretch(1);
        m_statusIcon = new QLabel(this);
        m_statusIcon->setObjectName(QStringLiteral("hiddenAppStatusIcon"));
        status->addWidget(m_statusIcon);
        m_status = new QLabel(this);
        m_status->setObjectName(QStringLiteral("hiddenAppStatus"));
        status->addWidget(m_status);
        m_spinner = spinner(this, "hiddenAppSpinner");
        status->addWidget(m_spinner);
        status->addStretch(1);
        layout->addLayout(status);

        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(4);
        m_open = new QPushButton(themeIcon("media-playback-start", QStyle::SP_MediaPlay), QStringLiteral("Open"), this);
        m_open->setObjectName(QStringLiteral("hiddenAppOpenButton"));
        m_open->setAutoDefault(false);
        QFont prominent = m_open->font();
        prominent.setBold(true);
        m_open->setFont(prominent);
        m_restore = new QPushButton(QStringLiteral("Restore"), this);
        m_restore->setObjectName(QStringLiteral("hiddenAppRestoreButton"));
        m_restore->setAutoDefault(false);
        m_more = new QToolButton(this);
        m_more->setObjectName(QStringLiteral("hiddenAppMoreButton"));
        m_more->setText(QStringLiteral("…"));
        m_more->setToolTip(QStringLiteral("More"));
        m_more->setIcon(themeIcon("view-more-horizontal-symbolic"));
        buttons->addWidget(m_open, 1);
        buttons->addWidget(m_restore, 1);
        buttons->addWidget(m_more);
        layout->addLayout(buttons);

        connect(m_open, &QPushButton::clicked, this, [this] {
            m_controller.setSelection(m_entry.id);
            m_controller.open(m_entry);
        });
        connect(m_restore, &QPushButton::clicked, this, [this] {
            m_controller.setSelection(m_entry.id);
            m_controller.chooseRestoreDestination(m_entry);
        });
        connect(m_more, &QToolButton::clicked, this, [this] {
            m_controller.setSelection(m_entry.id);
            m_showMenu(m_entry, false, m_more->mapToGlobal(QPoint(0, m_more->height())));
        });
    }

    [[nodiscard]] const HiddenAppEntry& entry() const { return m_entry; }

    void render(const HiddenAppEntry& entry)
    {
        m_entry = entry;
        setProperty("entryId", entry.id);
        setAccessibleName(entry.displayName);
        m_icon->setPixmap(m_icons.icon(entry).pixmap(kIconSize, kIconSize));
        m_name->setText(entry.displayName);
        m_caption->setText(HiddenAppsScreenController::caption(entry));
        const bool missing = m_controller.store().isMissing(entry);
        const bool busyHere = m_controller.busyEntryID() == entry.id;
        m_status->setText(missing ? QStringLiteral("Missing") : QStringLiteral("Hidden"));
        QPalette colors = m_status->palette();
        colors.setColor(QPalette::WindowText, missing ? missingColor() : palette().color(QPalette::PlaceholderText));
        m_status->setPalette(colors);
        const QIcon statusIcon = missing ? themeIcon("dialog-warning", QStyle::SP_MessageBoxWarning) : themeIcon("view-conceal-symbolic");
        m_statusIcon->setPixmap(statusIcon.isNull() ? QPixmap() : statusIcon.pixmap(14, 14));
        m_status->setVisible(!busyHere);
        m_statusIcon->setVisible(!busyHere && !statusIcon.isNull());
        m_spinner->setVisible(busyHere);
        const bool busy = m_controller.isBusy();
        m_open->setEnabled(!busy && !missing);
        m_restore->setEnabled(!busy);
        m_more->setEnabled(!busy);
        setSelected(m_controller.selection() == entry.id);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            m_controller.setSelection(m_entry.id);
        CardFrame::mousePressEvent(event);
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            activate();
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            activate();
        else if (event->key() == Qt::Key_Space)
            m_controller.setSelection(m_entry.id);
        else
            CardFrame::keyPressEvent(event);
    }
    void contextMenuEvent(QContextMenuEvent* event) override
    {
        m_controller.setSelection(m_entry.id);
        m_showMenu(m_entry, true, event->globalPos());
    }

private:
    void activate()
    {
        m_controller.setSelection(m_entry.id);
        // Opening checks for a missing bundle itself and says so.
        if (!m_controller.isBusy())
            m_controller.open(m_entry);
    }

    HiddenAppsScreenController& m_controller;
    HiddenAppIconLoader& m_icons;
    std::function<void(const HiddenAppEntry&, bool, const QPoint&)> m_showMenu;
    HiddenAppEntry m_entry;
    QLabel* m_icon;
    QLabel* m_name;
    QLabel* m_caption;
    QLabel* m_statusIcon;
    QLabel* m_status;
    QProgressBar* m_spinner;
    QPushButton* m_open;
    QPushButton* m_restore;
    QToolButton* m_more;
};

// A stored app no entry names: icon, name, size, and "Recover".
class RecoverableAppCard final : public CardFrame {
public:
    RecoverableAppCard(HiddenAppsScreenController& controller, HiddenAppIconLoader& icons, QWidget* parent)
        : CardFrame(parent)
        , m_controller(controller)
        , m_icons(icons)
    {
        setObjectName(QStringLiteral("recoverableAppCard"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 12, 12, 12);
        layout->setSpacing(6);
        m_icon = new QLabel(this);
        m_icon->setObjectName(QStringLiteral("recoverableAppIcon"));
        m_icon->setFixedSize(kIconSize, kIconSize);
        layout->addWidget(m_icon, 0, Qt::AlignHCenter);
        m_name = cardLabel(QString(), this, "recoverableAppName");
        QFont bold = m_name->font();
        bold.setBold(true);
        m_name->setFont(bold);
        layout->addWidget(m_name);
        m_caption = cardLabel(QString(), this, "recoverableAppCaption");
        m_caption->setForegroundRole(QPalette::PlaceholderText);
        layout->addWidget(m_caption);
        auto* status = new QHBoxLayout;
        status->addStretch(1);
        m_status = new QLabel(HiddenAppsScreenController::recoverableStatus, this);
        m_status->setObjectName(QStringLiteral("recoverableAppStatus"));
        m_status->setForegroundRole(QPalette::PlaceholderText);
        status->addWidget(m_status);
        m_spinner = spinner(this, "recoverableAppSpinner");
        status->addWidget(m_spinner);
        status->addStretch(1);
        layout->addLayout(status);
        m_recover = new QPushButton(HiddenAppsScreenController::recoverTitle, this);
        m_recover->setObjectName(QStringLiteral("recoverAppButton"));
        m_recover->setAutoDefault(false);
        layout->addWidget(m_recover);
        connect(m_recover, &QPushButton::clicked, this, [this] { m_controller.recover(m_app); });
    }

    [[nodiscard]] const RecoverableApp& app() const { return m_app; }

    void render(const RecoverableApp& app)
    {
        m_app = app;
        setProperty("storedPath", app.path);
        setAccessibleName(app.displayName);
        m_icon->setPixmap(m_icons.icon(app).pixmap(kIconSize, kIconSize));
        m_name->setText(app.displayName);
        m_caption->setText(HiddenAppsScreenController::formattedSize(app.sizeBytes));
        m_caption->setToolTip(app.path);
        const bool busyHere = m_controller.recoveringPath() == app.path;
        m_status->setVisible(!busyHere);
        m_spinner->setVisible(busyHere);
        m_recover->setEnabled(!m_controller.isBusy());
    }

private:
    HiddenAppsScreenController& m_controller;
    HiddenAppIconLoader& m_icons;
    RecoverableApp m_app;
    QLabel* m_icon;
    QLabel* m_name;
    QLabel* m_caption;
    QLabel* m_status;
    QProgressBar* m_spinner;
    QPushButton* m_recover;
};

HiddenAppsView::HiddenAppsView(HiddenAppsScreenController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_icons(new HiddenAppIconLoader(controller.store().service(), this))
{
    setObjectName(QStringLiteral("hiddenAppsView"));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    m_header = label(QString(), this, "hiddenAppsHeader");
    QFont headerFont = m_header->font();
    headerFont.setBold(true);
    headerFont.setPointSizeF(headerFont.pointSizeF() * 1.3);
    m_header->setFont(headerFont);
    titles->addWidget(m_header);
    auto* subtitle = label(HiddenAppsScreenController::subtitle, this);
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    titles->addWidget(subtitle);
    top->addLayout(titles, 1);
    m_busy = spinner(this, "hiddenAppsBusy");
    top->addWidget(m_busy);
    const QIcon plus = themeIcon("list-add");
    const QString hideHelp = platformText(QStringLiteral("Move a macOS app into QELT Vault"));
    m_hide = new QPushButton(plus, QStringLiteral("Hide App"), this);
    m_hide->setObjectName(QStringLiteral("hideAppButton"));
    m_hide->setToolTip(hideHelp);
    m_hide->setDefault(true);
    top->addWidget(m_hide);
    layout->addLayout(top);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("hiddenAppsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 8, 0, 8);
    contentLayout->setSpacing(16);

    m_empty = new QWidget(content);
    m_empty->setObjectName(QStringLiteral("hiddenAppsEmpty"));
    auto* emptyLayout = new QVBoxLayout(m_empty);
    emptyLayout->setSpacing(10);
    emptyLayout->addStretch(1);
    auto* emptyIcon = new QLabel(m_empty);
    emptyIcon->setPixmap(m_icons->genericIcon().pixmap(56, 56));
    emptyIcon->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(emptyIcon);
    auto* emptyTitle = label(HiddenAppsScreenController::emptyTitle, m_empty, "hiddenAppsEmptyTitle");
    emptyTitle->setAlignment(Qt::AlignCenter);
    QFont emptyTitleFont = emptyTitle->font();
    emptyTitleFont.setBold(true);
    emptyTitleFont.setPointSizeF(emptyTitleFont.pointSizeF() * 1.2);
    emptyTitle->setFont(emptyTitleFont);
    emptyLayout->addWidget(emptyTitle);
    auto* emptyMessage = label(HiddenAppsScreenController::emptyMessage, m_empty, "hiddenAppsEmptyMessage");
    emptyMessage->setAlignment(Qt::AlignCenter);
    emptyMessage->setForegroundRole(QPalette::PlaceholderText);
    emptyLayout->addWidget(emptyMessage);
    m_emptyHide = new QPushButton(plus, QStringLiteral("Hide App"), m_empty);
    m_emptyHide->setObjectName(QStringLiteral("emptyHideAppButton"));
    m_emptyHide->setToolTip(hideHelp);
    m_emptyHide->setAutoDefault(false);
    emptyLayout->addWidget(m_emptyHide, 0, Qt::AlignHCenter);
    emptyLayout->addStretch(1);
    contentLayout->addWidget(m_empty, 1);

    m_grid = new QWidget(content);
    m_grid->setObjectName(QStringLiteral("hiddenAppsGrid"));
    m_gridLayout = new FlowLayout(m_grid, 12);
    contentLayout->addWidget(m_grid);

    m_recoverable = new QWidget(content);
    m_recoverable->setObjectName(QStringLiteral("hiddenAppsRecoverable"));
    auto* recoverableLayout = new QVBoxLayout(m_recoverable);
    recoverableLayout->setContentsMargins(0, 0, 0, 0);
    auto* recoverableTitle = label(HiddenAppsScreenController::recoverableTitle, m_recoverable, "hiddenAppsRecoverableTitle");
    QFont sectionFont = recoverableTitle->font();
    sectionFont.setBold(true);
    recoverableTitle->setFont(sectionFont);
    recoverableLayout->addWidget(recoverableTitle);
    auto* recoverableMessage = label(HiddenAppsScreenController::recoverableMessage, m_recoverable, "hiddenAppsRecoverableMessage");
    recoverableMessage->setForegroundRole(QPalette::PlaceholderText);
    recoverableLayout->addWidget(recoverableMessage);
    auto* recoverableGrid = new QWidget(m_recoverable);
    m_recoverableLayout = new FlowLayout(recoverableGrid, 12);
    recoverableLayout->addWidget(recoverableGrid);
    contentLayout->addWidget(m_recoverable);

    m_info = new QFrame(content);
    m_info->setObjectName(QStringLiteral("hiddenAppsInfo"));
    auto* infoLayout = new QHBoxLayout(m_info);
    infoLayout->setContentsMargins(0, 0, 0, 0);
    auto* infoIcon = new QLabel(m_info);
    const QIcon information = themeIcon("dialog-information", QStyle::SP_MessageBoxInformation);
    infoIcon->setPixmap(information.pixmap(24, 24));
    infoLayout->addWidget(infoIcon, 0, Qt::AlignTop);
    infoLayout->addWidget(label(platformText(QStringLiteral("How hidden apps work\nApps keep working normally while hidden. Their bundles live unencrypted inside QELT Vault "
                                                            "because macOS must be able to run them. If an app belongs to another account, macOS asks for "
                                                            "administrator approval the first time it is hidden. Apps protected by the sealed system volume, "
                                                            "such as Safari, cannot be moved. Vault backups and deletion backups skip hidden apps.")),
                                     m_info, "hiddenAppsInfoCard"),
                           1);
    contentLayout->addWidget(m_info);
    contentLayout->addStretch(0);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    connect(m_hide, &QPushButton::clicked, this, [this] { m_controller.chooseAppToHide(); });
    connect(m_emptyHide, &QPushButton::clicked, this, [this] { m_controller.chooseAppToHide(); });
    connect(m_icons, &HiddenAppIconLoader::iconReady, this, &HiddenAppsView::render);
    connect(&m_controller, &HiddenAppsScreenController::changed, this, &HiddenAppsView::render);
    connect(&m_controller, &HiddenAppsScreenController::quitConfirmationRequested, this,
            [this] { openQuitRunningAppQuestion(this, m_controller); });
    render();
}

HiddenAppsView::~HiddenAppsView() = default;

void HiddenAppsView::showMenu(const HiddenAppEntry& entry, bool context, const QPoint& globalPosition)
{
    // The menu belongs to the page, not the card: a card may be rebuilt while it is open.
    auto* menu = new QMenu(this);
    menu->setObjectName(context ? QStringLiteral("hiddenAppContextMenu") : QStringLiteral("hiddenAppMoreMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const auto items = context ? m_controller.contextMenu(entry) : m_controller.moreMenu(entry);
    for (const HiddenAppsScreenController::CardMenuItem& item : items) {
        if (item.dividerBefore)
            menu->addSeparator();
        QAction* action = menu->addAction(item.title);
        action->setEnabled(item.enabled);
        if (item.destructive)
            action->setIcon(themeIcon("user-trash", QStyle::SP_TrashIcon));
        const auto kind = item.action;
        // Runs once the menu has closed, so no panel or question opens under a closing popup.
        connect(action, &QAction::triggered, &m_controller, [controller = &m_controller, kind, entry] {
            QTimer::singleShot(0, controller, [controller, kind, entry] { controller->trigger(kind, entry); });
        });
    }
    menu->popup(globalPosition);
}

void HiddenAppsView::render()
{
    const bool busy = m_controller.isBusy();
    const auto& entries = m_controller.store().entries();
    m_header->setText(m_controller.headerTitle());
    m_busy->setVisible(busy);
    m_hide->setEnabled(!busy);
    m_emptyHide->setEnabled(!busy);
    m_empty->setVisible(entries.empty());
    m_grid->setVisible(!entries.empty());
    m_info->setVisible(!entries.empty());
    renderCards();
    renderRecoverable();
}

void HiddenAppsView::renderCards()
{
    // Cards are kept and updated in place: one may be the sender of the click that led
    // here. Those no longer listed go once control is back in the event loop.
    const auto& entries = m_controller.store().entries();
    std::vector<HiddenAppCard*> kept;
    std::vector<QWidget*> order;
    for (const HiddenAppEntry& entry : entries) {
        auto found = std::find_if(m_cards.begin(), m_cards.end(), [&](HiddenAppCard* card) { return card->entry().id == entry.id; });
        HiddenAppCard* card = nullptr;
        if (found != m_cards.end()) {
            card = *found;
            m_cards.erase(found);
        } else {
            card = new HiddenAppCard(m_controller, *m_icons,
                                     [this](const HiddenAppEntry& e, bool context, const QPoint& at) { showMenu(e, context, at); }, m_grid);
        }
        card->render(entry);
        card->show();
        kept.push_back(card);
        order.push_back(card);
    }
    for (HiddenAppCard* gone : m_cards) {
        gone->hide();
        gone->deleteLater();
    }
    m_cards = std::move(kept);
    m_gridLayout->setOrder(order);
}

void HiddenAppsView::renderRecoverable()
{
    const auto& apps = m_controller.store().recoverable();
    std::vector<RecoverableAppCard*> kept;
    std::vector<QWidget*> order;
    for (const RecoverableApp& app : apps) {
        auto found = std::find_if(m_recoverableCards.begin(), m_recoverableCards.end(),
                                  [&](RecoverableAppCard* card) { return card->app().path == app.path; });
        RecoverableAppCard* card = nullptr;
        if (found != m_recoverableCards.end()) {
            card = *found;
            m_recoverableCards.erase(found);
        } else {
            card = new RecoverableAppCard(m_controller, *m_icons, m_recoverableLayout->parentWidget());
        }
        card->render(app);
        card->show();
        kept.push_back(card);
        order.push_back(card);
    }
    for (RecoverableAppCard* gone : m_recoverableCards) {
        gone->hide();
        gone->deleteLater();
    }
    m_recoverableCards = std::move(kept);
    m_recoverableLayout->setOrder(order);
    m_recoverable->setVisible(!apps.empty());
}

HiddenAppDetailView::HiddenAppDetailView(const HiddenAppEntry& entry, bool missing, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("hiddenAppDetailView"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label(entry.displayName, this, "hiddenAppDetailName"));
    layout->addWidget(label(entry.bundleIdentifier.value_or(QStringLiteral("Application bundle")), this));
    QString pills = missing ? QStringLiteral("Missing") : QStringLiteral("Hidden");
    if (entry.isSymlink())
        pills += QStringLiteral("  Link");
    layout->addWidget(label(pills, this, "hiddenAppDetailPills"));
    auto* table = new QFormLayout;
    table->addRow(QStringLiteral("Size"), label(HiddenAppsScreenController::formattedSize(entry.sizeBytes), this));
    if (entry.version && !entry.version->isEmpty())
        table->addRow(QStringLiteral("Version"), label(*entry.version, this));
    table->addRow(QStringLiteral("Added"), label(QLocale().toString(entry.addedAtDateTime().toLocalTime(), QLocale::ShortFormat), this));
    table->addRow(QStringLiteral("Original location"), label(entry.originalPath, this));
    layout->addLayout(table);
    if (missing)
        layout->addWidget(label(QStringLiteral("The stored bundle can no longer be found inside the vault."), this));
    else if (entry.isSymlink())
        layout->addWidget(label(platformText(QStringLiteral("This app is a link into a location macOS protects. Only the link is hidden; the app itself stays where it is.")), this));
    layout->addWidget(label(platformText(QStringLiteral("Open this app from the Hidden Apps list. Restore it to a folder to make it visible in Finder and Launchpad again.")), this));
    layout->addStretch(1);
}

HiddenAppsAboutView::HiddenAppsAboutView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("hiddenAppsAboutView"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label(QStringLiteral("Hidden Apps"), this));
    layout->addWidget(label(platformText(QStringLiteral("Apps that leave no trace in Finder or Launchpad.")), this));
    layout->addWidget(label(platformText(QStringLiteral("1  Choose an app\nQELT Vault moves the bundle into your vault. macOS asks for administrator approval when the app belongs to another account.")), this));
    layout->addWidget(label(platformText(QStringLiteral("2  It disappears from macOS\nThe app no longer shows up in Finder, Launchpad, or Spotlight.")), this));
    layout->addWidget(label(platformText(QStringLiteral("3  Launch it from the list\nHidden apps behave exactly as before. Every launch, including from Spotlight, asks for vault authentication first.")), this));
    layout->addWidget(label(platformText(QStringLiteral("Apps protected by macOS — like Safari and other sealed system apps — cannot be moved and are turned away before anything changes. "
                                           "If an app belongs to another account, macOS asks for administrator approval before it is moved.")),
                            this));
    layout->addStretch(1);
}

} // namespace Quillbox
