#pragma once

#include "Quillbox/Features/hiddenapps/HiddenAppsScreenController.h"

#include <QWidget>

class QLabel;
class QListWidget;
class QPushButton;

namespace Quillbox {

// The hidden-apps list for the main window's content pane. Renders the controller and
// forwards clicks; everything else is the controller's. Alerts are message boxes unless
// the controller's signals are taken by someone else.
class HiddenAppsView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HiddenAppsView)

public:
    explicit HiddenAppsView(HiddenAppsScreenController& controller, QWidget* parent = nullptr);
    // Installs the file-dialog panels on the controller (tests install their own hooks).
    void useFileDialogs();

private:
    void render();
    [[nodiscard]] std::optional<HiddenAppEntry> selectedEntry() const;

    HiddenAppsScreenController& m_controller;
    QLabel* m_header;
    QLabel* m_busy;
    QLabel* m_empty;
    QListWidget* m_list;
    QPushButton* m_hide;
    QPushButton* m_open;
    QPushButton* m_restore;
    QPushButton* m_delete;
};

// The detail pane: one hidden app, or (without one) what hidden apps are.
class HiddenAppDetailView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HiddenAppDetailView)

public:
    HiddenAppDetailView(const HiddenAppEntry& entry, bool missing, QWidget* parent = nullptr);
};

class HiddenAppsAboutView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HiddenAppsAboutView)

public:
    explicit HiddenAppsAboutView(QWidget* parent = nullptr);
};

} // namespace Quillbox
