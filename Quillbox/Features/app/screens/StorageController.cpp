/*
 * Serves the storage page: it caches the vault's totals read from the files service and builds the
 * line saying where vault data lies. readStats updates the cache silently, for callers that
 * announce changes themselves, while refreshStorage also emits changed. Showing the folder goes
 * through the reveal callback, and a false answer becomes an alert.
 */
#include "StorageController.h"

#include "MainWindowShared.h"

#include "Quillbox/Core/store/FileManagerService.h"

#include <QDir>

namespace Quillbox {

StorageController::StorageController(ShellServices& services, QObject* parent)
    : QObject(parent)
    , m_services(services)
{
}

QString StorageController::vaultLocationLine() const
{
    // With no directory callback, or none returned, the line falls back to the fixed name
    // "Quillbox".
    std::optional<QString> directory = m_services.vaultDirectory ? m_services.vaultDirectory() : std::nullopt;
    const QString location = directory ? vaultLocationText(*directory, QDir::homePath()) : QStringLiteral("Quillbox");
    return QStringLiteral("Vault data: ") + location;
}

void StorageController::readStats()
{
    // Without a files service the previous totals stay as they were.
    if (m_services.files)
        m_storageStats = m_services.files->storageStats();
}

void StorageController::refreshStorage()
{
    readStats();
    emit changed();
}

void StorageController::showVaultInFileViewer()
{
    const std::optional<QString> directory = m_services.vaultDirectory ? m_services.vaultDirectory() : std::nullopt;
    // Missing directory or reveal hook means nothing happens, and no alert is raised.
    if (!directory || !m_services.revealInFileViewer)
        return;
    if (!m_services.revealInFileViewer(*directory)) {
        emit alertRaised(MainWindowTexts::defaultErrorTitle,
                         QStringLiteral("No file manager is available to show \u201c%1\u201d.")
                             .arg(vaultLocationText(*directory, QDir::homePath())));
    }
}

} // namespace Quillbox
