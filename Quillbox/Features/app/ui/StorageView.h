#pragma once

#include "../screens/StorageController.h"

#include <QWidget>

class QLabel;

namespace Quillbox {

// The storage page: the totals, the vault's location, Refresh and the file viewer button.
class StorageView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StorageView)

public:
    explicit StorageView(StorageController& controller, QWidget* parent = nullptr);

    void render();

private:
    StorageController& m_controller;
    QLabel* m_storageUsed = nullptr;
    QLabel* m_storageFiles = nullptr;
    QLabel* m_storageFolders = nullptr;
    QLabel* m_storageLocation = nullptr;
};

} // namespace Quillbox
