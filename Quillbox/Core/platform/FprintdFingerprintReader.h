#pragma once

#include "FingerprintReader.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

namespace Quillbox {

// fprintd ("net.reactivated.Fprint") on the system bus. Availability asks for the default
// device and the user's enrolled fingers; verification claims the default device, runs
// VerifyStart("any") and maps its VerifyStatus results. Status signals are accepted only
// from the connection that owns the fprintd name, so another process on the bus cannot
// fake a match.
class FprintdFingerprintReader final : public FingerprintReader {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FprintdFingerprintReader)

public:
    static inline const QString kService = QStringLiteral("net.reactivated.Fprint");
    static constexpr int kCallTimeoutMs = 3000;

    // An empty bus address means the system bus; tests pass a private bus.
    explicit FprintdFingerprintReader(QString busAddress = {}, QObject* parent = nullptr);
    ~FprintdFingerprintReader() override;

    [[nodiscard]] bool isAvailable() override;
    void startVerify() override;
    void stopVerify() override;

    // Texts for fprintd's VerifyStatus results that ask for another touch; empty for
    // the others.
    [[nodiscard]] static QString retryHint(const QString& status);

private slots:
    void onVerifyStatus(const QString& result, bool done, const QDBusMessage& message);
    void onServiceGone();

private:
    enum class Stage { idle, findingDevice, claiming, starting, verifying };

    [[nodiscard]] QDBusConnection bus() const;
    [[nodiscard]] QDBusMessage deviceCall(const QString& method) const;
    void callAsync(const QDBusMessage& message, void (FprintdFingerprintReader::*handler)(const QDBusMessage&, quint64));
    void onDefaultDevice(const QDBusMessage& reply, quint64 generation);
    void onClaimed(const QDBusMessage& reply, quint64 generation);
    void onStarted(const QDBusMessage& reply, quint64 generation);
    void finish(VerifyResult result, const QString& message);
    void release(bool stopVerification);
    void disconnectStatus();

    QString m_connectionName; // empty: the system bus
    Stage m_stage = Stage::idle;
    quint64 m_generation = 0; // replies of an abandoned verification are ignored
    QString m_owner; // unique bus name of the fprintd we talk to
    QString m_device;
    bool m_statusConnected = false;
    QDBusServiceWatcher* m_watcher = nullptr;
};

} // namespace Quillbox
