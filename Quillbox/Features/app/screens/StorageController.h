#pragma once

#include "ShellServices.h"

#include "Quillbox/Core/store/VaultObject.h"

#include <QObject>
#include <QString>

namespace Quillbox {

// The storage page: the vault's totals and where its data lies on this machine.
class StorageController final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StorageController)

public:
    static inline const QString storageTitle = QStringLiteral("Storage Usage");

    explicit StorageController(ShellServices& services, QObject* parent = nullptr);

    [[nodiscard]] const VaultStorageStats& storageStats() const { return m_storageStats; }
    [[nodiscard]] QString vaultLocationLine() const;

    // Reads the totals again; the caller announces the change with the rest of its own.
    void readStats();
    void refreshStorage();
    void showVaultInFileViewer();

signals:
    void changed();
    // An alert for the window to show.
    void alertRaised(const QString& title, const QString& message);

private:
    ShellServices& m_services;
    VaultStorageStats m_storageStats;
};

} // namespace Quillbox
