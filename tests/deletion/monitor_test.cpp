/*
 * Drives GuardianMonitor through scripted polls with a fake clock and a fake existence check, and
 * counts how often it would launch a challenge. Each scenario builds a fresh DeletionProtection
 * over a temporary folder and may seed the pending-challenge file. For each poll it then moves the
 * clock, rebuilds the set of paths that exist, calls check() and compares the running launch
 * count. The two later tests check what the monitor writes to the shared pending file around a
 * launch, and that it removes that file once the app is back.
 */
#include "FakeClock.h"

#include "Quillbox/Core/common/FileUtil.h"
#include "Quillbox/Features/deletion/DeletionProtection.h"
#include "Quillbox/Features/deletion/GuardianMonitor.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

using namespace Quillbox;

namespace {

// One poll: where the clock stands (seconds after the start), what exists, and how many
// challenges have been launched after it.
struct Poll {
    // Offset in seconds from the start; the clock is set to start plus this, not advanced by it.
    int at;
    // All three default to present, so a brace entry such as { 0, false } makes only the app
    // missing.
    bool app = true;
    bool project = true;
    bool guardian = true;
    // The total number of launches since the scenario began, not the number for this poll alone.
    int launches = 0;
};

struct Scenario {
    const char* name;
    // Sets config.projectPath, so the project folder's presence is checked as well as the app's.
    bool withProject = false;
    // Written before the first poll: the pending-challenge file's text, where %1 and %2
    // are seconds after the start for startedAt and dismissedUntil.
    const char* pending = nullptr;
    // Offsets in seconds from the start for the written record; read only when pending is set.
    int pendingStarted = 0;
    int pendingUntil = 0;
    std::vector<Poll> polls;
};

TEST(GuardianMonitorTest, PollTable)
{
    // A launch needs a miss on two polls in a row. In the second scenario, misses at 0 s and 1 s
    // launch at 1 s, and the next launch is allowed 600 s later, at 601 s. A record capped to an
    // hour launches at 3600 s even though dismissedUntil lies years ahead.
    const std::vector<Scenario> scenarios = {
        { "missing once, then back", false, nullptr, 0, 0,
          { { 0, false }, { 1, true }, { 2, false }, { 3, true }, { 4, false }, { 5, true } } },
        { "launch on the second miss, then not before 600 s", false, nullptr, 0, 0,
          { { 0, false, true, true, 0 }, { 1, false, true, true, 1 }, { 2, false, true, true, 1 },
            { 600, false, true, true, 1 }, { 601, false, true, true, 2 }, { 602, false, true, true, 2 } } },
        { "postponement ends strictly at dismissedUntil", false, "json", 0, 1,
          { { 0, false, true, true, 0 }, { 1, false, true, true, 1 } } },
        { "postponement in force", false, "json", 0, 5,
          { { 0, false }, { 1, false, true, true, 0 }, { 4, false, true, true, 0 }, { 5, false, true, true, 1 } } },
        { "damaged pending file is no postponement", false, "damaged", 0, 0,
          { { 0, false }, { 1, false, true, true, 1 } } },
        { "an edited postponement counts for an hour at most", false, "json", 0, 10 * 365 * 86400,
          { { 0, false }, { 1, false, true, true, 0 }, { 3599, false, true, true, 0 }, { 3600, false, true, true, 1 } } },
        { "a postponement starting in the future is ignored", false, "json", 100, 200,
          { { 0, false }, { 1, false, true, true, 1 } } },
        { "only the project folder missing", true, nullptr, 0, 0,
          { { 0, true, false }, { 1, true, false, true, 1 } } },
        { "project folder present", true, nullptr, 0, 0, { { 0, true, true }, { 1, true, true }, { 2, true, true } } },
        { "guardian copy gone: polls on, launches nothing", false, nullptr, 0, 0,
          { { 0, false, true, false }, { 1, false, true, false, 0 }, { 700, false, true, false, 0 } } },
    };

    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        // A fresh folder for each scenario, so one scenario's pending file can never defer the
        // next.
        QTemporaryDir root;
        DeletionProtection::Collaborators c;
        c.paths = { root.filePath(QStringLiteral("Quillbox")), root.filePath(QStringLiteral("config")) };
        // The same clock goes to the protection and to the monitor, so deferral checks and poll
        // times agree.
        auto clock = std::make_shared<FakeClock>();
        c.clock = clock;
        DeletionProtection protection(c);
        const QDateTime start = clock->now();
        if (s.pending) {
            // writeAtomically needs the support folder to exist already.
            ASSERT_TRUE(FileUtil::makePath(c.paths.supportDirectory));
            // The "damaged" text is a JSON object cut off after its first key, so it cannot be
            // parsed.
            const QByteArray text = QByteArray(s.pending) == "damaged"
                ? QByteArray("{\"startedAt\": ")
                : PendingDeletionChallenge { start.addSecs(s.pendingStarted), start.addSecs(s.pendingUntil) }.toJson();
            ASSERT_TRUE(FileUtil::writeAtomically(c.paths.pendingChallengeURL(), text));
        }

        // These paths are never touched on disk: the exists hook below is the only thing that
        // answers for them.
        GuardianConfig config { QStringLiteral("/apps/QELT Vault.app"), std::nullopt, QStringLiteral("/guard/QELT Vault.app"), start };
        if (s.withProject)
            config.projectPath = QStringLiteral("/src/project");
        std::set<QString> present;
        int launched = 0;
        GuardianMonitor::Hooks hooks;
        // Looks paths up in the poll's set instead of the file system.
        hooks.exists = [&present](const QString& path) { return present.count(path) > 0; };
        // Counts launches instead of starting a process.
        hooks.launchDirectly = [&launched] { ++launched; };
        GuardianMonitor monitor(config, protection, clock, hooks);

        for (const Poll& poll : s.polls) {
            SCOPED_TRACE(testing::Message() << "at " << poll.at << " s");
            clock->set(start.addSecs(poll.at));
            // Cleared and refilled on each poll, so a path that is absent from one poll is not
            // left over from an earlier one.
            present.clear();
            if (poll.app)
                present.insert(config.appPath);
            if (poll.project)
                present.insert(QStringLiteral("/src/project"));
            if (poll.guardian)
                present.insert(config.guardianAppPath);
            monitor.check();
            EXPECT_EQ(launched, poll.launches);
        }
    }
}

// Before each launch the guardian postpones the next one by 300 s in the shared file.
TEST(GuardianMonitorTest, LaunchWritesShortPostponementFirst)
{
    QTemporaryDir root;
    DeletionProtection::Collaborators c;
    c.paths = { root.filePath(QStringLiteral("Quillbox")), root.filePath(QStringLiteral("config")) };
    auto clock = std::make_shared<FakeClock>();
    c.clock = clock;
    DeletionProtection protection(c);
    const GuardianConfig config { QStringLiteral("/gone.app"), std::nullopt, QStringLiteral("/guard.app"), clock->now() };
    bool deferredAtLaunch = false;
    GuardianMonitor::Hooks hooks;
    hooks.exists = [](const QString& path) { return path == QLatin1String("/guard.app"); };
    // Reads the deferral from inside the launch, which proves the postponement is written before
    // the challenge starts.
    hooks.launchDirectly = [&] { deferredAtLaunch = protection.challengeIsDeferred(clock->now()); };
    GuardianMonitor monitor(config, protection, clock, hooks);
    // The first miss alone launches nothing; the second does.
    monitor.check();
    monitor.check();
    EXPECT_TRUE(deferredAtLaunch);
    EXPECT_TRUE(protection.challengeIsDeferred(clock->now().addSecs(299)));
    EXPECT_FALSE(protection.challengeIsDeferred(clock->now().addSecs(300)));
    // The next allowed launch comes 600 s after this one, twice the 300 s written to the file.
    EXPECT_EQ(monitor.nextAllowedLaunch(), clock->now().addSecs(600));
}

// When the app is back, the pending-challenge record goes: a challenge started or put off
// while it was gone is over, and nothing of it is left behind.
TEST(GuardianMonitorTest, AppBackRemovesThePendingChallenge)
{
    QTemporaryDir root;
    DeletionProtection::Collaborators c;
    c.paths = { root.filePath(QStringLiteral("Quillbox")), root.filePath(QStringLiteral("config")) };
    auto clock = std::make_shared<FakeClock>();
    c.clock = clock;
    DeletionProtection protection(c);
    const GuardianConfig config { QStringLiteral("/apps/QELT Vault.app"), std::nullopt, QStringLiteral("/guard.app"), clock->now() };
    bool appThere = false;
    int launched = 0;
    GuardianMonitor::Hooks hooks;
    // The guardian copy is always there; the app appears only once appThere is set.
    hooks.exists = [&](const QString& path) { return path == config.guardianAppPath || (appThere && path == config.appPath); };
    hooks.launchDirectly = [&] { ++launched; };
    GuardianMonitor monitor(config, protection, clock, hooks);
    monitor.check();
    monitor.check();
    ASSERT_EQ(launched, 1);
    ASSERT_TRUE(QFileInfo::exists(c.paths.pendingChallengeURL()));
    // The challenge was put off for an hour (the user chose "later").
    protection.writePendingChallenge(clock->now(), clock->now().addSecs(3600));

    appThere = true;
    clock->advance(std::chrono::seconds(1));
    // The app is back, so this check deletes the record even though its hour has not run out.
    monitor.check();
    EXPECT_FALSE(QFileInfo::exists(c.paths.pendingChallengeURL()));
    EXPECT_FALSE(protection.challengeIsDeferred(clock->now()));
    // A missing record must not count as a miss or cause a launch.
    monitor.check(); // nothing to remove: still fine
    EXPECT_EQ(launched, 1);
}

} // namespace
