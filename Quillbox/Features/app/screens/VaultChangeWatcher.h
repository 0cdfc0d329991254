#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

namespace Quillbox {

// Notices what another process (the command-line tool, a second copy) changed in the
// vault while a window shows it: the database's data version and the hidden-app list's
// file, read twice a second on the main thread. Both reads are cheap and never block;
// changes this process makes through its own connection do not count.
class VaultChangeWatcher final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VaultChangeWatcher)

public:
    static constexpr int kPollMilliseconds = 500;

    struct Sources {
        // Absent when it cannot be read right now (closed, or busy on another thread).
        std::function<std::optional<qint64>()> databaseVersion;
        // Identity, size and time of the hidden-app list's file; empty when there is none.
        std::function<QByteArray()> hiddenAppsStamp;
        // A backup or restore runs: file work waits for it.
        std::function<bool()> isBackupRunning;
    };

    explicit VaultChangeWatcher(Sources sources, QObject* parent = nullptr);

    // Reads the current values as the baseline, then polls until stop().
    void start();
    void stop();
    [[nodiscard]] bool isRunning() const { return m_timer.isActive(); }
    // One poll; the timer calls it.
    void poll();

    // What the hidden-app list's stamp is made of: device, inode, size and change time of
    // the file at `path`, read without following a link; empty when nothing is there.
    [[nodiscard]] static QByteArray fileStamp(const QString& path);

signals:
    void databaseChanged();
    void hiddenAppsChanged();
    void backupRunningChanged();

private:
    Sources m_sources;
    QTimer m_timer;
    std::optional<qint64> m_databaseVersion;
    QByteArray m_hiddenAppsStamp;
    bool m_backupRunning = false;
};

} // namespace Quillbox
