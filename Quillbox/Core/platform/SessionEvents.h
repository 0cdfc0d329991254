#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

#include <optional>

namespace Quillbox {

// How long the whole desktop session has had no input (keyboard and pointer in any
// program), where the desktop tells: GNOME's idle monitor, or the screen-saver interface
// that KDE and others offer. Absent where neither answers; the auto-lock then counts the
// input into this program's own windows only.
class SessionIdleSource {
public:
    virtual ~SessionIdleSource() = default;
    [[nodiscard]] virtual std::optional<qint64> idleMilliseconds() = 0;
};

// Asks over the session bus. Each question waits at most `timeoutMs` (the auto-lock asks
// every 15 seconds, on the main thread); where no such service runs, the bus says so at
// once.
class DBusSessionIdleSource final : public SessionIdleSource {
public:
    explicit DBusSessionIdleSource(QDBusConnection bus = QDBusConnection::sessionBus(), int timeoutMs = 500);
    [[nodiscard]] std::optional<qint64> idleMilliseconds() override;

private:
    QDBusConnection m_bus;
    int m_timeoutMs;
};

// The session's own moments to lock: the screen locks (logind's Lock signal for this
// session, or a screen saver that becomes active), and the machine is about to sleep
// (logind's PrepareForSleep). Before sleep logind waits for our "delay" inhibitor, so the
// vault is locked before the machine stops; it is taken again when the machine wakes.
// Both buses are parameters: tests run fake services on a private session bus.
class SessionEvents final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SessionEvents)

public:
    SessionEvents(QDBusConnection systemBus, QDBusConnection sessionBus, QObject* parent = nullptr);
    ~SessionEvents() override;

    // logind's object path of this session, when logind knows it.
    [[nodiscard]] const QString& sessionPath() const { return m_sessionPath; }
    // Whether a sleep inhibitor is held now.
    [[nodiscard]] bool holdsSleepDelay() const { return m_sleepDelay.isValid(); }

signals:
    void sessionLocked();
    void aboutToSleep();

private slots:
    void onSessionLock();
    void onPrepareForSleep(bool starting);
    void onScreenSaverActiveChanged(bool active);

private:
    void takeSleepDelay();

    QDBusConnection m_system;
    QDBusConnection m_session;
    QString m_sessionPath;
    QDBusUnixFileDescriptor m_sleepDelay;
};

} // namespace Quillbox
