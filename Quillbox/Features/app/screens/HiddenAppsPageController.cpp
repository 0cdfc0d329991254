/*
 * Tracks the selected hidden app and carries out the application state's queued hidden-app
 * launches. The constructor ties the state's pending-launch signal to the hand-over. On an
 * unlocked vault the hand-over takes the queued ids, reads the list again, switches the sidebar to
 * Hidden Apps and launches each app still present. Every store call goes through an optional
 * ShellServices callback that is checked before use.
 */
#include "HiddenAppsPageController.h"

#include "../AppState.h"

namespace Quillbox {

HiddenAppsPageController::HiddenAppsPageController(AppState& state, ShellServices& services, SidebarController& sidebar,
                                                   QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_services(services)
    , m_sidebar(sidebar)
{
    connect(&m_state, &AppState::pendingHiddenAppLaunchIDChanged, this, &HiddenAppsPageController::runHiddenAppHandOver);
}

void HiddenAppsPageController::selectHiddenApp(std::optional<QUuid> id)
{
    m_selectedHiddenAppID = id;
    emit changed();
}

void HiddenAppsPageController::reload()
{
    if (m_services.reloadHiddenApps)
        m_services.reloadHiddenApps();
}

void HiddenAppsPageController::clearSelection()
{
    // Unlike selectHiddenApp, this emits no changed.
    m_selectedHiddenAppID.reset();
}

void HiddenAppsPageController::followHiddenAppsChange()
{
    // While locked nothing is read and the selection is left as it is.
    if (m_state.isLocked() || !ShellServices::ask(m_services.isVaultUnlocked))
        return;
    if (m_services.reloadHiddenApps)
        m_services.reloadHiddenApps();
    // With no hasHiddenApp callback the app counts as gone and the selection is dropped.
    if (m_selectedHiddenAppID && !(m_services.hasHiddenApp && m_services.hasHiddenApp(*m_selectedHiddenAppID)))
        m_selectedHiddenAppID.reset();
    emit changed();
}

void HiddenAppsPageController::runHiddenAppHandOver()
{
    if (!m_state.pendingHiddenAppLaunchID())
        return;
    // Returning before the take leaves requests made while locked queued for the next signal.
    if (m_state.isLocked() || !ShellServices::ask(m_services.isVaultUnlocked))
        return;
    // Every request that waited for this unlock, in the order they came, each once.
    const QList<QUuid> pending = m_state.takePendingHiddenAppLaunches();
    if (m_services.reloadHiddenApps)
        m_services.reloadHiddenApps();
    m_sidebar.selectSection(SidebarSection::hiddenApps);
    bool anyMissing = false;
    for (const QUuid& id : pending) {
        if (!(m_services.hasHiddenApp && m_services.hasHiddenApp(id))) {
            anyMissing = true;
            continue;
        }
        // The selection ends on the last id in the list that is still present.
        m_selectedHiddenAppID = id;
        emit changed();
        if (m_services.launchHiddenApp) {
            m_services.launchHiddenApp(id, this, [this](Status result) {
                if (!result)
                    emit alertRaised(couldNotOpenAppTitle, result.error().message());
            });
        }
    }
    // A single alert covers however many ids were missing.
    if (anyMissing)
        emit alertRaised(hiddenAppNotFoundTitle, hiddenAppNotFoundMessage);
}

} // namespace Quillbox
