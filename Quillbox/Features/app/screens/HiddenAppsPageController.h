#pragma once

#include "ShellServices.h"
#include "SidebarController.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace Quillbox {

class AppState;

// The Hidden Apps section as the window sees it: which hidden app is selected, the
// hidden-app launch hand-over of the application state and the list following changes
// made elsewhere. The page itself is the hidden-apps screen's.
class HiddenAppsPageController final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HiddenAppsPageController)

public:
    static inline const QString hiddenAppNotFoundTitle = QStringLiteral("Hidden App Not Found");
    static inline const QString hiddenAppNotFoundMessage =
        QStringLiteral("This app is no longer hidden in QELT Vault. It may have been restored or deleted.");
    static inline const QString couldNotOpenAppTitle = QStringLiteral("Couldn't Open App");

    HiddenAppsPageController(AppState& state, ShellServices& services, SidebarController& sidebar,
                             QObject* parent = nullptr);

    [[nodiscard]] std::optional<QUuid> selectedHiddenAppID() const { return m_selectedHiddenAppID; }
    // The Hidden Apps section is the one showing.
    [[nodiscard]] bool isShown() const { return m_sidebar.selectedSection() == SidebarSection::hiddenApps; }

    void selectHiddenApp(std::optional<QUuid> id);
    // ---- Loading (the window announces the change once it has loaded all it shows)
    // Reads the hidden-app list again.
    void reload();
    void clearSelection();

    // The hidden-app hand-over of the application state.
    void runHiddenAppHandOver();
    // Another process changed the hidden-app list: it is read again, and a selection
    // whose app is gone is dropped.
    void followHiddenAppsChange();

signals:
    void changed();
    // An alert for the window to show.
    void alertRaised(const QString& title, const QString& message);

private:
    AppState& m_state;
    ShellServices& m_services;
    SidebarController& m_sidebar;

    std::optional<QUuid> m_selectedHiddenAppID;
};

} // namespace Quillbox
