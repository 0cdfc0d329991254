/*
 * Builds the hidden-apps page, its detail pane and its about pane as Qt widgets. HiddenAppsView
 * puts a header with a busy bar and a Hide App button above one scroll area. That area holds an
 * empty state, a flow grid of HiddenAppCard widgets, a section of RecoverableAppCard widgets and
 * an information card. Each change the controller reports and each icon the loader finishes calls
 * render. Render toggles those sections and reconciles both card lists against the store, reusing
 * cards by entry id or app path. Card menus are built on demand from the controller's item lists,
 * and the chosen item is handed back to the controller's trigger after the menu closes.
 * HiddenAppDetailView and HiddenAppsAboutView build their labels once in the constructor and never
 * update them.
 */
#include "HiddenAppsWidgets.h"

#include "HiddenAppCards.h"
#include "HiddenAppIcons.h"
#include "HiddenAppPanels.h"
#include "HiddenAppsLook.h"

#include "Quillbox/Core/common/PlatformWords.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace Quillbox {

using namespace HiddenAppsLook;

HiddenAppsView::HiddenAppsView(HiddenAppsScreenController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_icons(new HiddenAppIconLoader(controller.store().service(), this))
{
    setObjectName(QStringLiteral("hiddenAppsView"));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    // Starts empty; the render call at the end of the constructor fills it from the controller.
    m_header = label(QString(), this, "hiddenAppsHeader");
    QFont headerFont = m_header->font();
    headerFont.setBold(true);
    // 1.3 times the label's own point size, so a 10 pt font becomes 13 pt.
    headerFont.setPointSizeF(headerFont.pointSizeF() * 1.3);
    m_header->setFont(headerFont);
    titles->addWidget(m_header);
    auto* subtitle = label(HiddenAppsScreenController::subtitle, this);
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    titles->addWidget(subtitle);
    // Stretch factor 1 gives the titles the spare width, which keeps the busy bar and the button
    // at the right edge.
    top->addLayout(titles, 1);
    m_busy = spinner(this, "hiddenAppsBusy");
    top->addWidget(m_busy);
    // No fallback is given: if the theme lacks list-add, both Hide App buttons show text only.
    const QIcon plus = themeIcon("list-add");
    // One tooltip, shared by the header's button and the empty state's button.
    const QString hideHelp = platformText(QStringLiteral("Move a macOS app into QELT Vault"));
    m_hide = new QPushButton(plus, QStringLiteral("Hide App"), this);
    m_hide->setObjectName(QStringLiteral("hideAppButton"));
    m_hide->setToolTip(hideHelp);
    m_hide->setDefault(true);
    top->addWidget(m_hide);
    layout->addLayout(top);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("hiddenAppsScroll"));
    // Resizable, so the content widget follows the viewport's size instead of its own size hint.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 8, 0, 8);
    contentLayout->setSpacing(16);

    // The empty state, the grid and the info card share one column. Render shows either the empty
    // state or the grid with the info card, never both.
    m_empty = new QWidget(content);
    m_empty->setObjectName(QStringLiteral("hiddenAppsEmpty"));
    auto* emptyLayout = new QVBoxLayout(m_empty);
    emptyLayout->setSpacing(10);
    // This stretch and the one after the button centre the empty state's contents vertically.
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
    // Not auto-default, so this button never takes the default role from the header's button.
    m_emptyHide->setAutoDefault(false);
    emptyLayout->addWidget(m_emptyHide, 0, Qt::AlignHCenter);
    emptyLayout->addStretch(1);
    // Stretch factor 1 lets the empty state fill the column's height when it is the visible
    // section.
    contentLayout->addWidget(m_empty, 1);

    m_grid = new QWidget(content);
    m_grid->setObjectName(QStringLiteral("hiddenAppsGrid"));
    // Cards are not positioned by insertion here; renderCards passes their order to the layout
    // with setOrder on every render.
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
    // The recoverable cards get their own inner widget. renderRecoverable reaches it through
    // m_recoverableLayout->parentWidget() rather than through a field of its own.
    auto* recoverableGrid = new QWidget(m_recoverable);
    m_recoverableLayout = new FlowLayout(recoverableGrid, 12);
    recoverableLayout->addWidget(recoverableGrid);
    contentLayout->addWidget(m_recoverable);

    m_info = new QFrame(content);
    m_info->setObjectName(QStringLiteral("hiddenAppsInfo"));
    auto* infoLayout = new QHBoxLayout(m_info);
    infoLayout->setContentsMargins(0, 0, 0, 0);
    auto* infoIcon = new QLabel(m_info);
    // Falls back to the style's information icon when the theme has none.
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

    // Both buttons lead to the same controller call, and render enables or disables them together.
    connect(m_hide, &QPushButton::clicked, this, [this] { m_controller.chooseAppToHide(); });
    connect(m_emptyHide, &QPushButton::clicked, this, [this] { m_controller.chooseAppToHide(); });
    // Each finished icon triggers a full render of the page.
    connect(m_icons, &HiddenAppIconLoader::iconReady, this, &HiddenAppsView::render);
    connect(&m_controller, &HiddenAppsScreenController::changed, this, &HiddenAppsView::render);
    // The running-app question is the one dialog the page opens itself, and it is given the
    // controller.
    connect(&m_controller, &HiddenAppsScreenController::quitConfirmationRequested, this,
            [this] { openQuitRunningAppQuestion(this, m_controller); });
    // Sets the header text and section visibility right away. Without this call, the empty state,
    // grid and info card would all stay visible until the controller first reports a change.
    render();
}

HiddenAppsView::~HiddenAppsView() = default;

// Builds a fresh menu from the controller's context-menu or more-menu items for entry and pops it
// up at globalPosition. The context flag picks both the item list and the menu's object name.
void HiddenAppsView::showMenu(const HiddenAppEntry& entry, bool context, const QPoint& globalPosition)
{
    // The menu belongs to the page, not the card: a card may be rebuilt while it is open.
    auto* menu = new QMenu(this);
    menu->setObjectName(context ? QStringLiteral("hiddenAppContextMenu") : QStringLiteral("hiddenAppMoreMenu"));
    // The menu deletes itself once closed, so menus opened by repeated clicks do not pile up under
    // the page.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const auto items = context ? m_controller.contextMenu(entry) : m_controller.moreMenu(entry);
    for (const HiddenAppsScreenController::CardMenuItem& item : items) {
        if (item.dividerBefore)
            menu->addSeparator();
        QAction* action = menu->addAction(item.title);
        action->setEnabled(item.enabled);
        // Destructive items get the theme's trash icon, or the style's trash pixmap if the theme
        // has none.
        if (item.destructive)
            action->setIcon(themeIcon("user-trash", QStyle::SP_TrashIcon));
        // kind and entry are captured by value: the items list and the card's entry may be gone by
        // the time the action fires.
        const auto kind = item.action;
        // Runs once the menu has closed, so no panel or question opens under a closing popup.
        connect(action, &QAction::triggered, &m_controller, [controller = &m_controller, kind, entry] {
            // The timer is also bound to the controller, so if the controller is destroyed before
            // the queued call runs, the call is dropped.
            QTimer::singleShot(0, controller, [controller, kind, entry] { controller->trigger(kind, entry); });
        });
    }
    menu->popup(globalPosition);
}

// Refreshes the whole page from the controller in this order: header, busy state, which sections
// show, then both card lists.
void HiddenAppsView::render()
{
    // While the controller is busy, the busy bar shows and both Hide App buttons are disabled.
    const bool busy = m_controller.isBusy();
    const auto& entries = m_controller.store().entries();
    m_header->setText(m_controller.headerTitle());
    m_busy->setVisible(busy);
    m_hide->setEnabled(!busy);
    m_emptyHide->setEnabled(!busy);
    m_empty->setVisible(entries.empty());
    m_grid->setVisible(!entries.empty());
    // The info card is hidden along with the grid when nothing is hidden.
    m_info->setVisible(!entries.empty());
    renderCards();
    renderRecoverable();
}

void HiddenAppsView::renderCards()
{
    // Cards are kept and updated in place: one may be the sender of the click that led
    // here. Those no longer listed go once control is back in the event loop.
    const auto& entries = m_controller.store().entries();
    // kept will replace m_cards; order holds the same cards as plain widgets for the layout.
    std::vector<HiddenAppCard*> kept;
    std::vector<QWidget*> order;
    for (const HiddenAppEntry& entry : entries) {
        // Matched by id, and each match is erased from m_cards. Whatever remains after the loop is
        // the set of cards whose entries are gone.
        auto found = std::find_if(m_cards.begin(), m_cards.end(), [&](HiddenAppCard* card) { return card->entry().id == entry.id; });
        HiddenAppCard* card = nullptr;
        if (found != m_cards.end()) {
            card = *found;
            m_cards.erase(found);
        } else {
            // New cards go on m_grid and reach showMenu through the callback, which passes the
            // entry, whether the click was a context click, and the global point.
            card = new HiddenAppCard(m_controller, *m_icons,
                                     [this](const HiddenAppEntry& e, bool context, const QPoint& at) { showMenu(e, context, at); }, m_grid);
        }
        // A reused card is rendered again with the fresh entry, so changed details show without
        // rebuilding it.
        card->render(entry);
        card->show();
        kept.push_back(card);
        order.push_back(card);
    }
    // Hidden right away so the card leaves the grid now, even though its deletion is deferred.
    for (HiddenAppCard* gone : m_cards) {
        gone->hide();
        gone->deleteLater();
    }
    // From here on, m_cards holds exactly one card per listed entry, in the store's order.
    m_cards = std::move(kept);
    // The layout takes the store's order, so a reused card that changed position moves to match
    // it.
    m_gridLayout->setOrder(order);
}

void HiddenAppsView::renderRecoverable()
{
    const auto& apps = m_controller.store().recoverable();
    std::vector<RecoverableAppCard*> kept;
    std::vector<QWidget*> order;
    for (const RecoverableApp& app : apps) {
        // Recoverable apps are matched by path rather than by id; reuse and removal follow the
        // same scheme as renderCards.
        auto found = std::find_if(m_recoverableCards.begin(), m_recoverableCards.end(),
                                  [&](RecoverableAppCard* card) { return card->app().path == app.path; });
        RecoverableAppCard* card = nullptr;
        if (found != m_recoverableCards.end()) {
            card = *found;
            m_recoverableCards.erase(found);
        } else {
            // Parented to the inner grid widget that owns m_recoverableLayout.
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
    // The section, with its title and message, shows only when there is something to recover,
    // whether or not any app is hidden.
    m_recoverable->setVisible(!apps.empty());
}

// Builds a fixed summary of one entry. missing changes the status text and replaces the link note
// with a not-found note.
HiddenAppDetailView::HiddenAppDetailView(const HiddenAppEntry& entry, bool missing, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("hiddenAppDetailView"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label(entry.displayName, this, "hiddenAppDetailName"));
    // Without a bundle identifier, the line reads Application bundle.
    layout->addWidget(label(entry.bundleIdentifier.value_or(QStringLiteral("Application bundle")), this));
    // Status text is Missing or Hidden, plus Link for a symlinked entry; a missing symlink, for
    // example, shows Missing  Link.
    QString pills = missing ? QStringLiteral("Missing") : QStringLiteral("Hidden");
    if (entry.isSymlink())
        pills += QStringLiteral("  Link");
    layout->addWidget(label(pills, this, "hiddenAppDetailPills"));
    auto* table = new QFormLayout;
    table->addRow(QStringLiteral("Size"), label(HiddenAppsScreenController::formattedSize(entry.sizeBytes), this));
    // The Version row appears only when a version is present and not empty.
    if (entry.version && !entry.version->isEmpty())
        table->addRow(QStringLiteral("Version"), label(*entry.version, this));
    // Converted to local time and shown in the current locale's short format.
    table->addRow(QStringLiteral("Added"), label(QLocale().toString(entry.addedAtDateTime().toLocalTime(), QLocale::ShortFormat), this));
    table->addRow(QStringLiteral("Original location"), label(entry.originalPath, this));
    layout->addLayout(table);
    // Missing takes precedence, so a missing symlink shows only the not-found note.
    if (missing)
        layout->addWidget(label(QStringLiteral("The stored bundle can no longer be found inside the vault."), this));
    else if (entry.isSymlink())
        layout->addWidget(label(platformText(QStringLiteral("This app is a link into a location macOS protects. Only the link is hidden; the app itself stays where it is.")), this));
    layout->addWidget(label(platformText(QStringLiteral("Open this app from the Hidden Apps list. Restore it to a folder to make it visible in Finder and Launchpad again.")), this));
    layout->addStretch(1);
}

// A static explanation of hidden apps, built once from fixed strings; it reads no state.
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
