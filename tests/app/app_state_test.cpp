/*
 * Tests AppState's lock lifecycle, auto-lock rule and launch links without a real vault.
 * FakeServices answers the vault questions from plain fields and counts each collaborator call by
 * name. ManualClock supplies a time that moves only when a test advances it, and preferences live
 * in a temporary ini file. Tests build a state with makeState or unlockedState and call
 * evaluateAutoLock directly rather than waiting for the inactivity timer. Free-standing tests
 * cover link parsing, command-line switches and the root window's lock menu and sizes.
 */
#include "Quillbox/Features/app/AppState.h"
#include "Quillbox/Features/app/LaunchMode.h"
#include "Quillbox/Features/app/Preferences.h"
#include "Quillbox/Features/app/screens/ShellServices.h"
#include "Quillbox/Features/app/ui/RootWindow.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <map>

using namespace Quillbox;

namespace {

// Time starts at a fixed UTC instant and moves only through advance, so idle spans in these tests
// are exact seconds.
class ManualClock final : public Clock {
public:
    [[nodiscard]] QDateTime now() const override { return m_now; }
    void advance(qint64 seconds) { m_now = m_now.addSecs(seconds); }

private:
    QDateTime m_now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
};

// Records what the state asks of the rest of the program.
struct FakeServices {
    // Answers vaultExists, which decides whether a new state needs onboarding.
    bool vaultExists = true;
    // Stands in for the vault key: it answers isVaultUnlocked and is cleared by lockVault.
    bool keyHeld = false;
    QList<QUuid> hiddenApps; // the loaded hidden-app list
    // Number of calls to each hook, keyed by hook name; unlockedState clears it.
    std::map<std::string, int> calls;

    AppStateCollaborators collaborators()
    {
        AppStateCollaborators c;
        // count(name) returns a hook that increments calls[name]. name must outlive the hook,
        // which is why only string literals are passed.
        auto count = [this](const char* name) { return [this, name] { ++calls[name]; }; };
        c.vaultExists = [this] { return vaultExists; };
        c.isVaultUnlocked = [this] { return keyHeld; };
        // Dropping the key here lets later hooks in the same lock see that it is gone.
        c.lockVault = [this] {
            keyHeld = false;
            ++calls["lockVault"];
        };
        c.markAuthUnlocked = count("markAuthUnlocked");
        c.lockAuth = count("lockAuth");
        c.clearSensitiveCaches = count("clearSensitiveCaches");
        c.cleanupTemporaryExports = count("cleanupTemporaryExports");
        c.saveOpenedCopies = [this] {
            // Sealing needs the key: it must come before the vault locks.
            ++calls[keyHeld ? "saveOpenedCopies" : "saveOpenedCopiesWithoutKey"];
        };
        c.reloadHiddenApps = count("reloadHiddenApps");
        c.clearHiddenApps = count("clearHiddenApps");
        c.refreshFaceStatus = count("refreshFaceStatus");
        c.activateApplication = count("activateApplication");
        // The hidden-app list is read each time the hook is called, so a test can change
        // hiddenApps after building the state.
        c.isHiddenApp = [this](const QUuid& id) { return hiddenApps.contains(id); };
        c.sessionIdleMilliseconds = [this] { return sessionIdleMs; };
        return c;
    }

    std::optional<qint64> sessionIdleMs; // what the desktop reports (absent: nothing)
};

class AppStateTest : public ::testing::Test {
protected:
    AppStateTest()
        : preferences(std::make_unique<QSettings>(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat))
    {
    }

    // Each call replaces the previous state. The constructor itself runs cleanupTemporaryExports
    // and refreshFaceStatus, as the creation test checks.
    AppState& makeState()
    {
        state = std::make_unique<AppState>(services.collaborators(), preferences, clock);
        return *state;
    }

    // The key is marked held first because unlock does nothing without it. calls is cleared
    // afterwards, so a test counts only what follows the unlock.
    AppState& unlockedState()
    {
        AppState& s = makeState();
        services.keyHeld = true;
        s.unlock();
        services.calls.clear();
        return s;
    }

    QTemporaryDir dir;
    Preferences preferences;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    FakeServices services;
    std::unique_ptr<AppState> state;
};

// The upper-case hyphenated form; every accepted parsing case must yield this same id.
const QString kAppID = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");

} // namespace

TEST_F(AppStateTest, CreationFollowsTheVaultOnDisk)
{
    // With no vault on disk the new state asks for onboarding.
    services.vaultExists = false;
    AppState& fresh = makeState();
    EXPECT_TRUE(fresh.isOnboardingRequired());
    EXPECT_TRUE(fresh.isLocked());
    EXPECT_FALSE(fresh.backupOpened());
    // Counted once, at construction.
    EXPECT_EQ(services.calls["cleanupTemporaryExports"], 1) << "copies left by an earlier run are erased";
    EXPECT_EQ(services.calls["refreshFaceStatus"], 1);
    EXPECT_EQ(fresh.autoLockMinutes(), 5) << "defaults are registered";
    EXPECT_EQ(preferences.appearance(), QStringLiteral("system"));
    EXPECT_EQ(preferences.defaultView(), QStringLiteral("list"));

    // calls is not cleared here, so counts from the first state carry over into this one.
    services.vaultExists = true;
    AppState& existing = makeState();
    EXPECT_FALSE(existing.isOnboardingRequired());
    EXPECT_TRUE(existing.isLocked());
}

TEST_F(AppStateTest, UnlockNeedsAKeyAndStartsTheTimer)
{
    AppState& s = makeState();
    // No key is held yet, so this unlock leaves the state locked and starts no timer.
    s.unlock();
    EXPECT_TRUE(s.isLocked()) << "no key in the vault manager, no unlocked screen";
    EXPECT_EQ(s.inactivityTimer(), nullptr);

    services.keyHeld = true;
    s.unlock();
    EXPECT_FALSE(s.isLocked());
    EXPECT_EQ(services.calls["markAuthUnlocked"], 1);
    EXPECT_EQ(services.calls["reloadHiddenApps"], 1);
    ASSERT_NE(s.inactivityTimer(), nullptr);
    // The tick only sets how often the idle time is checked; evaluateAutoLock reads the clock
    // itself.
    EXPECT_EQ(s.inactivityTimer()->interval(), 15000);
    // A coarse timer may run 5 % late on every tick, carrying the lock past 75 seconds.
    EXPECT_EQ(s.inactivityTimer()->timerType(), Qt::PreciseTimer);
    EXPECT_TRUE(s.inactivityTimer()->isActive());

    s.lock();
    EXPECT_TRUE(s.isLocked());
    EXPECT_FALSE(services.keyHeld);
    EXPECT_EQ(s.inactivityTimer(), nullptr);
    for (const char* call : { "lockVault", "lockAuth", "clearSensitiveCaches", "clearHiddenApps" })
        EXPECT_EQ(services.calls[call], 1) << call;
    // One cleanup came from construction and one from this lock, hence two.
    EXPECT_EQ(services.calls["cleanupTemporaryExports"], 2) << "once at start, once at lock";
    // It is counted as "with key" only because lock calls saveOpenedCopies before lockVault clears
    // keyHeld.
    EXPECT_EQ(services.calls["saveOpenedCopies"], 1) << "edits in opened copies go in while the key is there";
    EXPECT_EQ(services.calls["saveOpenedCopiesWithoutKey"], 0);
}

TEST_F(AppStateTest, ImportReportWaitsForTheNextUnlockedWindow)
{
    // Reports are merged across the lock: imported adds up (1 + 2 = 3), failures, warnings and
    // notAttempted are joined, and stoppedByLock is true because the first batch set it.
    AppState& s = unlockedState();
    int delivered = 0;
    QObject::connect(&s, &AppState::importReportDelivered, &s, [&] { ++delivered; });
    ImportReport first;
    first.imported = 1;
    first.failures = { QStringLiteral("a: failed") };
    first.notAttempted = { QStringLiteral("b") };
    first.stoppedByLock = true;
    ImportReport second;
    second.imported = 2;
    second.warnings = { QStringLiteral("c: kept") };
    s.deliverImportReport(first);
    s.lock();
    s.deliverImportReport(second); // two batches ended before anyone looked
    // The signal fires for each delivery, even while the state is locked.
    EXPECT_EQ(delivered, 2);

    const std::optional<ImportReport> taken = s.takePendingImportReport();
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->imported, 3);
    EXPECT_EQ(taken->failures, QStringList { QStringLiteral("a: failed") });
    EXPECT_EQ(taken->warnings, QStringList { QStringLiteral("c: kept") });
    EXPECT_EQ(taken->notAttempted, QStringList { QStringLiteral("b") });
    EXPECT_TRUE(taken->stoppedByLock);
    EXPECT_FALSE(s.takePendingImportReport().has_value()) << "taken once";
}

TEST_F(AppStateTest, LockWhenAlreadyLockedOnlyRenotifies)
{
    AppState& s = makeState();
    services.calls.clear();
    int notified = 0;
    QObject::connect(&s, &AppState::isLockedChanged, &s, [&] { ++notified; });
    // With no key held, a repeated lock only emits isLockedChanged and calls no hook.
    s.lock();
    EXPECT_EQ(notified, 1) << "observers hear every assignment";
    EXPECT_TRUE(services.calls.empty());

    // Locked on screen but a key still held (e.g. after a background unlock): full lock.
    services.keyHeld = true;
    // The state is already locked, but a held key still makes lock call lockVault.
    s.lock();
    EXPECT_EQ(services.calls["lockVault"], 1);
}

TEST_F(AppStateTest, OnboardingAndRestoredBackup)
{
    services.vaultExists = false;
    AppState& s = makeState();
    services.keyHeld = true;
    // The key is held, so finishing onboarding clears the onboarding flag and unlocks.
    s.finishOnboarding();
    EXPECT_FALSE(s.isOnboardingRequired());
    EXPECT_FALSE(s.isLocked());

    services.keyHeld = false;
    AppState& restored = makeState();
    // The state unlocks and starts its timer without consulting isVaultUnlocked, since keyHeld is
    // false here.
    restored.activateRestoredVault();
    EXPECT_TRUE(restored.backupOpened());
    EXPECT_FALSE(restored.isLocked()) << "a restored backup does not ask the vault manager";
    EXPECT_NE(restored.inactivityTimer(), nullptr);
    // calls was not cleared between the two states; this single count is the onboarding unlock's,
    // so the restored activation added none.
    EXPECT_EQ(services.calls["reloadHiddenApps"], 1) << "only the onboarding unlock reloaded hidden apps";
    restored.lock();
    EXPECT_TRUE(restored.backupOpened()) << "never reset during the process";
}

// The vault locks once the idle seconds reach minutes × 60, and a zero or negative setting never
// locks. For 5 minutes, 299 s stays open and 300 s locks.
TEST_F(AppStateTest, AutoLockRule)
{
    struct Case {
        const char* what;
        int minutes;
        qint64 idleSeconds;
        bool locks;
    };
    const Case cases[] = {
        { "never (0)", 0, 100000, false },
        { "negative means never", -3, 100000, false },
        { "one minute, just short", 1, 59, false },
        { "one minute, reached", 1, 60, true },
        { "default five minutes, short", 5, 299, false },
        { "default five minutes, reached", 5, 300, true },
    };
    for (const auto& c : cases) {
        preferences.setAutoLockMinutes(c.minutes);
        // Each case gets a fresh state whose idle time counts from its own unlock, so clock
        // advances from earlier cases do not carry over.
        AppState& s = unlockedState();
        clock->advance(c.idleSeconds);
        s.evaluateAutoLock();
        EXPECT_EQ(s.isLocked(), c.locks) << c.what;
    }
}

TEST_F(AppStateTest, AutoLockReadsThePreferenceAtEveryTickAndCountsActivity)
{
    preferences.setAutoLockMinutes(0);
    AppState& s = unlockedState();
    // 600 s idle with a setting of 0 must not lock.
    clock->advance(600);
    s.evaluateAutoLock();
    ASSERT_FALSE(s.isLocked());

    // No new state is made: the next evaluateAutoLock has to pick up 15 from the preferences.
    preferences.setAutoLockMinutes(15); // changed in the settings while unlocked
    s.noteActivity();
    // noteActivity reset the idle start, so 840 s is short of 900 s; the extra 60 s below reaches
    // the limit.
    clock->advance(14 * 60);
    s.evaluateAutoLock();
    EXPECT_FALSE(s.isLocked());
    clock->advance(60);
    s.evaluateAutoLock();
    EXPECT_TRUE(s.isLocked());
}

// Typing in another program keeps the vault open where the desktop reports the session's
// idle time; without such a report only our own windows' input counts, as before.
TEST_F(AppStateTest, AutoLockCountsTheWholeSessionsInputWhereTheDesktopTells)
{
    struct Case {
        const char* what;
        std::optional<qint64> sessionIdleMs;
        bool locks;
    };
    // Our windows are always idle for 300 s against a 5-minute limit. The results match taking the
    // shorter of that and a non-negative session report: 20 s keeps the vault open, while 300 or
    // 540 s still lock.
    const Case cases[] = {
        { "busy in another program", 20 * 1000, false },
        { "the session idle as long as our windows", 5 * 60 * 1000, true },
        { "the session idle longer than our windows count", 9 * 60 * 1000, true },
        { "no report: our own windows decide", std::nullopt, true },
        { "a nonsense report is ignored", -1, true },
    };
    for (const Case& c : cases) {
        preferences.setAutoLockMinutes(5);
        services.sessionIdleMs = c.sessionIdleMs;
        AppState& s = unlockedState();
        clock->advance(5 * 60);
        s.evaluateAutoLock();
        EXPECT_EQ(s.isLocked(), c.locks) << c.what;
    }
}

// The screen locking and the machine going to sleep lock the vault, each while its switch
// is on (both are on by default).
TEST_F(AppStateTest, ScreenLockAndSleepLockWhileTheirSwitchIsOn)
{
    EXPECT_TRUE(preferences.lockOnScreenLock());
    EXPECT_TRUE(preferences.lockBeforeSleep());
    struct Case {
        const char* what;
        void (AppState::*event)();
        bool screenSwitch;
        bool sleepSwitch;
        bool locks;
    };
    // Only the switch belonging to the event that fires matters; the other switch is set the
    // opposite way to show it has no effect.
    const Case cases[] = {
        { "screen locks, switch on", &AppState::sessionLocked, true, false, true },
        { "screen locks, switch off", &AppState::sessionLocked, false, true, false },
        { "sleep, switch on", &AppState::aboutToSleep, false, true, true },
        { "sleep, switch off", &AppState::aboutToSleep, true, false, false },
    };
    for (const Case& c : cases) {
        preferences.setLockOnScreenLock(c.screenSwitch);
        preferences.setLockBeforeSleep(c.sleepSwitch);
        AppState& s = unlockedState();
        (s.*c.event)();
        EXPECT_EQ(s.isLocked(), c.locks) << c.what;
        // unlockedState cleared calls, so this counts only the save made by the lock, done while
        // the key was still held.
        EXPECT_EQ(services.calls["saveOpenedCopies"], c.locks ? 1 : 0) << c.what << ": opened copies saved first";
    }
}

TEST_F(AppStateTest, ActivityMonitorCountsOnlyInputThatShowsPresence)
{
    preferences.setAutoLockMinutes(1);
    AppState& s = unlockedState();
    QWidget target;
    const QPointF at(5, 5);
    struct Case {
        const char* what;
        std::function<std::unique_ptr<QEvent>()> event;
        bool counts;
    };
    // Presses, plain moves, key presses (modifiers included) and wheel turns count as presence.
    // Moves with a button held, releases and key releases do not.
    const Case cases[] = {
        { "left press", [&] { return std::make_unique<QMouseEvent>(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier); }, true },
        { "right press", [&] { return std::make_unique<QMouseEvent>(QEvent::MouseButtonPress, at, at, Qt::RightButton, Qt::RightButton, Qt::NoModifier); }, true },
        { "move", [&] { return std::make_unique<QMouseEvent>(QEvent::MouseMove, at, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier); }, true },
        { "drag", [&] { return std::make_unique<QMouseEvent>(QEvent::MouseMove, at, at, Qt::NoButton, Qt::LeftButton, Qt::NoModifier); }, false },
        { "release", [&] { return std::make_unique<QMouseEvent>(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier); }, false },
        { "key press", [&] { return std::make_unique<QKeyEvent>(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier); }, true },
        { "modifier press", [&] { return std::make_unique<QKeyEvent>(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier); }, true },
        { "key release", [&] { return std::make_unique<QKeyEvent>(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier); }, false },
        { "wheel", [&] { return std::make_unique<QWheelEvent>(at, at, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false); }, true },
    };
    // Each case idles 59 s, sends the event, then idles 1 s more, which is 60 s against a 1-minute
    // limit. An event that counts cuts the idle time to 1 s and keeps the vault open; one that
    // does not lets it lock.
    for (const auto& c : cases) {
        s.noteActivity();
        clock->advance(59);
        auto event = c.event();
        QCoreApplication::sendEvent(&target, event.get()); // through the application-wide filter
        clock->advance(1);
        s.evaluateAutoLock();
        EXPECT_EQ(s.isLocked(), !c.counts) << c.what;
        // Unlocks again so the next case starts from an unlocked state.
        if (s.isLocked()) {
            services.keyHeld = true;
            s.unlock();
        }
    }
}

TEST(LaunchURL, Parsing)
{
    struct Case {
        const char* url;
        bool accepted;
    };
    // Scheme and host match in any case, but the query key must be exactly app. The first app
    // value decides, and it must be a hyphenated UUID without braces, in either case.
    const Case cases[] = {
        { "qeltvault://launch?app=6F9619FF-8B86-D011-B42D-00C04FC964FF", true },
        { "QELTVAULT://LAUNCH?app=6F9619FF-8B86-D011-B42D-00C04FC964FF", true },
        { "qeltvault://launch?app=6f9619ff-8b86-d011-b42d-00c04fc964ff", true },
        { "qeltvault://launch?other=1&app=6F9619FF-8B86-D011-B42D-00C04FC964FF", true },
        { "qeltvault://launch?app=6F9619FF-8B86-D011-B42D-00C04FC964FF&app=nonsense", true },
        { "qeltvault://launch?app=nonsense&app=6F9619FF-8B86-D011-B42D-00C04FC964FF", false },
        { "qeltvault://launch?App=6F9619FF-8B86-D011-B42D-00C04FC964FF", false },
        { "qeltvault://launch?app=", false },
        { "qeltvault://launch?app", false },
        { "qeltvault://launch?app=not-a-uuid", false },
        { "qeltvault://launch?app={6F9619FF-8B86-D011-B42D-00C04FC964FF}", false },
        { "qeltvault://launch?app=6F9619FF8B86D011B42D00C04FC964FF", false },
        { "qeltvault://open?app=6F9619FF-8B86-D011-B42D-00C04FC964FF", false },
        { "qeltvault:launch?app=6F9619FF-8B86-D011-B42D-00C04FC964FF", false },
        { "https://launch?app=6F9619FF-8B86-D011-B42D-00C04FC964FF", false },
        { "qeltvault://launch", false },
    };
    for (const auto& c : cases) {
        // parseLaunchURL is static and needs no state.
        const auto id = AppState::parseLaunchURL(QUrl(QString::fromLatin1(c.url)));
        EXPECT_EQ(id.has_value(), c.accepted) << c.url;
        if (c.accepted) {
            EXPECT_EQ(*id, QUuid::fromString(kAppID)) << c.url;
        }
    }
}

TEST_F(AppStateTest, LaunchURLLocksAndRemembersTheApp)
{
    // The app is on the loaded list, so its link is accepted while unlocked.
    services.hiddenApps = { QUuid::fromString(kAppID) };
    AppState& s = unlockedState();
    const QUrl first(QStringLiteral("qeltvault://launch?app=") + kAppID);
    s.handleLaunchURL(first);
    EXPECT_TRUE(s.isLocked()) << "every hidden-app launch needs a fresh unlock";
    EXPECT_EQ(services.calls["lockVault"], 1);
    EXPECT_EQ(services.calls["activateApplication"], 1);
    EXPECT_EQ(s.pendingHiddenAppLaunchID(), QUuid::fromString(kAppID));

    const QUuid second = QUuid::createUuid();
    // Already locked: the second id is appended and the vault is not locked again.
    s.handleLaunchURL(QUrl(QStringLiteral("qeltvault://launch?app=") + second.toString(QUuid::WithoutBraces)));
    EXPECT_EQ(services.calls["lockVault"], 1) << "already locked: the request is added";
    const QList<QUuid> both { QUuid::fromString(kAppID), second };
    EXPECT_EQ(s.pendingHiddenAppLaunches(), both) << "the first request is kept, in order";

    s.handleLaunchURL(QUrl(QStringLiteral("qeltvault://launch?App=") + kAppID));
    EXPECT_EQ(s.pendingHiddenAppLaunches(), both) << "ignored silently";
    EXPECT_EQ(services.calls["activateApplication"], 2);
    // The same app asked for again keeps its place and is started once.
    s.handleLaunchURL(first);
    EXPECT_EQ(s.pendingHiddenAppLaunches(), both);

    // Taking returns the whole queue in order and empties it, which also clears
    // pendingHiddenAppLaunchID.
    EXPECT_EQ(s.takePendingHiddenAppLaunches(), both);
    EXPECT_TRUE(s.pendingHiddenAppLaunches().isEmpty());
    EXPECT_FALSE(s.pendingHiddenAppLaunchID().has_value());
}

// Any program can open a launch link. While unlocked, only a link for an app of the loaded
// list locks the vault; any other leaves everything as it was (no lock, no erased copies,
// no window brought up). While locked every well-formed link is remembered, as before.
TEST_F(AppStateTest, UnlockedVaultIgnoresLinksForAppsNotInTheList)
{
    const QUuid listed = QUuid::fromString(kAppID);
    struct Case {
        const char* what;
        QList<QUuid> list;
        bool locked;
        QUuid id;
        bool accepted;
    };
    const QUuid stranger = QUuid::createUuid();
    const Case cases[] = {
        { "unlocked, listed", { listed }, false, listed, true },
        { "unlocked, not listed", { listed }, false, stranger, false },
        { "unlocked, empty list", {}, false, listed, false },
        { "locked, not listed (the list is empty while locked)", {}, true, stranger, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        services = FakeServices();
        services.hiddenApps = c.list;
        AppState& s = c.locked ? makeState() : unlockedState();
        services.calls.clear();
        s.handleLaunchURL(QUrl(QStringLiteral("qeltvault://launch?app=") + c.id.toString(QUuid::WithoutBraces)));
        // The lock hooks run only when the state was unlocked and the link was accepted.
        const bool lockedNow = !c.locked && c.accepted;
        EXPECT_EQ(s.isLocked(), c.locked || c.accepted);
        EXPECT_EQ(services.calls["lockVault"], lockedNow ? 1 : 0);
        EXPECT_EQ(services.calls["cleanupTemporaryExports"], lockedNow ? 1 : 0);
        EXPECT_EQ(services.calls["clearHiddenApps"], lockedNow ? 1 : 0);
        EXPECT_EQ(services.calls["activateApplication"], c.accepted ? 1 : 0);
        EXPECT_EQ(s.pendingHiddenAppLaunchID(), c.accepted ? std::optional<QUuid>(c.id) : std::nullopt);
        // The timer exists exactly while unlocked, so a rejected link leaves it running.
        EXPECT_EQ(s.inactivityTimer() != nullptr, !s.isLocked()) << "the auto-lock keeps running while open";
    }
}

TEST(LaunchMode, Switches)
{
    // Prepends a program name, because launchModeFor looks at the arguments after it.
    const auto mode = [](std::initializer_list<const char*> args) {
        QStringList list { QStringLiteral("Quillbox") };
        for (const char* a : args)
            list << QString::fromLatin1(a);
        return launchModeFor(list);
    };
    EXPECT_EQ(mode({}), LaunchMode::normal);
    EXPECT_EQ(mode({ "--deletion-guardian" }), LaunchMode::guardian);
    EXPECT_EQ(mode({ "x", "--deletion-challenge" }), LaunchMode::challenge);
    EXPECT_EQ(mode({ "--Deletion-Guardian" }), LaunchMode::normal) << "case-sensitive";
    EXPECT_EQ(mode({ "--deletion-guardian=1" }), LaunchMode::normal) << "whole elements only";
    // When both switches are given, in this order, guardian wins.
    EXPECT_EQ(mode({ "--deletion-challenge", "--deletion-guardian" }), LaunchMode::guardian);
}

TEST_F(AppStateTest, LockVaultMenuFollowsTheLockState)
{
    AppState& s = makeState();
    // A default ShellServices is enough for the lock menu and window sizes checked here.
    ShellServices shell;
    RootWindow window(s, shell, preferences, LaunchMode::normal, false);
    auto* lockAction = window.findChild<QAction*>(QStringLiteral("lockVaultAction"));
    ASSERT_NE(lockAction, nullptr);
    EXPECT_EQ(lockAction->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_L));
    // Disabled while locked and enabled by unlocking; triggering it locks the state through the
    // same path as lock.
    EXPECT_FALSE(lockAction->isEnabled());
    services.keyHeld = true;
    s.unlock();
    EXPECT_TRUE(lockAction->isEnabled());
    lockAction->trigger();
    EXPECT_TRUE(s.isLocked());
    EXPECT_FALSE(lockAction->isEnabled());
    EXPECT_EQ(window.size(), QSize(1140, 740));
    EXPECT_EQ(window.minimumSize(), QSize(980, 620));
    EXPECT_EQ(RootWindow::defaultSize(LaunchMode::challenge, false), QSize(640, 720));
    EXPECT_EQ(RootWindow::minimumSizeFor(LaunchMode::normal, true), QSize(640, 600));
}
