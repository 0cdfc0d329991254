/*
 * Turns desktop session events into Qt signals and reports how long the session has been idle.
 * DBusSessionIdleSource asks GNOME's idle monitor first and the screen-saver interface second,
 * with one blocking call each. SessionEvents does all its setup in the constructor. On the system
 * bus it finds this process's logind session, subscribes to that session's Lock and to
 * PrepareForSleep, and takes a sleep "delay" inhibitor. On the session bus it subscribes to
 * ActiveChanged under three screen-saver paths. The slots emit sessionLocked or aboutToSleep. The
 * inhibitor is dropped after aboutToSleep is emitted and taken again once the machine has woken.
 */
#include "SessionEvents.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>

#include <algorithm>
#include <limits>

#include <unistd.h>

namespace Quillbox {

namespace {

const QString kLogin1 = QStringLiteral("org.freedesktop.login1");
const QString kLogin1Path = QStringLiteral("/org/freedesktop/login1");
const QString kLogin1Manager = QStringLiteral("org.freedesktop.login1.Manager");

// Makes a blocking call with a per-call timeout. A failure, a timeout or a missing service comes
// back as an error message rather than a reply, so every caller checks for ReplyMessage and the
// argument count before reading the reply.
QDBusMessage call(QDBusConnection& bus, const QString& service, const QString& path, const QString& interface,
                  const QString& method, const QVariantList& arguments, int timeoutMs)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, timeoutMs);
}

} // namespace

DBusSessionIdleSource::DBusSessionIdleSource(QDBusConnection bus, int timeoutMs)
    : m_bus(std::move(bus))
    , m_timeoutMs(timeoutMs)
{
}

std::optional<qint64> DBusSessionIdleSource::idleMilliseconds()
{
    // When the bus is not connected, no call is attempted and the result is "unknown".
    if (!m_bus.isConnected())
        return std::nullopt;
    // GNOME (Mutter): milliseconds since the last input anywhere in the session.
    const QDBusMessage mutter = call(m_bus, QStringLiteral("org.gnome.Mutter.IdleMonitor"),
                                     QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"),
                                     QStringLiteral("org.gnome.Mutter.IdleMonitor"), QStringLiteral("GetIdletime"), {},
                                     m_timeoutMs);
    if (mutter.type() == QDBusMessage::ReplyMessage && mutter.arguments().size() == 1) {
        bool ok = false;
        const qulonglong idle = mutter.arguments().first().toULongLong(&ok);
        if (ok)
            return static_cast<qint64>(std::min<qulonglong>(idle, std::numeric_limits<qint64>::max()));
    }
    // KDE and others: the screen saver's idle time, which they report in milliseconds.
    const QDBusMessage saver = call(m_bus, QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
                                    QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("GetSessionIdleTime"), {},
                                    m_timeoutMs);
    if (saver.type() == QDBusMessage::ReplyMessage && saver.arguments().size() == 1) {
        bool ok = false;
        // This interface replies with a 32-bit unsigned count, which always fits in qint64 without
        // clamping.
        const uint idle = saver.arguments().first().toUInt(&ok);
        if (ok)
            return static_cast<qint64>(idle);
    }
    // Neither interface gave a usable reply, so the caller falls back to counting input into its
    // own windows.
    return std::nullopt;
}

SessionEvents::SessionEvents(QDBusConnection systemBus, QDBusConnection sessionBus, QObject* parent)
    : QObject(parent)
    , m_system(std::move(systemBus))
    , m_session(std::move(sessionBus))
{
    if (m_system.isConnected()) {
        // Only this session's Lock: other sessions on the machine lock for their own users.
        const QDBusMessage bySession = call(m_system, kLogin1, kLogin1Path, kLogin1Manager, QStringLiteral("GetSessionByPID"),
                                            { QVariant::fromValue(static_cast<uint>(::getpid())) }, 2000);
        // The reply's single argument is the session's object path; anything else leaves
        // m_sessionPath empty.
        if (bySession.type() == QDBusMessage::ReplyMessage && bySession.arguments().size() == 1)
            m_sessionPath = qvariant_cast<QDBusObjectPath>(bySession.arguments().first()).path();
        // The fallback is tried only when the lookup by pid produced no path and the environment
        // names a session.
        if (m_sessionPath.isEmpty() && !qEnvironmentVariableIsEmpty("XDG_SESSION_ID")) {
            const QDBusMessage byID = call(m_system, kLogin1, kLogin1Path, kLogin1Manager, QStringLiteral("GetSession"),
                                           { qEnvironmentVariable("XDG_SESSION_ID") }, 2000);
            if (byID.type() == QDBusMessage::ReplyMessage && byID.arguments().size() == 1)
                m_sessionPath = qvariant_cast<QDBusObjectPath>(byID.arguments().first()).path();
        }
        if (!m_sessionPath.isEmpty()) {
            // The subscription is bound to this session's object path, so Lock signals sent to
            // other sessions' objects never reach onSessionLock.
            m_system.connect(kLogin1, m_sessionPath, QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Lock"), this,
                             SLOT(onSessionLock()));
        }
        // PrepareForSleep comes from the manager object, so it is subscribed whether or not a
        // session path was found.
        m_system.connect(kLogin1, kLogin1Path, kLogin1Manager, QStringLiteral("PrepareForSleep"), this,
                         SLOT(onPrepareForSleep(bool)));
        // Taken at construction, so logind already waits for this object before the first sleep.
        takeSleepDelay();
    }
    if (m_session.isConnected()) {
        // The screen savers of the desktops, under the paths they use.
        const struct {
            const char* path;
            const char* interface;
        } savers[] = {
            { "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver" },
            { "/ScreenSaver", "org.freedesktop.ScreenSaver" },
            { "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver" },
        };
        for (const auto& saver : savers) {
            // An empty service name matches any sender; each of the three paths gets its own
            // subscription, and a path that no desktop uses simply never fires.
            m_session.connect(QString(), QString::fromLatin1(saver.path), QString::fromLatin1(saver.interface),
                              QStringLiteral("ActiveChanged"), this, SLOT(onScreenSaverActiveChanged(bool)));
        }
    }
}

SessionEvents::~SessionEvents() = default;

void SessionEvents::takeSleepDelay()
{
    // Holding a valid descriptor already means an inhibitor is in place, and taking a second one
    // would stack another delay on every sleep.
    if (m_sleepDelay.isValid())
        return;
    // logind's Inhibit takes what, who, why and mode, and returns a file descriptor; sleep is
    // delayed until that descriptor is closed or logind's delay limit runs out.
    const QDBusMessage reply = call(m_system, kLogin1, kLogin1Path, kLogin1Manager, QStringLiteral("Inhibit"),
                                    { QStringLiteral("sleep"), QStringLiteral("QELT Vault"),
                                      QStringLiteral("Locks the vault before the computer sleeps"), QStringLiteral("delay") },
                                    2000);
    if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1)
        m_sleepDelay = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().first());
}

void SessionEvents::onSessionLock()
{
    emit sessionLocked();
}

void SessionEvents::onPrepareForSleep(bool starting)
{
    if (!starting) {
        // A failed Inhibit leaves m_sleepDelay invalid, so holdsSleepDelay() reports false until
        // the next wake retries.
        takeSleepDelay(); // awake again: the next sleep waits for us too
        return;
    }
    // Receivers connected in this thread run before emit returns, so the vault is locked before
    // the descriptor below is released.
    emit aboutToSleep();
    // Locked (or not wanted): the machine may go to sleep now.
    m_sleepDelay = QDBusUnixFileDescriptor();
}

void SessionEvents::onScreenSaverActiveChanged(bool active)
{
    // Only activation locks; the screen saver turning off (false) is ignored.
    if (active)
        emit sessionLocked();
}

} // namespace Quillbox
