#pragma once

#include "GuardianConfig.h"

#include "Quillbox/Core/common/Clock.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace Quillbox {

class DeletionProtection;

// Polls whether the protected bundle (and project folder) still exist; after two polls
// that miss one of them it starts the deletion challenge, at most once per 600 s and not
// while a postponement is in force. While both are there, no pending-challenge record is
// kept.
class GuardianMonitor final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GuardianMonitor)

public:
    static constexpr int kMissingPollsBeforeActing = 2;
    static constexpr qint64 kLaunchGapSeconds = 600;
    static constexpr qint64 kLaunchDeferralSeconds = 300;

    struct Hooks {
        // Existence, following links; default: the file system.
        std::function<bool(const QString&)> exists;
        // The platform's "open a new instance"; none here by default (false).
        std::function<bool()> launchWithOpen;
        // Starts the guardian copy's executable with "--deletion-challenge".
        std::function<void()> launchDirectly;
    };

    GuardianMonitor(GuardianConfig config, DeletionProtection& protection, std::shared_ptr<Clock> clock, Hooks hooks,
                    std::chrono::milliseconds interval = std::chrono::seconds(1), QObject* parent = nullptr);

    void start();
    void check();

    [[nodiscard]] int missingTicks() const { return m_missingTicks; }
    [[nodiscard]] const QDateTime& nextAllowedLaunch() const { return m_nextAllowedLaunch; }
    [[nodiscard]] int launches() const { return m_launches; }

private:
    void deferChallengeForLaunch(const QDateTime& now);

    GuardianConfig m_config;
    DeletionProtection& m_protection;
    std::shared_ptr<Clock> m_clock;
    Hooks m_hooks;
    std::chrono::milliseconds m_interval;
    QTimer m_timer;
    int m_missingTicks = 0;
    QDateTime m_nextAllowedLaunch; // invalid: the distant past
    int m_launches = 0;
};

} // namespace Quillbox
