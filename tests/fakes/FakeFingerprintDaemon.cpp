/*
 * Runs a fake fprintd on a named D-Bus connection owned by a worker thread. The constructor
 * connects, registers a virtual object under the Fprint root and claims the service name, all on
 * that thread and waiting for it; the destructor undoes this there before stopping the thread.
 * Incoming calls reach Object::handleMessage, which answers Manager and Device methods from state
 * guarded by one mutex: device presence, claim, enrolled fingers and queued verify scripts. The
 * test's setters take the same mutex. Each successful VerifyStart consumes one scripted list,
 * which is sent as VerifyStatus signals after the reply.
 */
#include "FakeFingerprintDaemon.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QThread>

#include <atomic>
#include <deque>
#include <mutex>

namespace Quillbox {

namespace {
const QString kService = QStringLiteral("net.reactivated.Fprint");
const QString kRoot = QStringLiteral("/net/reactivated/Fprint");
const QString kManagerPath = QStringLiteral("/net/reactivated/Fprint/Manager");
const QString kManagerInterface = QStringLiteral("net.reactivated.Fprint.Manager");
const QString kDeviceInterface = QStringLiteral("net.reactivated.Fprint.Device");
// Error names are this prefix plus a suffix; for example, NoSuchDevice becomes
// net.reactivated.Fprint.Error.NoSuchDevice.
const QString kErrorPrefix = QStringLiteral("net.reactivated.Fprint.Error.");
} // namespace

class FakeFingerprintDaemon::Object final : public QDBusVirtualObject {
public:
    explicit Object(QString connectionName)
        : m_connectionName(std::move(connectionName))
    {
    }

    // Looks the connection up by the name the constructor connected under, instead of holding a
    // QDBusConnection.
    QDBusConnection bus() const { return QDBusConnection(m_connectionName); }

    // Introspection is answered with nothing, so clients cannot discover the methods and must call
    // them by name.
    QString introspect(const QString&) const override { return {}; }

    // Builds the reply while holding the lock but sends it, and any scripted statuses, only after
    // releasing it. Returning false leaves an unknown path, interface or member unanswered by this
    // object.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QString member = message.member();
        QList<Status> toSend;
        QDBusMessage reply;
        {
            std::lock_guard guard(lock);
            if (message.path() == kManagerPath && message.interface() == kManagerInterface) {
                if (member == QLatin1String("GetDefaultDevice")) {
                    reply = devicePresent ? message.createReply(QVariant::fromValue(QDBusObjectPath(kDevicePath)))
                                          : message.createErrorReply(kErrorPrefix + QStringLiteral("NoSuchDevice"), QStringLiteral("No devices available"));
                } else if (member == QLatin1String("GetDevices")) {
                    QList<QDBusObjectPath> devices;
                    if (devicePresent)
                        devices << QDBusObjectPath(kDevicePath);
                    reply = message.createReply(QVariant::fromValue(devices));
                } else {
                    return false;
                }
            } else if (message.path() == kDevicePath && message.interface() == kDeviceInterface && devicePresent) {
                // Logs the member plus its first argument. VerifyStart with "any" is recorded as
                // "VerifyStart any", while an empty argument is trimmed away to plain
                // "VerifyStart".
                QString entry = member;
                if (!message.arguments().isEmpty())
                    entry += QLatin1Char(' ') + message.arguments().constFirst().toString();
                // Recorded before dispatch, so refused claims and unknown members also appear in
                // calls().
                calls << entry.trimmed();
                if (member == QLatin1String("Claim")) {
                    // A second Claim without a Release in between is refused with AlreadyInUse.
                    if (claimed) {
                        reply = message.createErrorReply(kErrorPrefix + QStringLiteral("AlreadyInUse"), QStringLiteral("Device was already claimed"));
                    } else {
                        claimed = true;
                        reply = message.createReply();
                    }
                } else if (member == QLatin1String("Release")) {
                    // The reply depends on the earlier claim, but the claim is cleared in either
                    // case.
                    reply = claimed ? message.createReply()
                                    : message.createErrorReply(kErrorPrefix + QStringLiteral("ClaimDevice"), QStringLiteral("Device was not claimed before use"));
                    claimed = false;
                } else if (member == QLatin1String("ListEnrolledFingers")) {
                    reply = fingers.isEmpty() ? message.createErrorReply(kErrorPrefix + QStringLiteral("NoEnrolledPrints"), QStringLiteral("Failed to discover prints"))
                                              : message.createReply(QVariant::fromValue(fingers));
                } else if (member == QLatin1String("VerifyStart")) {
                    // The claim is checked before the fingers, so an unclaimed device with no
                    // prints reports ClaimDevice.
                    if (!claimed) {
                        reply = message.createErrorReply(kErrorPrefix + QStringLiteral("ClaimDevice"), QStringLiteral("Device was not claimed before use"));
                    } else if (fingers.isEmpty()) {
                        reply = message.createErrorReply(kErrorPrefix + QStringLiteral("NoEnrolledPrints"), QStringLiteral("No fingerprints enrolled"));
                    } else {
                        reply = message.createReply();
                        // A script is consumed only by a successful start; with none queued,
                        // nothing follows the reply.
                        if (!scripts.empty()) {
                            toSend = scripts.front();
                            scripts.pop_front();
                        }
                    }
                } else if (member == QLatin1String("VerifyStop")) {
                    reply = message.createReply();
                } else {
                    return false;
                }
            } else {
                return false;
            }
        }
        // The reply goes first, so the caller sees VerifyStart return before any VerifyStatus
        // signal arrives.
        connection.send(reply);
        for (const Status& status : toSend)
            sendStatus(connection, status.result, status.done);
        return true;
    }

    static void sendStatus(const QDBusConnection& connection, const QString& result, bool done)
    {
        QDBusMessage signal = QDBusMessage::createSignal(kDevicePath, kDeviceInterface, QStringLiteral("VerifyStatus"));
        // The arguments are the result string, then the done flag, in that order.
        signal << result << done;
        connection.send(signal);
    }

    const QString m_connectionName;
    mutable std::mutex lock;
    bool devicePresent = true;
    bool claimed = false;
    QStringList fingers { QStringLiteral("right-index-finger") };
    // One list per VerifyStart, taken from the front in the order scriptVerify queued them.
    std::deque<QList<Status>> scripts;
    QStringList calls;
    // Atomic because it is written on the worker thread and read by isRunning() and vanish()
    // without the lock.
    std::atomic<bool> registered { false };
};

// Each instance takes a connection name from a process-wide counter (fake-fprintd-0, then
// fake-fprintd-1), so two daemons in one process get distinct names.
FakeFingerprintDaemon::FakeFingerprintDaemon(const QString& busAddress)
    : m_thread(std::make_unique<QThread>())
{
    static std::atomic<int> counter { 0 };
    const QString name = QStringLiteral("fake-fprintd-%1").arg(counter.fetch_add(1));
    m_object = new Object(name);
    // The object is moved before the thread starts. The blocking invoke then runs the setup on the
    // worker thread and makes the constructor wait until registration has settled.
    m_object->moveToThread(m_thread.get());
    m_thread->start();
    Object* object = m_object;
    QMetaObject::invokeMethod(m_object, [object, busAddress, name] {
        QDBusConnection connection = QDBusConnection::connectToBus(busAddress, name);
        // Each failed step returns early, leaving registered false so isRunning() reports the
        // failure.
        if (!connection.isConnected())
            return;
        if (!connection.registerVirtualObject(kRoot, object, QDBusConnection::SubPath))
            return;
        object->registered = connection.registerService(kService);
    }, Qt::BlockingQueuedConnection);
}

// Runs the teardown on the worker thread and waits for it, then quits and joins the thread.
FakeFingerprintDaemon::~FakeFingerprintDaemon()
{
    Object* object = m_object;
    QMetaObject::invokeMethod(m_object, [object] {
        QDBusConnection connection = object->bus();
        connection.unregisterObject(kRoot, QDBusConnection::UnregisterTree);
        QDBusConnection::disconnectFromBus(object->m_connectionName);
        object->deleteLater();
    }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

bool FakeFingerprintDaemon::isRunning() const
{
    // True only if connecting, registering the object and claiming the service name all succeeded,
    // and vanish() has not been called since.
    return m_object->registered;
}

void FakeFingerprintDaemon::setDevicePresent(bool present)
{
    std::lock_guard guard(m_object->lock);
    m_object->devicePresent = present;
}

void FakeFingerprintDaemon::setEnrolledFingers(const QStringList& fingers)
{
    std::lock_guard guard(m_object->lock);
    m_object->fingers = fingers;
}

void FakeFingerprintDaemon::scriptVerify(const QList<Status>& statuses)
{
    std::lock_guard guard(m_object->lock);
    m_object->scripts.push_back(statuses);
}

void FakeFingerprintDaemon::sendVerifyStatus(const QString& result, bool done)
{
    // Sends at once through the named connection, regardless of claim state or queued scripts.
    Object::sendStatus(m_object->bus(), result, done);
}

void FakeFingerprintDaemon::vanish()
{
    // Only the service name is released; the virtual object stays registered on the connection.
    m_object->bus().unregisterService(kService);
    m_object->registered = false;
}

QStringList FakeFingerprintDaemon::calls() const
{
    std::lock_guard guard(m_object->lock);
    // Returns a copy taken under the lock, so later calls do not change the caller's list.
    return m_object->calls;
}

bool FakeFingerprintDaemon::isClaimed() const
{
    std::lock_guard guard(m_object->lock);
    return m_object->claimed;
}

} // namespace Quillbox
