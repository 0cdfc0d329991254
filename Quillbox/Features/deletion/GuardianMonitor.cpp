#include "GuardianMonitor.h"

#include "DeletionProtection.h"

#include <QFileInfo>

namespace Quillbox {

GuardianMonitor::GuardianMonitor(GuardianConfig config, DeletionProtection& protection, std::shared_ptr<Clock> clock,
                                 Hooks hooks, std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_protection(protection)
    , m_clock(std::move(clock))
    , m_hooks(std::move(hooks))
    , m_interval(interval)
{
    if (!m_hooks.exists)
        m_hooks.exists = [](const QString& path) { return QFileInfo::exists(path); };
    if (!m_hooks.launchWithOpen)
        m_hooks.launchWithOpen = [] { return false; };
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &GuardianMonitor::check);
}

void GuardianMonitor::start()
{
    check();
    m_timer.start(m_interval);
}

void GuardianMonitor::check()
{
    const bool present = m_hooks.exists(m_config.appPath) && (!m_config.projectPath || m_hooks.exists(*m_config.projectPath));
    if (present) {
        m_missingTicks = 0;
        // The app is back: a challenge started or put off while it was gone is over.
        m_protection.clearDeferral();
        return;
    }
    // One missed poll is tolerated: an update replaces the bundle in a blink.
    ++m_missingTicks;
    if (m_missingTicks < kMissingPollsBeforeActing)
        return;
    const QDateTime now = m_clock->now();
    if (m_nextAllowedLaunch.isValid() && now < m_nextAllowedLaunch)
        return;
    if (m_protection.challengeIsDeferred(now))
        return;
    m_nextAllowedLaunch = now.addSecs(kLaunchGapSeconds);
    deferChallengeForLaunch(now);
    // Without its copy the guardian has nothing to start; it keeps polling all the same.
    if (!m_hooks.exists(m_config.guardianAppPath))
        return;
    ++m_launches;
    if (!m_hooks.launchWithOpen() && m_hooks.launchDirectly)
        m_hooks.launchDirectly();
}

void GuardianMonitor::deferChallengeForLaunch(const QDateTime& now)
{
    m_protection.writePendingChallenge(now, now.addSecs(kLaunchDeferralSeconds));
}

} // namespace Quillbox
