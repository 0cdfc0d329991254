#include "HiddenAppsWidgets.h"
#include "Quillbox/Core/common/PlatformWords.h"

#include "HiddenAppPanels.h"

#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace Quillbox {

namespace {

QLabel* label(const QString& text, QWidget* parent, const char* name = nullptr)
{
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (name)
        l->setObjectName(QString::fromLatin1(name));
    return l;
}

} // namespace

HiddenAppsView::HiddenAppsView(HiddenAppsScreenController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("hiddenAppsView"));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    m_header = label(QString(), this, "hiddenAppsHeader");
    titles->addWidget(m_header);
    titles->addWidget(label(HiddenAppsScreenController::subtitle, this));
    top->addLayout(titles, 1);
    m_busy = label(QStringLiteral("…"), this, "hiddenAppsBusy");
    top->addWidget(m_busy);
    m_hide = new QPushButton(QStringLiteral("Hide App"), this);
    m_hide->setObjectName(QStringLiteral("hideAppButton"));
    m_hide->setToolTip(platformText(QStringLiteral("Move a macOS app into QELT Vault")));
    m_hide->setDefault(true);
    top->addWidget(m_hide);
    layout->addLayout(top);

    m_empty = label(HiddenAppsScreenController::emptyTitle + QStringLiteral("\n\n") + HiddenAppsScreenController::emptyMessage, this, "hiddenAppsEmpty");
    m_empty->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_empty, 1);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("hiddenAppsList"));
    layout->addWidget(m_list, 1);

    auto* actions = new QHBoxLayout;
    m_open = new QPushButton(QStringLiteral("Open"), this);
    m_open->setObjectName(QStringLiteral("openHiddenAppButton"));
    m_restore = new QPushButton(QStringLiteral("Restore"), this);
    m_restore->setObjectName(QStringLiteral("restoreHiddenAppButton"));
    m_delete = new QPushButton(QStringLiteral("Delete from Vault…"), this);
    m_delete->setObjectName(QStringLiteral("deleteHiddenAppButton"));
    actions->addWidget(m_open);
    actions->addWidget(m_restore);
    actions->addStretch(1);
    actions->addWidget(m_delete);
    layout->addLayout(actions);
    layout->addWidget(label(platformText(QStringLiteral("How hidden apps work\nApps keep working normally while hidden. Their bundles live unencrypted inside QELT Vault "
                                           "because macOS must be able to run them. If an app belongs to another account, macOS asks for "
                                           "administrator approval the first time it is hidden. Apps protected by the sealed system volume, "
                                           "such as Safari, cannot be moved. Vault backups and deletion backups skip hidden apps.")),
                            this, "hiddenAppsInfoCard"));

    connect(m_hide, &QPushButton::clicked, this, [this] { m_controller.chooseAppToHide(); });
    connect(m_open, &QPushButton::clicked, this, [this] {
        if (auto entry = selectedEntry())
            m_controller.open(*entry);
    });
    connect(m_restore, &QPushButton::clicked, this, [this] {
        if (auto entry = selectedEntry())
            m_controller.chooseRestoreDestination(*entry);
    });
    connect(m_delete, &QPushButton::clicked, this, [this] {
        if (auto entry = selectedEntry())
            m_controller.requestDelete(*entry);
    });
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] {
        const auto entry = selectedEntry();
        if (entry && m_controller.selection() != entry->id)
            m_controller.setSelection(entry->id);
    });
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] {
        if (auto entry = selectedEntry())
            m_controller.open(*entry);
    });
    connect(&m_controller, &HiddenAppsScreenController::changed, this, &HiddenAppsView::render);
    connect(&m_controller, &HiddenAppsScreenController::errorRaised, this, [this](const QString& message) {
        QMessageBox::warning(this, HiddenAppsScreenController::errorTitle, message.isEmpty() ? QStringLiteral("Something went wrong.") : message);
        m_controller.dismissAlerts();
    });
    connect(&m_controller, &HiddenAppsScreenController::infoRaised, this, [this](const QString& message) {
        QMessageBox::information(this, QStringLiteral("QELT Vault"), message);
        m_controller.dismissAlerts();
    });
    connect(&m_controller, &HiddenAppsScreenController::deleteConfirmationRequested, this, [this] {
        QMessageBox box(QMessageBox::Warning, m_controller.deleteConfirmTitle(), m_controller.deleteConfirmTitle(), QMessageBox::NoButton, this);
        box.setInformativeText(HiddenAppsScreenController::deleteConfirmMessage);
        QPushButton* trash = box.addButton(QStringLiteral("Move to Trash"), QMessageBox::DestructiveRole);
        box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        box.exec();
        if (box.clickedButton() == trash)
            m_controller.confirmDelete();
        else
            m_controller.cancelDelete();
    });
    connect(&m_controller, &HiddenAppsScreenController::quitConfirmationRequested, this,
            [this] { openQuitRunningAppQuestion(this, m_controller); });
    render();
}

void HiddenAppsView::useFileDialogs()
{
    m_controller.chooseAppPanel = [this](HiddenAppsScreenController::PanelAnswer answer) { openHideAppPanel(this, std::move(answer)); };
    m_controller.chooseFolderPanel = [this](const HiddenAppEntry& entry, HiddenAppsScreenController::PanelAnswer answer) {
        openRestoreAppPanel(this, entry, std::move(answer));
    };
}

std::optional<HiddenAppEntry> HiddenAppsView::selectedEntry() const
{
    const QListWidgetItem* item = m_list->currentItem();
    if (!item)
        return std::nullopt;
    return m_controller.store().entry(item->data(Qt::UserRole).toUuid());
}

void HiddenAppsView::render()
{
    const bool busy = m_controller.isBusy();
    const auto& entries = m_controller.store().entries();
    m_header->setText(m_controller.headerTitle());
    m_busy->setVisible(busy);
    m_hide->setEnabled(!busy);
    m_empty->setVisible(entries.empty());
    m_list->setVisible(!entries.empty());
    const QSignalBlocker blocker(m_list);
    m_list->clear();
    for (const HiddenAppEntry& entry : entries) {
        const bool isBusyEntry = m_controller.busyEntryID() == entry.id;
        auto* item = new QListWidgetItem(entry.displayName + QStringLiteral("\n") + HiddenAppsScreenController::caption(entry) + QStringLiteral("  ·  ")
                                             + (isBusyEntry ? QStringLiteral("…") : m_controller.statusText(entry)),
                                         m_list);
        item->setData(Qt::UserRole, entry.id);
        if (m_controller.selection() == entry.id)
            m_list->setCurrentItem(item);
    }
    const auto selected = selectedEntry();
    m_open->setEnabled(selected && !busy && !m_controller.store().isMissing(*selected));
    m_restore->setEnabled(selected && !busy);
    m_delete->setEnabled(selected && !busy);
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
