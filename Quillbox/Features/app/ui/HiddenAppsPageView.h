#pragma once

#include "../screens/HiddenAppsPageController.h"

#include <QPointer>
#include <QWidget>

class QMessageBox;

namespace Quillbox {

// The Hidden Apps section: the hidden-apps screen's page (built without hidden apps, the
// section's title over an empty list), its alerts, confirmations and panels opened from
// the window's screen so a lock closes them with it, and the detail of the selected app.
class HiddenAppsPageView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HiddenAppsPageView)

public:
    // `owner` is the screen the page's dialogs belong to.
    HiddenAppsPageView(HiddenAppsPageController& controller, ShellServices& services, QWidget* owner,
                       QWidget* parent = nullptr);

    // The page follows the window's selection.
    void render();
    // After the window rendered: each showing of the section reads the list again.
    void appearIfShown();
    // The detail column's content for the selected app; none when built without hidden apps.
    [[nodiscard]] QWidget* makeDetail(QWidget* parent) const;
    // The hidden-apps screen outlives the window: before the window's parts are taken
    // down, nothing of it may reach them any more.
    void disconnectScreen();

signals:
    // What the detail column shows for the page changed.
    void detailChanged();

private:
    void connectScreen();

    HiddenAppsPageController& m_controller;
    ShellServices& m_services;
    QWidget* m_owner = nullptr;
    // The section showed at the last render (the screen reloads on each showing).
    bool m_shown = false;
    QPointer<QMessageBox> m_alert;
};

} // namespace Quillbox
