#pragma once

#include "../screens/SidebarController.h"

#include <QWidget>

class QListWidget;
class QPushButton;

namespace Quillbox {

// The sidebar column: the title, the sections, the face card, Settings and Lock.
class SidebarView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SidebarView)

public:
    explicit SidebarView(SidebarController& controller, QWidget* parent = nullptr);

    void render();

private:
    SidebarController& m_controller;
    bool m_rendering = false;
    QListWidget* m_sidebar = nullptr;
    QPushButton* m_faceCard = nullptr;
};

} // namespace Quillbox
