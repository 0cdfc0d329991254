/*
 * Drives one fprintd fingerprint verification over D-Bus as a chain of asynchronous steps: find
 * the default device, subscribe to its VerifyStatus signal, claim it, start verification, then map
 * each status to a retry hint or a final verifyFinished. Each step records m_generation when it is
 * sent, and its reply is dropped if the counter has moved since, so stopVerify, finish or a new
 * startVerify void replies still in flight. m_stage records how far the chain got, and so what
 * must be stopped or released. isAvailable makes two blocking calls instead.
 */
#include "FprintdFingerprintReader.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QStringList>

#include <atomic>

namespace Quillbox {

namespace {

const QString kManagerPath = QStringLiteral("/net/reactivated/Fprint/Manager");
const QString kManagerInterface = QStringLiteral("net.reactivated.Fprint.Manager");
const QString kDeviceInterface = QStringLiteral("net.reactivated.Fprint.Device");

// Prefers the error text the service sent; a reply without one yields the fallback.
QString messageFor(const QDBusMessage& reply, const QString& fallback)
{
    const QString text = reply.errorMessage().trimmed();
    return text.isEmpty() ? fallback : text;
}

QString noReaderText() { return QStringLiteral("No fingerprint reader was found."); }
QString disconnectedText() { return QStringLiteral("The fingerprint reader was disconnected."); }

} // namespace

FprintdFingerprintReader::FprintdFingerprintReader(QString busAddress, QObject* parent)
    : FingerprintReader(parent)
{
    // A private bus gets its own named connection, and the counter keeps the names distinct so
    // that disconnecting one reader does not drop another's connection.
    if (!busAddress.isEmpty()) {
        static std::atomic<int> counter { 0 };
        m_connectionName = QStringLiteral("quillbox-fprintd-%1").arg(counter.fetch_add(1));
        QDBusConnection::connectToBus(busAddress, m_connectionName);
    }
    // Watches the fprintd name so that a verification in progress ends with the disconnected text
    // when the service leaves the bus.
    m_watcher = new QDBusServiceWatcher(kService, bus(),
        QDBusServiceWatcher::WatchForUnregistration | QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] { onServiceGone(); });
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
        [this](const QString&, const QString& oldOwner, const QString&) {
            // An owner change ends the verification only when the previous owner is the one
            // recorded from the GetDefaultDevice reply.
            if (oldOwner == m_owner)
                onServiceGone();
        });
}

FprintdFingerprintReader::~FprintdFingerprintReader()
{
    // stopVerify still needs the bus, so the watcher and the private connection are torn down only
    // afterwards; the shared system bus connection stays open.
    stopVerify();
    if (!m_connectionName.isEmpty()) {
        delete m_watcher;
        m_watcher = nullptr;
        QDBusConnection::disconnectFromBus(m_connectionName);
    }
}

QDBusConnection FprintdFingerprintReader::bus() const
{
    return m_connectionName.isEmpty() ? QDBusConnection::systemBus() : QDBusConnection(m_connectionName);
}

QDBusMessage FprintdFingerprintReader::deviceCall(const QString& method) const
{
    return QDBusMessage::createMethodCall(kService, m_device, kDeviceInterface, method);
}

QString FprintdFingerprintReader::retryHint(const QString& status)
{
    if (status == QLatin1String("verify-retry-scan"))
        return QStringLiteral("Try scanning your finger again.");
    if (status == QLatin1String("verify-swipe-too-short"))
        return QStringLiteral("The swipe was too short. Try again.");
    if (status == QLatin1String("verify-finger-not-centered"))
        return QStringLiteral("Center your finger on the reader and try again.");
    if (status == QLatin1String("verify-remove-and-retry"))
        return QStringLiteral("Lift your finger and try again.");
    return {};
}

// Each blocking call is bounded by kCallTimeoutMs, so a missing or hung service costs at most
// about six seconds (2 × 3000 ms).
bool FprintdFingerprintReader::isAvailable()
{
    const QDBusConnection connection = bus();
    if (!connection.isConnected())
        return false;
    const QDBusMessage reply = connection.call(
        QDBusMessage::createMethodCall(kService, kManagerPath, kManagerInterface, QStringLiteral("GetDefaultDevice")),
        QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return false;
    const QString device = qdbus_cast<QDBusObjectPath>(reply.arguments().constFirst()).path();
    // An empty object path means there is no default device.
    if (device.isEmpty())
        return false;
    QDBusMessage list = QDBusMessage::createMethodCall(kService, device, kDeviceInterface, QStringLiteral("ListEnrolledFingers"));
    list << QString(); // the calling user
    const QDBusMessage fingers = connection.call(list, QDBus::Block, kCallTimeoutMs);
    // fprintd answers NoEnrolledPrints with an error rather than an empty list.
    if (fingers.type() != QDBusMessage::ReplyMessage || fingers.arguments().size() != 1)
        return false;
    return !qdbus_cast<QStringList>(fingers.arguments().constFirst()).isEmpty();
}

void FprintdFingerprintReader::callAsync(const QDBusMessage& message,
    void (FprintdFingerprintReader::*handler)(const QDBusMessage&, quint64))
{
    // The generation is captured when the call is sent; the handler compares it with the current
    // one and skips its step if a stop, finish or restart came in between.
    auto* watcher = new QDBusPendingCallWatcher(bus().asyncCall(message, kCallTimeoutMs), this);
    const quint64 generation = m_generation;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, handler, generation](QDBusPendingCallWatcher* call) {
        // deleteLater, because the watcher is still emitting; the reply stays readable until the
        // event loop deletes it.
        call->deleteLater();
        (this->*handler)(call->reply(), generation);
    });
}

void FprintdFingerprintReader::startVerify()
{
    // A verification already under way is stopped first, which releases its reader and voids its
    // pending replies.
    if (m_stage != Stage::idle)
        stopVerify();
    ++m_generation;
    m_stage = Stage::findingDevice;
    m_owner.clear();
    m_device.clear();
    if (!bus().isConnected()) {
        // Reported from the event loop, like every other outcome.
        const quint64 generation = m_generation;
        QMetaObject::invokeMethod(this, [this, generation] {
            if (generation == m_generation)
                finish(VerifyResult::failed, noReaderText());
        }, Qt::QueuedConnection);
        return;
    }
    callAsync(QDBusMessage::createMethodCall(kService, kManagerPath, kManagerInterface, QStringLiteral("GetDefaultDevice")),
        &FprintdFingerprintReader::onDefaultDevice);
}

void FprintdFingerprintReader::onDefaultDevice(const QDBusMessage& reply, quint64 generation)
{
    if (generation != m_generation)
        return;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
        finish(VerifyResult::failed, noReaderText());
        return;
    }
    m_device = qdbus_cast<QDBusObjectPath>(reply.arguments().constFirst()).path();
    // m_owner is the unique name that answered, and onVerifyStatus later requires every status
    // signal to come from it.
    m_owner = reply.service();
    if (m_device.isEmpty() || m_owner.isEmpty()) {
        finish(VerifyResult::failed, noReaderText());
        return;
    }
    // Subscribe before VerifyStart so no status can slip past.
    m_statusConnected = bus().connect(m_owner, m_device, kDeviceInterface, QStringLiteral("VerifyStatus"), this,
        SLOT(onVerifyStatus(QString, bool, QDBusMessage)));
    m_stage = Stage::claiming;

    QDBusMessage claim = deviceCall(QStringLiteral("Claim"));
    claim << QString(); // the calling user
    // A dedicated watcher instead of callAsync, because a claim that succeeds after a stop must
    // still be released; the device path is copied because m_device may have been cleared by then.
    auto* watcher = new QDBusPendingCallWatcher(bus().asyncCall(claim, kCallTimeoutMs), this);
    const QString device = m_device;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, generation, device](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusMessage claimed = call->reply();
        if (generation != m_generation) {
            // Stopped while the claim was on its way: give the reader back.
            if (claimed.type() == QDBusMessage::ReplyMessage)
                bus().send(QDBusMessage::createMethodCall(kService, device, kDeviceInterface, QStringLiteral("Release")));
            return;
        }
        onClaimed(claimed, generation);
    });
}

void FprintdFingerprintReader::onClaimed(const QDBusMessage& reply, quint64 generation)
{
    if (generation != m_generation)
        return;
    if (reply.type() != QDBusMessage::ReplyMessage) {
        finish(VerifyResult::failed, messageFor(reply, QStringLiteral("The fingerprint reader is in use.")));
        return;
    }
    m_stage = Stage::starting;
    QDBusMessage start = deviceCall(QStringLiteral("VerifyStart"));
    start << QStringLiteral("any");
    callAsync(start, &FprintdFingerprintReader::onStarted);
}

void FprintdFingerprintReader::onStarted(const QDBusMessage& reply, quint64 generation)
{
    if (generation != m_generation)
        return;
    if (reply.type() != QDBusMessage::ReplyMessage) {
        // The reader was claimed but verification never started, so only Release is sent, without
        // VerifyStop.
        release(false);
        finish(VerifyResult::failed, messageFor(reply, QStringLiteral("The fingerprint reader could not start.")));
        return;
    }
    // Status signals are already accepted in the starting stage, so a verdict may arrive before
    // this reply does.
    if (m_stage == Stage::starting)
        m_stage = Stage::verifying;
}

void FprintdFingerprintReader::onVerifyStatus(const QString& result, bool done, const QDBusMessage& message)
{
    // Statuses are taken only while a verification runs, and only from the owner and device path
    // recorded in onDefaultDevice; a signal from any other sender is ignored.
    if ((m_stage != Stage::starting && m_stage != Stage::verifying) || message.service() != m_owner
        || message.path() != m_device)
        return;

    if (result == QLatin1String("verify-match")) {
        release(true);
        finish(VerifyResult::match, {});
        return;
    }
    if (result == QLatin1String("verify-no-match")) {
        release(true);
        finish(VerifyResult::noMatch, {});
        return;
    }
    // A status that asks for another touch is not final and is forwarded only as a hint.
    const QString hint = retryHint(result);
    if (!hint.isEmpty()) {
        emit retryRequested(hint);
        if (done) {
            // The verification ended without a verdict: start another on the claimed reader.
            bus().send(deviceCall(QStringLiteral("VerifyStop")));
            // The stage falls back to starting, and onStarted promotes it again once the new
            // VerifyStart is answered.
            m_stage = Stage::starting;
            QDBusMessage start = deviceCall(QStringLiteral("VerifyStart"));
            start << QStringLiteral("any");
            callAsync(start, &FprintdFingerprintReader::onStarted);
        }
        return;
    }
    if (result == QLatin1String("verify-disconnected")) {
        release(true);
        finish(VerifyResult::failed, disconnectedText());
        return;
    }
    // Any status not recognised above ends the run as a failure.
    release(true);
    finish(VerifyResult::failed, QStringLiteral("The fingerprint reader reported an error."));
}

void FprintdFingerprintReader::onServiceGone()
{
    // With no verification running, the service leaving changes nothing.
    if (m_stage == Stage::idle)
        return;
    // The reader is not released here, since the service that held it is gone.
    finish(VerifyResult::failed, disconnectedText());
}

void FprintdFingerprintReader::stopVerify()
{
    if (m_stage == Stage::idle)
        return;
    // A claim still on its way is released by its reply handler.
    if (m_stage == Stage::starting || m_stage == Stage::verifying)
        release(true);
    // Bumping the generation voids every reply still in flight, including a pending claim, whose
    // handler then releases the reader itself.
    ++m_generation;
    m_stage = Stage::idle;
    disconnectStatus();
}

void FprintdFingerprintReader::release(bool stopVerification)
{
    // Nothing has been claimed before the device path is known.
    if (m_device.isEmpty())
        return;
    const QDBusConnection connection = bus();
    // Both calls are sent without waiting for a reply; VerifyStop goes first so the running
    // verification ends before the reader is given back.
    if (stopVerification)
        connection.send(deviceCall(QStringLiteral("VerifyStop")));
    connection.send(deviceCall(QStringLiteral("Release")));
}

void FprintdFingerprintReader::disconnectStatus()
{
    // Undoes exactly what onDefaultDevice connected (same owner, path and slot), so a repeated
    // call does nothing.
    if (!m_statusConnected)
        return;
    bus().disconnect(m_owner, m_device, kDeviceInterface, QStringLiteral("VerifyStatus"), this,
        SLOT(onVerifyStatus(QString, bool, QDBusMessage)));
    m_statusConnected = false;
}

void FprintdFingerprintReader::finish(VerifyResult result, const QString& message)
{
    // Generation and stage are reset before emitting, so the reader is idle when verifyFinished is
    // handled and a new startVerify from there starts cleanly.
    ++m_generation;
    m_stage = Stage::idle;
    disconnectStatus();
    emit verifyFinished(result, message);
}

} // namespace Quillbox
