#pragma once

#include "Quillbox/Features/hiddenapps/HiddenAppsScreenController.h"

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace Quillbox {

class FlowLayout;
class HiddenAppCard;
class HiddenAppIconLoader;
class RecoverableAppCard;

// The hidden-apps page for the main window's content pane: a header, then a grid of cards
// (or the empty state), the apps that can be recovered, and the information card. It
// renders the controller and forwards clicks; everything else is the controller's. It asks
// the running-app question itself; alerts, the delete question and the file panels are
// left to whoever shows the page (the main window), which knows what outlives a lock.
class HiddenAppsView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HiddenAppsView)

public:
    explicit HiddenAppsView(HiddenAppsScreenController& controller, QWidget* parent = nullptr);
    ~HiddenAppsView() override;
    [[nodiscard]] HiddenAppIconLoader& icons() { return *m_icons; }

private:
    void render();
    void renderCards();
    void renderRecoverable();
    void showMenu(const HiddenAppEntry& entry, bool context, const QPoint& globalPosition);

    HiddenAppsScreenController& m_controller;
    HiddenAppIconLoader* m_icons;
    QLabel* m_header;
    QProgressBar* m_busy;
    QPushButton* m_hide;
    QWidget* m_empty;
    QPushButton* m_emptyHide;
    QWidget* m_grid;
    FlowLayout* m_gridLayout;
    QWidget* m_recoverable;
    FlowLayout* m_recoverableLayout;
    QWidget* m_info;
    std::vector<HiddenAppCard*> m_cards;
    std::vector<RecoverableAppCard*> m_recoverableCards;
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
