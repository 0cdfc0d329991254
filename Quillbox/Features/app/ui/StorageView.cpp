/*
 * Shows the storage page for a StorageController. The constructor builds the labels and buttons
 * once, and both buttons call the controller directly. render fills the labels from the
 * controller's current stats and location line. The value labels start empty, so render must run
 * before the page shows any numbers, and again whenever the controller's values change.
 */
#include "StorageView.h"

#include "TextLabels.h"
#include "WindowWidgets.h"

#include "Quillbox/Core/common/PlatformWords.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace Quillbox {

StorageView::StorageView(StorageController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("storageOverview"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->addWidget(boldLabel(StorageController::storageTitle, this, 1.4));
    auto* form = new QFormLayout;
    // These are plain labels, so nothing in the values is read as markup.
    m_storageUsed = plainLabel(QString(), this);
    m_storageUsed->setObjectName(QStringLiteral("storageUsedValue"));
    m_storageFiles = plainLabel(QString(), this);
    m_storageFiles->setObjectName(QStringLiteral("storageFilesValue"));
    m_storageFolders = plainLabel(QString(), this);
    m_storageFolders->setObjectName(QStringLiteral("storageFoldersValue"));
    // The row captions are fixed; only the value labels change in render.
    form->addRow(QStringLiteral("Encrypted data"), m_storageUsed);
    form->addRow(QStringLiteral("Files"), m_storageFiles);
    form->addRow(QStringLiteral("Folders"), m_storageFolders);
    layout->addLayout(form);
    // A path from this machine: plain text, wrapped anywhere when it is long.
    m_storageLocation = new WrappingLabel(QString(), this);
    m_storageLocation->setObjectName(QStringLiteral("vaultLocationLabel"));
    layout->addWidget(m_storageLocation);
    auto* buttons = new QHBoxLayout;
    auto* refresh = new QPushButton(QStringLiteral("Refresh"), this);
    refresh->setObjectName(QStringLiteral("refreshStorageButton"));
    auto* reveal = new QPushButton(platformTitle(QStringLiteral("Show in Finder")), this);
    reveal->setObjectName(QStringLiteral("showInFinderButton"));
    buttons->addWidget(refresh);
    buttons->addWidget(reveal);
    buttons->addStretch();
    layout->addLayout(buttons);
    // The closing stretch keeps the content at the top when the page is taller than it.
    layout->addStretch();
    connect(refresh, &QPushButton::clicked, &m_controller, &StorageController::refreshStorage);
    connect(reveal, &QPushButton::clicked, &m_controller, &StorageController::showVaultInFileViewer);
}

void StorageView::render()
{
    const VaultStorageStats& stats = m_controller.storageStats();
    // The byte total goes through fileStyleByteCount, while the file and folder counts are shown
    // as bare numbers.
    m_storageUsed->setText(fileStyleByteCount(stats.usedBytes));
    m_storageFiles->setText(QString::number(stats.fileCount));
    m_storageFolders->setText(QString::number(stats.folderCount));
    // A long path wraps inside the WrappingLabel instead of widening the page.
    m_storageLocation->setText(m_controller.vaultLocationLine());
}

} // namespace Quillbox
