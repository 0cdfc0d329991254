#pragma once

#include <QString>

#include <memory>

class QThread;

namespace Quillbox {

// Stand-ins for the desktop services the session watch speaks to, each on the bus at the
// given address: logind (GetSessionByPID, GetSession, Inhibit, and the Lock and
// PrepareForSleep signals), GNOME's idle monitor and the freedesktop screen saver
// (GetSessionIdleTime, ActiveChanged). They answer from their own thread, so blocking
// calls from the test's thread work.
class FakeSessionServices final {
public:
    static inline const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/_31");

    enum Service : unsigned { login1 = 1, mutterIdle = 2, screenSaver = 4 };

    FakeSessionServices(const QString& busAddress, unsigned services);
    ~FakeSessionServices();
    FakeSessionServices(const FakeSessionServices&) = delete;
    FakeSessionServices& operator=(const FakeSessionServices&) = delete;

    [[nodiscard]] bool isRunning() const;

    void setMutterIdle(qint64 milliseconds);
    void setScreenSaverIdle(uint milliseconds);
    // How many sleep inhibitors were handed out, and how many are still held (their pipe's
    // other end not yet closed).
    [[nodiscard]] int inhibitorsTaken() const;
    [[nodiscard]] int inhibitorsHeld() const;

    void emitSessionLock(const QString& path = kSessionPath);
    void emitPrepareForSleep(bool starting);
    void emitScreenSaverActive(bool active);

private:
    class Object;
    std::unique_ptr<QThread> m_thread;
    Object* m_object = nullptr;
};

} // namespace Quillbox
