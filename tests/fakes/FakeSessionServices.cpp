/*
 * Serves fake login1, Mutter idle monitor and ScreenSaver interfaces from one virtual object on a
 * named D-Bus connection run by a worker thread; the services bitmask chooses which are answered.
 * The constructor connects, registers and claims names on that thread and waits for it; the
 * destructor unregisters and disconnects there before joining. Inhibit hands out the write end of
 * a fresh pipe and keeps the read end, so the test can count inhibitors taken and see which
 * callers still hold theirs. Idle times are set under the object's mutex, and signals are sent
 * through the same connection.
 */
#include "FakeSessionServices.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QThread>

#include <atomic>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace Quillbox {

class FakeSessionServices::Object final : public QDBusVirtualObject {
public:
    explicit Object(QString connectionName)
        : connectionName(std::move(connectionName))
    {
    }
    // Closes every read end kept by Inhibit, including those whose callers still hold a write end.
    ~Object() override
    {
        for (int fd : inhibitorEnds)
            ::close(fd);
    }

    QDBusConnection bus() const { return QDBusConnection(connectionName); }
    QString introspect(const QString&) const override { return {}; }

    // Unlike the fingerprint fake, this sends the reply while holding the lock. Routing uses the
    // interface and member only, never the path, since the object is registered at the root with
    // SubPath.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QString member = message.member();
        QDBusMessage reply;
        std::lock_guard guard(lock);
        // Each branch needs its bit in services, so a call to a disabled interface returns false
        // as unhandled.
        if ((services & login1) && message.interface() == QLatin1String("org.freedesktop.login1.Manager")) {
            // Both methods return the same session path, whatever PID or session id was asked for.
            if (member == QLatin1String("GetSessionByPID") || member == QLatin1String("GetSession")) {
                reply = message.createReply(QVariant::fromValue(QDBusObjectPath(kSessionPath)));
            } else if (member == QLatin1String("Inhibit")) {
                int ends[2];
                // If the pipe cannot be made, the call goes unanswered by this object.
                if (::pipe2(ends, O_CLOEXEC) != 0)
                    return false;
                // The caller holds the write end; it is released when that end is closed.
                reply = message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[1])));
                ::close(ends[1]);
                inhibitorEnds.push_back(ends[0]);
            } else {
                return false;
            }
        } else if ((services & mutterIdle) && message.interface() == QLatin1String("org.gnome.Mutter.IdleMonitor")
                   && member == QLatin1String("GetIdletime")) {
            // Sent as qulonglong, while the ScreenSaver idle time goes out as uint.
            reply = message.createReply(QVariant::fromValue(static_cast<qulonglong>(mutterIdleMs)));
        } else if ((services & screenSaver) && message.interface() == QLatin1String("org.freedesktop.ScreenSaver")
                   && member == QLatin1String("GetSessionIdleTime")) {
            reply = message.createReply(QVariant::fromValue(screenSaverIdleMs));
        } else {
            return false;
        }
        return connection.send(reply);
    }

    QString connectionName;
    // Bits login1, mutterIdle and screenSaver, fixed at construction.
    unsigned services = 0;
    std::atomic<bool> registered = false;
    std::mutex lock;
    qint64 mutterIdleMs = 0;
    uint screenSaverIdleMs = 0;
    std::vector<int> inhibitorEnds;
};

FakeSessionServices::FakeSessionServices(const QString& busAddress, unsigned services)
    : m_thread(std::make_unique<QThread>())
{
    // A process-wide counter gives each instance its own connection name (fake-session-0,
    // fake-session-1).
    static std::atomic<int> counter { 0 };
    const QString name = QStringLiteral("fake-session-%1").arg(counter.fetch_add(1));
    m_object = new Object(name);
    m_object->services = services;
    m_object->moveToThread(m_thread.get());
    m_thread->start();
    Object* object = m_object;
    QMetaObject::invokeMethod(m_object, [object, busAddress, name, services] {
        QDBusConnection connection = QDBusConnection::connectToBus(busAddress, name);
        // On failure, registered stays false and no service name is requested.
        if (!connection.isConnected() || !connection.registerVirtualObject(QStringLiteral("/"), object, QDBusConnection::SubPath))
            return;
        // The && short-circuits: after one name fails, the rest are not requested and registered
        // ends false. With services 0, registered becomes true as soon as the object is
        // registered.
        bool ok = true;
        if (services & login1)
            ok = ok && connection.registerService(QStringLiteral("org.freedesktop.login1"));
        if (services & mutterIdle)
            ok = ok && connection.registerService(QStringLiteral("org.gnome.Mutter.IdleMonitor"));
        if (services & screenSaver)
            ok = ok && connection.registerService(QStringLiteral("org.freedesktop.ScreenSaver"));
        object->registered = ok;
    }, Qt::BlockingQueuedConnection);
}

FakeSessionServices::~FakeSessionServices()
{
    Object* object = m_object;
    QMetaObject::invokeMethod(m_object, [object] {
        object->bus().unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
        QDBusConnection::disconnectFromBus(object->connectionName);
        object->deleteLater();
    }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

bool FakeSessionServices::isRunning() const
{
    return m_object->registered;
}

void FakeSessionServices::setMutterIdle(qint64 milliseconds)
{
    std::lock_guard guard(m_object->lock);
    m_object->mutterIdleMs = milliseconds;
}

void FakeSessionServices::setScreenSaverIdle(uint milliseconds)
{
    std::lock_guard guard(m_object->lock);
    m_object->screenSaverIdleMs = milliseconds;
}

// Counts every inhibitor ever granted, whether or not it is still held.
int FakeSessionServices::inhibitorsTaken() const
{
    std::lock_guard guard(m_object->lock);
    return static_cast<int>(m_object->inhibitorEnds.size());
}

int FakeSessionServices::inhibitorsHeld() const
{
    std::lock_guard guard(m_object->lock);
    int held = 0;
    for (int fd : m_object->inhibitorEnds) {
        // A zero timeout makes poll a probe: 0 means nothing is pending, so the writer is still
        // open. For example, with 3 taken and one caller closed, that read end reports readiness
        // and held is 2.
        pollfd probe { fd, POLLIN, 0 };
        // The write end closed everywhere: the read end reports a hang-up.
        if (::poll(&probe, 1, 0) == 0)
            ++held;
    }
    return held;
}

void FakeSessionServices::emitSessionLock(const QString& path)
{
    // The signal carries no arguments and uses whatever object path the test passes.
    m_object->bus().send(QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Lock")));
}

void FakeSessionServices::emitPrepareForSleep(bool starting)
{
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                     QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"));
    // The single bool argument is true before sleep and false after resume, as the test chooses.
    signal << starting;
    m_object->bus().send(signal);
}

void FakeSessionServices::emitScreenSaverActive(bool active)
{
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                     QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"));
    signal << active;
    m_object->bus().send(signal);
}

} // namespace Quillbox
