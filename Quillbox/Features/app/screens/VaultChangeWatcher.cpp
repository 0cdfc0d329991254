/*
 * Polls up to three optional sources on a timer: start records each current value as the baseline,
 * then every kPollMilliseconds poll compares the fresh values against the stored ones and emits
 * one signal per source that differs. Sources left unset are skipped entirely. fileStamp is the
 * helper that turns a file's identity, size and change time into the comparable stamp.
 */
#include "VaultChangeWatcher.h"

#include <QFile>

#include <sys/stat.h>

namespace Quillbox {

VaultChangeWatcher::VaultChangeWatcher(Sources sources, QObject* parent)
    : QObject(parent)
    , m_sources(std::move(sources))
{
    m_timer.setInterval(kPollMilliseconds);
    connect(&m_timer, &QTimer::timeout, this, &VaultChangeWatcher::poll);
}

void VaultChangeWatcher::start()
{
    // Taken as the baseline so the first poll reports only what changed after start.
    m_databaseVersion = m_sources.databaseVersion ? m_sources.databaseVersion() : std::nullopt;
    m_hiddenAppsStamp = m_sources.hiddenAppsStamp ? m_sources.hiddenAppsStamp() : QByteArray();
    m_backupRunning = m_sources.isBackupRunning && m_sources.isBackupRunning();
    m_timer.start();
}

void VaultChangeWatcher::stop()
{
    m_timer.stop();
}

void VaultChangeWatcher::poll()
{
    if (m_sources.databaseVersion) {
        // Unreadable now (another thread holds the database): the next poll tells.
        if (const std::optional<qint64> version = m_sources.databaseVersion()) {
            // Needs both old and new versions: if the baseline was unreadable, the first readable
            // version (say 7) is stored silently, and only a later 8 signals.
            const bool changed = m_databaseVersion && *m_databaseVersion != *version;
            m_databaseVersion = version;
            if (changed)
                emit databaseChanged();
        }
    }
    if (m_sources.isBackupRunning) {
        const bool running = m_sources.isBackupRunning();
        // std::exchange stores the new state and returns the old one, so both start and end of a
        // backup signal.
        if (running != std::exchange(m_backupRunning, running))
            emit backupRunningChanged();
    }
    if (m_sources.hiddenAppsStamp) {
        const QByteArray stamp = m_sources.hiddenAppsStamp();
        // A vanished file gives an empty stamp, which differs from any earlier stamp and so counts
        // as a change.
        if (stamp != m_hiddenAppsStamp) {
            m_hiddenAppsStamp = stamp;
            emit hiddenAppsChanged();
        }
    }
}

QByteArray VaultChangeWatcher::fileStamp(const QString& path)
{
    struct stat info {};
    // lstat does not follow a link; a missing or unreadable path yields an empty stamp.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    // The list is replaced by a rename: a new inode, even when size and time agree.
    return QByteArray::number(quint64(info.st_dev)) + ':' + QByteArray::number(quint64(info.st_ino)) + ':'
        + QByteArray::number(qint64(info.st_size)) + ':' + QByteArray::number(qint64(info.st_ctim.tv_sec)) + '.'
        + QByteArray::number(qint64(info.st_ctim.tv_nsec));
}

} // namespace Quillbox
