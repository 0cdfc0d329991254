/*
 * Widgets for the hidden-apps grid: a flow layout that wraps cards into rows, a self-painted card
 * frame, and two cards, one for a hidden app and one for a stored app that no entry names. A card
 * keeps a copy of its item and reads busy, selection and missing state from the screen controller
 * only when render is called, so the page must render again after any change. Clicks, keys and
 * menu requests go to the controller or to the page's menu callback rather than changing the card
 * directly. The frame decides its hover highlight by testing the pointer position on every paint.
 */
#pragma once

#include "HiddenAppIcons.h"
#include "HiddenAppsLook.h"

#include "Quillbox/Features/hiddenapps/HiddenAppsScreenController.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <vector>

// The cards of the hidden-apps page and the layout that flows them; only the page uses
// them.
namespace Quillbox {

// Lays its widgets out in rows that wrap at the available width, in the order they were
// added (the cards of the grid).
class FlowLayout final : public QLayout {
public:
    // Margins start at zero, so the grid's cards meet its edges unless a caller sets others.
    explicit FlowLayout(QWidget* parent, int spacing)
        : QLayout(parent)
        , m_spacing(spacing)
    {
        setContentsMargins(0, 0, 0, 0);
    }
    // The layout owns its items and deletes them here; the widgets stay alive, owned by their
    // parent.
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
        // Only the wrapper items are deleted; the same widgets are wrapped again by addWidget in
        // the new order.
        while (QLayoutItem* item = takeAt(0))
            delete item;
        for (QWidget* widget : widgets)
            addWidget(widget);
        invalidate();
        // activate applies the geometry at once only while the page is visible; a hidden page is
        // arranged when it is next shown.
        if (parentWidget() && parentWidget()->isVisible())
            activate();
    }

    void addItem(QLayoutItem* item) override { m_items.append(item); }
    int count() const override { return int(m_items.size()); }
    // value() returns nullptr for an out-of-range index, which is how callers learn the end of the
    // list.
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    // An out-of-range index returns nullptr, which ends the loops that empty the layout.
    QLayoutItem* takeAt(int index) override { return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr; }
    // No expansion in either direction: every card keeps its own hinted size.
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // A dry pass of arrange at the given width returns the total height without moving any item.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    QSize sizeHint() const override { return minimumSize(); }
    // The minimum is the largest single item plus margins, so the layout can narrow to one column
    // of the widest card.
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
    // Places items left to right and returns the height used. When the next item would pass the
    // right edge and the row already has one, it starts a new row below the tallest item so far.
    // The first item in a row is always placed, even when wider than the area. For a 500-pixel
    // area, spacing 10 and 160-pixel cards, x runs 0, 170 and 340; the fourth would end at 670, so
    // it wraps to x 0.
    int arrange(const QRect& rect, bool place) const
    {
        const QRect area = rect.marginsRemoved(contentsMargins());
        int x = area.x();
        int y = area.y();
        int rowHeight = 0;
        for (QLayoutItem* item : m_items) {
            // Hidden widgets take no room in the flow.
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
        // Subtracting rect.y() turns the last row's bottom into a height that already holds the
        // top margin; the bottom margin is added, so an empty layout returns just the two margins.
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
        // A fixed width gives every card the same column width in the flow.
        setFixedWidth(HiddenAppsLook::kCardWidth);
        // WA_Hover makes Qt repaint the card as the pointer enters or leaves it.
        setAttribute(Qt::WA_Hover);
        // The dynamic property lets style sheets match selected cards; it is set now so a selector
        // sees false before the first selection.
        setProperty("selected", false);
    }
    void setSelected(bool selected)
    {
        // Only a change updates the property and repaints.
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
        // The pointer is tested on each paint instead of keeping hover state; a disabled card
        // never lights up.
        if (isEnabled() && rect().contains(mapFromGlobal(QCursor::pos())))
            fill = colors.color(QPalette::Midlight);
        QPen border(colors.color(QPalette::Mid), 1);
        // Selection overrides the hover fill with a translucent highlight, alpha 48 of 255, and a
        // 2-pixel highlight border.
        if (m_selected) {
            QColor tint = colors.color(QPalette::Highlight);
            tint.setAlpha(48);
            fill = tint;
            border = QPen(colors.color(QPalette::Highlight), 2);
        }
        // Keyboard focus shows as a dashed border on top of whichever fill applies.
        if (hasFocus())
            border.setStyle(Qt::DashLine);
        painter.setPen(border);
        painter.setBrush(fill);
        // The 1.5-pixel inset keeps even the 2-pixel pen inside the widget, so the border is not
        // clipped at the edges.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 10, 10);
    }

private:
    void repaintGrid()
    {
        // Without a parent, only the card itself repaints.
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
        // StrongFocus lets the card take focus by Tab or click, which keyPressEvent needs for
        // Return, Enter and Space.
        setFocusPolicy(Qt::StrongFocus);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 12, 12, 12);
        layout->setSpacing(6);
        m_icon = new QLabel(this);
        m_icon->setObjectName(QStringLiteral("hiddenAppIcon"));
        m_icon->setFixedSize(HiddenAppsLook::kIconSize, HiddenAppsLook::kIconSize);
        layout->addWidget(m_icon, 0, Qt::AlignHCenter);
        m_name = HiddenAppsLook::cardLabel(QString(), this, "hiddenAppName");
        QFont bold = m_name->font();
        bold.setBold(true);
        m_name->setFont(bold);
        layout->addWidget(m_name);
        m_caption = HiddenAppsLook::cardLabel(QString(), this, "hiddenAppCaption");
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
        m_spinner = HiddenAppsLook::spinner(this, "hiddenAppSpinner");
        status->addWidget(m_spinner);
        status->addStretch(1);
        layout->addLayout(status);

        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(4);
        m_open = new QPushButton(HiddenAppsLook::themeIcon("media-playback-start", QStyle::SP_MediaPlay), QStringLiteral("Open"), this);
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
        m_more->setIcon(HiddenAppsLook::themeIcon("view-more-horizontal-symbolic"));
        buttons->addWidget(m_open, 1);
        buttons->addWidget(m_restore, 1);
        buttons->addWidget(m_more);
        layout->addLayout(buttons);

        // Each button first selects its card's entry, so the controller highlights the same app it
        // acts on.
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
            // The menu opens just below the … button; false is passed here, while contextMenuEvent
            // passes true.
            m_showMenu(m_entry, false, m_more->mapToGlobal(QPoint(0, m_more->height())));
        });
    }

    [[nodiscard]] const HiddenAppEntry& entry() const { return m_entry; }

    // Keeps a copy of the entry for the handlers and refreshes every part from the controller;
    // nothing changes on screen until render is called again.
    void render(const HiddenAppEntry& entry)
    {
        m_entry = entry;
        setProperty("entryId", entry.id);
        setAccessibleName(entry.displayName);
        m_icon->setPixmap(m_icons.icon(entry).pixmap(HiddenAppsLook::kIconSize, HiddenAppsLook::kIconSize));
        m_name->setText(entry.displayName);
        m_caption->setText(HiddenAppsScreenController::caption(entry));
        // Missing is asked of the store on every render rather than kept on the entry.
        const bool missing = m_controller.store().isMissing(entry);
        const bool busyHere = m_controller.busyEntryID() == entry.id;
        m_status->setText(missing ? QStringLiteral("Missing") : QStringLiteral("Hidden"));
        QPalette colors = m_status->palette();
        colors.setColor(QPalette::WindowText, missing ? HiddenAppsLook::missingColor() : palette().color(QPalette::PlaceholderText));
        m_status->setPalette(colors);
        const QIcon statusIcon = missing ? HiddenAppsLook::themeIcon("dialog-warning", QStyle::SP_MessageBoxWarning) : HiddenAppsLook::themeIcon("view-conceal-symbolic");
        m_statusIcon->setPixmap(statusIcon.isNull() ? QPixmap() : statusIcon.pixmap(14, 14));
        // Only the card whose entry the controller is busy with swaps its status for the spinner;
        // the other cards just get disabled buttons.
        m_status->setVisible(!busyHere);
        m_statusIcon->setVisible(!busyHere && !statusIcon.isNull());
        m_spinner->setVisible(busyHere);
        const bool busy = m_controller.isBusy();
        // Open also stays disabled for a missing bundle, while Restore and the menu remain usable.
        m_open->setEnabled(!busy && !missing);
        m_restore->setEnabled(!busy);
        m_more->setEnabled(!busy);
        setSelected(m_controller.selection() == entry.id);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        // Only the left button selects; the base class still receives every press.
        if (event->button() == Qt::LeftButton)
            m_controller.setSelection(m_entry.id);
        CardFrame::mousePressEvent(event);
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        // Double clicks of other buttons are neither handled nor passed on.
        if (event->button() == Qt::LeftButton)
            activate();
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        // Return and Enter open as a double click does, Space only selects, and other keys go to
        // the base class.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            activate();
        else if (event->key() == Qt::Key_Space)
            m_controller.setSelection(m_entry.id);
        else
            CardFrame::keyPressEvent(event);
    }
    void contextMenuEvent(QContextMenuEvent* event) override
    {
        // The context menu selects first, then opens at the pointer's global position.
        m_controller.setSelection(m_entry.id);
        m_showMenu(m_entry, true, event->globalPos());
    }

private:
    void activate()
    {
        // Selection moves even while busy; only the open is dropped.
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
        m_icon->setFixedSize(HiddenAppsLook::kIconSize, HiddenAppsLook::kIconSize);
        layout->addWidget(m_icon, 0, Qt::AlignHCenter);
        m_name = HiddenAppsLook::cardLabel(QString(), this, "recoverableAppName");
        QFont bold = m_name->font();
        bold.setBold(true);
        m_name->setFont(bold);
        layout->addWidget(m_name);
        m_caption = HiddenAppsLook::cardLabel(QString(), this, "recoverableAppCaption");
        m_caption->setForegroundRole(QPalette::PlaceholderText);
        layout->addWidget(m_caption);
        auto* status = new QHBoxLayout;
        status->addStretch(1);
        // The status text and button title come from the controller's shared strings.
        m_status = new QLabel(HiddenAppsScreenController::recoverableStatus, this);
        m_status->setObjectName(QStringLiteral("recoverableAppStatus"));
        m_status->setForegroundRole(QPalette::PlaceholderText);
        status->addWidget(m_status);
        m_spinner = HiddenAppsLook::spinner(this, "recoverableAppSpinner");
        status->addWidget(m_spinner);
        status->addStretch(1);
        layout->addLayout(status);
        m_recover = new QPushButton(HiddenAppsScreenController::recoverTitle, this);
        m_recover->setObjectName(QStringLiteral("recoverAppButton"));
        m_recover->setAutoDefault(false);
        layout->addWidget(m_recover);
        // recover receives the copy of the item stored by the last render.
        connect(m_recover, &QPushButton::clicked, this, [this] { m_controller.recover(m_app); });
    }

    [[nodiscard]] const RecoverableApp& app() const { return m_app; }

    void render(const RecoverableApp& app)
    {
        m_app = app;
        setProperty("storedPath", app.path);
        setAccessibleName(app.displayName);
        m_icon->setPixmap(m_icons.icon(app).pixmap(HiddenAppsLook::kIconSize, HiddenAppsLook::kIconSize));
        m_name->setText(app.displayName);
        // The caption shows the item's size, and its stored path appears as a tooltip.
        m_caption->setText(HiddenAppsScreenController::formattedSize(app.sizeBytes));
        m_caption->setToolTip(app.path);
        // Cards are matched to the running recovery by stored path; only that card swaps its
        // status for the spinner.
        const bool busyHere = m_controller.recoveringPath() == app.path;
        m_status->setVisible(!busyHere);
        m_spinner->setVisible(busyHere);
        // Recover is disabled while any operation runs, not only this card's.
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

} // namespace Quillbox
