// The session watch against stand-ins for logind, GNOME's idle monitor and the screen saver
// on private buses: the system bus's part and the session bus's part each on a bus of its
// own, as on a desktop.
#include "PrivateBus.h"

#include "fakes/FakeSessionServices.h"
#include "fakes/WaitUntil.h"

#include "Quillbox/Core/platform/SessionEvents.h"

#include <QDBusConnection>

#include <gtest/gtest.h>

#include <atomic>

using namespace Quillbox;
using Quillbox::Testing::PrivateBus;
using Quillbox::Testing::waitUntil;

namespace {

QDBusConnection connect(const PrivateBus& bus, const char* role)
{
    static std::atomic<int> counter { 0 };
    return QDBusConnection::connectToBus(bus.address(), QStringLiteral("session-test-%1-%2").arg(QLatin1StringView(role)).arg(counter++));
}

class SessionEventsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(system.isValid());
        ASSERT_TRUE(session.isValid());
    }

    PrivateBus system;
    PrivateBus session;
};

} // namespace

// GNOME's idle monitor first, the screen saver's idle time where GNOME's is missing, and
// nothing where neither runs (the program's own input counts then).
TEST_F(SessionEventsTest, IdleTimeComesFromWhicheverDesktopServiceAnswers)
{
    DBusSessionIdleSource source(connect(session, "idle"));
    EXPECT_EQ(source.idleMilliseconds(), std::nullopt) << "no desktop service on the bus";
    {
        FakeSessionServices saver(session.address(), FakeSessionServices::screenSaver);
        ASSERT_TRUE(saver.isRunning());
        saver.setScreenSaverIdle(42000);
        EXPECT_EQ(source.idleMilliseconds(), 42000);
        FakeSessionServices mutter(session.address(), FakeSessionServices::mutterIdle);
        ASSERT_TRUE(mutter.isRunning());
        mutter.setMutterIdle(1500);
        EXPECT_EQ(source.idleMilliseconds(), 1500) << "GNOME's monitor is asked first";
    }
    EXPECT_EQ(source.idleMilliseconds(), std::nullopt);
    DBusSessionIdleSource disconnected(QDBusConnection(QStringLiteral("no-such-connection")));
    EXPECT_EQ(disconnected.idleMilliseconds(), std::nullopt);
}

// This session's Lock, the screen saver turning on, and the start of a sleep are each
// told once; another session's Lock, the saver turning off and the wake-up are not. The
// sleep waits for our inhibitor, released at the sleep and taken again at the wake-up.
TEST_F(SessionEventsTest, LockSleepAndScreenSaverSignals)
{
    FakeSessionServices logind(system.address(), FakeSessionServices::login1);
    FakeSessionServices saver(session.address(), FakeSessionServices::screenSaver);
    ASSERT_TRUE(logind.isRunning());
    ASSERT_TRUE(saver.isRunning());
    SessionEvents events(connect(system, "system"), connect(session, "session"));
    EXPECT_EQ(events.sessionPath(), FakeSessionServices::kSessionPath);
    EXPECT_TRUE(events.holdsSleepDelay());
    EXPECT_EQ(logind.inhibitorsHeld(), 1);

    int locked = 0;
    int sleeping = 0;
    QObject::connect(&events, &SessionEvents::sessionLocked, &events, [&] { ++locked; });
    QObject::connect(&events, &SessionEvents::aboutToSleep, &events, [&] { ++sleeping; });

    logind.emitSessionLock(QStringLiteral("/org/freedesktop/login1/session/_99"));
    logind.emitSessionLock();
    ASSERT_TRUE(waitUntil([&] { return locked == 1; }, 10000));
    saver.emitScreenSaverActive(false);
    saver.emitScreenSaverActive(true);
    ASSERT_TRUE(waitUntil([&] { return locked == 2; }, 10000));

    logind.emitPrepareForSleep(true);
    ASSERT_TRUE(waitUntil([&] { return sleeping == 1; }, 10000));
    EXPECT_FALSE(events.holdsSleepDelay());
    EXPECT_TRUE(waitUntil([&] { return logind.inhibitorsHeld() == 0; }, 10000)) << "the sleep may go on";
    logind.emitPrepareForSleep(false);
    ASSERT_TRUE(waitUntil([&] { return events.holdsSleepDelay(); }, 10000));
    EXPECT_EQ(logind.inhibitorsTaken(), 2);
    EXPECT_EQ(logind.inhibitorsHeld(), 1);
    EXPECT_EQ(locked, 2) << "neither the other session's Lock nor the saver turning off counted";
    EXPECT_EQ(sleeping, 1);
}

// Without logind (no system bus to speak of) the screen saver still locks.
TEST_F(SessionEventsTest, WithoutLogindTheScreenSaverStillCounts)
{
    FakeSessionServices saver(session.address(), FakeSessionServices::screenSaver);
    SessionEvents events(connect(system, "system"), connect(session, "session"));
    EXPECT_TRUE(events.sessionPath().isEmpty());
    EXPECT_FALSE(events.holdsSleepDelay());
    int locked = 0;
    QObject::connect(&events, &SessionEvents::sessionLocked, &events, [&] { ++locked; });
    saver.emitScreenSaverActive(true);
    EXPECT_TRUE(waitUntil([&] { return locked == 1; }, 10000));
}
