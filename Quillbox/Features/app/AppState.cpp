#include "AppState.h"

#include "Preferences.h"
#include "Quillbox/Core/store/VaultObject.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QUrlQuery>

#include <algorithm>
#include <utility>

namespace Quillbox {

AppState::AppState(AppStateCollaborators collaborators, Preferences& preferences, std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent)
    , m_collaborators(std::move(collaborators))
    , m_preferences(preferences)
    , m_clock(std::move(clock))
    , m_lastActivity(m_clock->now())
{
    m_preferences.registerDefaults();
    checkVaultState();
    installActivityMonitor();
    call(m_collaborators.cleanupTemporaryExports);
}

AppState::~AppState() = default;

int AppState::autoLockMinutes() const
{
    return m_preferences.autoLockMinutes();
}

void AppState::setIsOnboardingRequired(bool value)
{
    m_isOnboardingRequired = value;
    emit isOnboardingRequiredChanged(value);
    emit stateChanged();
}

void AppState::setIsLocked(bool value)
{
    m_isLocked = value;
    emit isLockedChanged(value);
    emit stateChanged();
}

void AppState::setPendingFaceSetup(bool value)
{
    m_pendingFaceSetup = value;
    emit pendingFaceSetupChanged(value);
    emit stateChanged();
}

std::optional<QUuid> AppState::pendingHiddenAppLaunchID() const
{
    if (m_pendingHiddenAppLaunches.isEmpty())
        return std::nullopt;
    return m_pendingHiddenAppLaunches.first();
}

void AppState::setPendingHiddenAppLaunchID(std::optional<QUuid> id)
{
    m_pendingHiddenAppLaunches.clear();
    if (id)
        m_pendingHiddenAppLaunches.append(*id);
    emit pendingHiddenAppLaunchIDChanged();
    emit stateChanged();
}

void AppState::addPendingHiddenAppLaunch(const QUuid& id)
{
    if (!m_pendingHiddenAppLaunches.contains(id))
        m_pendingHiddenAppLaunches.append(id);
    emit pendingHiddenAppLaunchIDChanged();
    emit stateChanged();
}

QList<QUuid> AppState::takePendingHiddenAppLaunches()
{
    QList<QUuid> taken = std::exchange(m_pendingHiddenAppLaunches, {});
    if (!taken.isEmpty()) {
        emit pendingHiddenAppLaunchIDChanged();
        emit stateChanged();
    }
    return taken;
}

void AppState::deliverImportReport(const ImportReport& report)
{
    if (m_pendingImportReport) {
        // Two batches ended before anyone could look: the user learns about both.
        ImportReport& pending = *m_pendingImportReport;
        pending.imported += report.imported;
        pending.failures += report.failures;
        pending.warnings += report.warnings;
        pending.notAttempted += report.notAttempted;
        pending.stoppedByLock = pending.stoppedByLock || report.stoppedByLock;
    } else {
        m_pendingImportReport = report;
    }
    emit importReportDelivered();
}

std::optional<ImportReport> AppState::takePendingImportReport()
{
    return std::exchange(m_pendingImportReport, std::nullopt);
}

void AppState::checkVaultState()
{
    setIsOnboardingRequired(!(m_collaborators.vaultExists && m_collaborators.vaultExists()));
    setIsLocked(true);
    call(m_collaborators.refreshFaceStatus);
}

void AppState::finishOnboarding()
{
    setIsOnboardingRequired(false);
    unlock();
}

void AppState::unlock()
{
    // A screen can never show the unlocked state without a key behind it.
    if (!(m_collaborators.isVaultUnlocked && m_collaborators.isVaultUnlocked()))
        return;
    setIsLocked(false);
    setIsOnboardingRequired(false);
    call(m_collaborators.markAuthUnlocked);
    call(m_collaborators.reloadHiddenApps);
    m_lastActivity = m_clock->now();
    startInactivityTimer();
}

void AppState::activateRestoredVault()
{
    setIsOnboardingRequired(false);
    m_backupOpened = true;
    emit backupOpenedChanged(true);
    emit stateChanged();
    setIsLocked(false);
    call(m_collaborators.markAuthUnlocked);
    m_lastActivity = m_clock->now();
    startInactivityTimer();
}

void AppState::lock()
{
    const bool keyHeld = m_collaborators.isVaultUnlocked && m_collaborators.isVaultUnlocked();
    if (m_isLocked && !keyHeld) {
        setIsLocked(true);
        return;
    }
    // An edit made in another program and not yet saved back goes into the vault first:
    // the key is needed for that, and the copies go below.
    call(m_collaborators.saveOpenedCopies);
    setIsLocked(true);
    call(m_collaborators.lockVault);
    call(m_collaborators.lockAuth);
    call(m_collaborators.clearSensitiveCaches);
    call(m_collaborators.cleanupTemporaryExports);
    call(m_collaborators.clearHiddenApps);
    stopInactivityTimer();
}

void AppState::startInactivityTimer()
{
    stopInactivityTimer();
    m_inactivityTimer = std::make_unique<QTimer>();
    m_inactivityTimer->setInterval(kInactivityCheckSeconds * 1000);
    // A coarse timer may fire up to 5 % late, which over a few ticks would carry the
    // lock past the stated window (at most 15 seconds after the limit).
    m_inactivityTimer->setTimerType(Qt::PreciseTimer);
    // The timer belongs to this object, so it can never call into a destroyed state.
    connect(m_inactivityTimer.get(), &QTimer::timeout, this, &AppState::evaluateAutoLock);
    m_inactivityTimer->start();
}

void AppState::stopInactivityTimer()
{
    if (m_inactivityTimer) {
        m_inactivityTimer->stop();
        m_inactivityTimer.reset();
    }
}

void AppState::evaluateAutoLock()
{
    if (m_isLocked)
        return;
    const int minutes = autoLockMinutes(); // read now: a settings change applies at the next tick
    if (minutes < 1)
        return;
    qint64 idleMs = m_lastActivity.msecsTo(m_clock->now());
    // Typing into another program is the user at work, too: where the desktop reports the
    // session's idle time, that counts; our own windows' input is part of it anyway.
    if (m_collaborators.sessionIdleMilliseconds) {
        if (const auto session = m_collaborators.sessionIdleMilliseconds(); session && *session >= 0)
            idleMs = std::min(idleMs, *session);
    }
    if (idleMs >= qint64(minutes) * 60 * 1000)
        lock();
}

void AppState::sessionLocked()
{
    if (!m_isLocked && m_preferences.lockOnScreenLock())
        lock();
}

void AppState::aboutToSleep()
{
    if (!m_isLocked && m_preferences.lockBeforeSleep())
        lock();
}

void AppState::noteActivity()
{
    m_lastActivity = m_clock->now();
}

void AppState::installActivityMonitor()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        return;
    auto* monitor = new ActivityMonitor(this); // child of the state: removed with it
    app->installEventFilter(monitor);
    m_activityMonitor = monitor;
}

std::optional<QUuid> AppState::parseLaunchURL(const QUrl& url)
{
    if (!url.isValid() || url.scheme().isEmpty() || url.scheme().toLower() != launchScheme)
        return std::nullopt;
    if (url.host().isEmpty() || url.host().toLower() != QLatin1StringView("launch"))
        return std::nullopt;
    if (!url.hasQuery())
        return std::nullopt;
    const QUrlQuery query(url);
    for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (name != QLatin1StringView("app"))
            continue;
        // Only the first "app" item counts, whatever follows.
        if (value.isEmpty())
            return std::nullopt;
        return parseCanonicalUuid(value);
    }
    return std::nullopt;
}

void AppState::handleLaunchURL(const QUrl& url)
{
    const std::optional<QUuid> id = parseLaunchURL(url);
    if (!id)
        return;
    if (!m_isLocked && !(m_collaborators.isHiddenApp && m_collaborators.isHiddenApp(*id)))
        return;
    call(m_collaborators.activateApplication);
    // Every hidden-app launch needs a fresh unlock, even when the vault is open.
    if (!m_isLocked)
        lock();
    // Every request waits its turn: two apps started while locked both start after the unlock.
    addPendingHiddenAppLaunch(*id);
}

ActivityMonitor::ActivityMonitor(AppState* state)
    : QObject(state)
    , m_state(state)
{
}

bool ActivityMonitor::countsAsActivity(const QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::Wheel:
        return true;
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseMove: {
        // A move with a button held is a drag, which does not count.
        const auto* mouse = static_cast<const QMouseEvent*>(event);
        return mouse->buttons() == Qt::NoButton;
    }
    default:
        return false;
    }
}

bool ActivityMonitor::eventFilter(QObject* watched, QEvent* event)
{
    if (m_state && countsAsActivity(event))
        m_state->noteActivity();
    return QObject::eventFilter(watched, event);
}

} // namespace Quillbox
