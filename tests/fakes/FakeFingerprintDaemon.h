#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class QThread;

namespace Quillbox {

// A stand-in for fprintd that speaks its D-Bus interface (net.reactivated.Fprint:
// Manager.GetDefaultDevice/GetDevices, Device.Claim/Release/ListEnrolledFingers/
// VerifyStart/VerifyStop and the VerifyStatus signal) on the bus at the given address.
// It answers from its own thread, so blocking calls from the test's thread work.
class FakeFingerprintDaemon final {
public:
    static inline const QString kDevicePath = QStringLiteral("/net/reactivated/Fprint/Device/0");

    struct Status {
        QString result;
        bool done = true;
    };

    explicit FakeFingerprintDaemon(const QString& busAddress);
    ~FakeFingerprintDaemon();
    FakeFingerprintDaemon(const FakeFingerprintDaemon&) = delete;
    FakeFingerprintDaemon& operator=(const FakeFingerprintDaemon&) = delete;

    // Owns the fprintd name on the bus.
    [[nodiscard]] bool isRunning() const;

    void setDevicePresent(bool present);
    void setEnrolledFingers(const QStringList& fingers);
    // Statuses sent right after the next VerifyStart (one list per VerifyStart, in
    // order). With nothing scripted the daemon waits, as for a finger never placed.
    void scriptVerify(const QList<Status>& statuses);
    void sendVerifyStatus(const QString& result, bool done);
    // Leaves the bus, as a crashed or stopped fprintd does.
    void vanish();

    // "Claim", "VerifyStart any", "VerifyStop", "Release", ... in arrival order.
    [[nodiscard]] QStringList calls() const;
    [[nodiscard]] bool isClaimed() const;

private:
    class Object;
    std::unique_ptr<QThread> m_thread;
    Object* m_object = nullptr;
};

} // namespace Quillbox
