/*
 * Backs the sidebar: fixed helpers give the section order, titles, icon names and which sections
 * list vault items, and SidebarController holds the selected section and whether the
 * face-enrollment sheet is shown. Every state change emits changed so the view reads the getters
 * again, while sectionSelected fires only when the section really differs. Face facts come through
 * optional ShellServices callbacks and are never cached. The face-setup hand-over runs each time
 * AppState's pending flag changes; it, like closing the sheet, clears that flag, so the flag is
 * consumed once per request.
 */
#include "SidebarController.h"

#include "../AppState.h"

#include <QTimer>

namespace Quillbox {

// Built once on first call; the order here is the order the sidebar draws.
const QList<SidebarSection>& allSidebarSections()
{
    static const QList<SidebarSection> sections {
        SidebarSection::allFiles, SidebarSection::recent, SidebarSection::favorites, SidebarSection::hiddenApps,
        SidebarSection::projects, SidebarSection::tags,   SidebarSection::trash,     SidebarSection::storage,
    };
    return sections;
}

QString sectionTitle(SidebarSection section)
{
    switch (section) {
    case SidebarSection::allFiles:
        return QStringLiteral("All Files");
    case SidebarSection::recent:
        return QStringLiteral("Recent Files");
    case SidebarSection::favorites:
        return QStringLiteral("Favorites");
    case SidebarSection::hiddenApps:
        return QStringLiteral("Hidden Apps");
    case SidebarSection::projects:
        return QStringLiteral("Projects");
    case SidebarSection::tags:
        return QStringLiteral("Tags");
    case SidebarSection::trash:
        return QStringLiteral("Trash");
    case SidebarSection::storage:
        return QStringLiteral("Storage");
    }
    // Reached only for a value outside the listed enumerators; callers then get an empty title.
    return {};
}

// Icon names are plain symbol-name strings handed on to the view; an unknown value gets an empty
// name.
QString sectionIcon(SidebarSection section)
{
    switch (section) {
    case SidebarSection::allFiles:
        return QStringLiteral("folder.fill");
    case SidebarSection::recent:
        return QStringLiteral("clock.fill");
    case SidebarSection::favorites:
        return QStringLiteral("star.fill");
    case SidebarSection::hiddenApps:
        return QStringLiteral("app.fill");
    case SidebarSection::projects:
        return QStringLiteral("briefcase.fill");
    case SidebarSection::tags:
        return QStringLiteral("tag.fill");
    case SidebarSection::trash:
        return QStringLiteral("trash.fill");
    case SidebarSection::storage:
        return QStringLiteral("externaldrive.fill");
    }
    return {};
}

bool isFilesSection(SidebarSection section)
{
    // True for allFiles, recent, favorites and trash; hiddenApps, projects, tags and storage
    // return false.
    return section == SidebarSection::allFiles || section == SidebarSection::recent
        || section == SidebarSection::favorites || section == SidebarSection::trash;
}

SidebarController::SidebarController(AppState& state, ShellServices& services, MainWindowPanels& panels, QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_services(services)
    , m_panels(panels)
{
    // Every change of the pending flag re-runs the hand-over, including the clears made below;
    // those return at the first check because the flag is then false.
    connect(&m_state, &AppState::pendingFaceSetupChanged, this, &SidebarController::runFaceSetupHandOver);
    // The face-status watch is optional; when present, any status change only asks the view to
    // read the face texts again.
    if (m_services.watchFaceStatus)
        m_services.watchFaceStatus(this, [this] { emit changed(); });
}

QString SidebarController::lockToolTip()
{
    // NativeText spells the shortcut the way this platform shows keys, e.g. "Lock Vault (Ctrl+L)".
    return QStringLiteral("Lock Vault (%1)").arg(lockShortcut().toString(QKeySequence::NativeText));
}

bool SidebarController::isFaceModelAvailable() const
{
    return ShellServices::ask(m_services.isFaceModelAvailable);
}

bool SidebarController::isFaceEnrolled() const
{
    return ShellServices::ask(m_services.isFaceEnrolled);
}

QString SidebarController::faceCardTitle() const
{
    // Each face text reads enrollment afresh, so after recheckFace the card and toolbar agree
    // without a cached copy.
    return isFaceEnrolled() ? QStringLiteral("Face Unlock On") : QStringLiteral("Set Up Face Unlock");
}

QString SidebarController::faceCardSubtitle() const
{
    return isFaceEnrolled() ? QStringLiteral("Unlock with a glance") : QStringLiteral("Capture 5 photos");
}

QString SidebarController::faceCardIcon() const
{
    return isFaceEnrolled() ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("faceid");
}

QString SidebarController::faceToolTip() const
{
    return isFaceEnrolled() ? QStringLiteral("Re-enroll your face") : QStringLiteral("Set up face unlock");
}

QString SidebarController::faceToolbarTitle() const
{
    return isFaceEnrolled() ? QStringLiteral("Re-enroll Face") : QStringLiteral("Set Up Face Unlock");
}

void SidebarController::selectSection(SidebarSection section)
{
    // Reselecting the current section does nothing, so the window does not reload the same list.
    if (section == m_selectedSection)
        return;
    m_selectedSection = section;
    emit sectionSelected(section);
}

void SidebarController::recheckFace()
{
    // changed is emitted even without a refresh hook, so the buttons still re-read the status.
    if (m_services.refreshFaceStatus)
        m_services.refreshFaceStatus();
    emit changed();
}

void SidebarController::openFaceEnrollment()
{
    // Without a face model the sheet never opens and no signal is sent.
    if (!isFaceModelAvailable())
        return;
    m_showFaceEnrollment = true;
    emit changed();
}

void SidebarController::closeFaceEnrollment()
{
    m_showFaceEnrollment = false;
    emit changed();
    // The flag is cleared after the sheet's state is announced; the resulting flag change
    // re-enters runFaceSetupHandOver, which stops at its first check.
    m_state.setPendingFaceSetup(false);
}

void SidebarController::runFaceSetupHandOver()
{
    if (!m_state.pendingFaceSetup())
        return;
    // No model means the request can never be served, so it is dropped rather than left pending.
    if (!isFaceModelAvailable()) {
        m_state.setPendingFaceSetup(false);
        return;
    }
    // While locked or with the sheet already open, the flag stays set and nothing is scheduled.
    if (!ShellServices::ask(m_services.isVaultUnlocked) || m_showFaceEnrollment)
        return;
    // A short pause lets the unlocked window settle before the sheet slides in.
    auto open = [this] {
        // Checked again when the delay ends: the vault may have locked or the request been served
        // in the 350 ms.
        if (!m_state.pendingFaceSetup() || !ShellServices::ask(m_services.isVaultUnlocked) || m_state.isLocked())
            return;
        m_state.setPendingFaceSetup(false);
        m_showFaceEnrollment = true;
        emit changed();
    };
    // The schedule hook can replace the timer; QTimer::singleShot with this as context drops the
    // call if the controller is destroyed first.
    if (m_services.schedule)
        m_services.schedule(350, this, open);
    else
        QTimer::singleShot(350, this, open);
}

void SidebarController::openSettings()
{
    // The settings panel callback is optional; without it the button does nothing.
    if (m_panels.openSettings)
        m_panels.openSettings();
}

void SidebarController::lock()
{
    m_state.lock();
}

} // namespace Quillbox
