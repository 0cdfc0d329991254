#include "PasswordLockout.h"

#include "../common/FileUtil.h"
#include "VaultManifest.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quillbox {

namespace {

// More failures than anyone could type; a larger number is no count of ours.
constexpr double kCountLimit = 1e9;

QDateTime modificationTime(const struct stat& info)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000, Qt::UTC);
}

} // namespace

PasswordLockout::PasswordLockout(std::shared_ptr<Clock> clock, FolderProvider folder)
    : m_clock(clock ? std::move(clock) : systemClock())
    , m_folder(std::move(folder))
{
}

void PasswordLockout::setFolder(FolderProvider folder)
{
    m_folder = std::move(folder);
}

std::optional<QString> PasswordLockout::recordPath() const
{
    const auto folder = m_folder ? m_folder() : std::nullopt;
    if (!folder || folder->isEmpty())
        return std::nullopt;
    return QDir(*folder).filePath(fileName);
}

qint64 PasswordLockout::remainingMilliseconds(const FailedAttempts& attempts, const QDateTime& now)
{
    if (attempts.count < maxFailedAttempts || !attempts.latest || !attempts.latest->isValid())
        return 0;
    // A latest failure after now means the clock went back: it counts as now, so the wait
    // is never longer than the lock-out itself.
    const qint64 elapsed = std::max<qint64>(0, attempts.latest->msecsTo(now));
    return std::clamp<qint64>(lockoutDuration * 1000 - elapsed, 0, lockoutDuration * 1000);
}

qint64 PasswordLockout::remainingMilliseconds()
{
    return remainingMilliseconds(current(), m_clock->now());
}

QByteArray PasswordLockout::toJson(const FailedAttempts& attempts)
{
    QJsonObject o { { QStringLiteral("failedAttempts"), attempts.count } };
    if (attempts.latest)
        o.insert(QStringLiteral("lastFailedAttempt"), toReferenceSeconds(*attempts.latest));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<FailedAttempts> PasswordLockout::fromJson(const QByteArray& json)
{
    if (json.size() > kSizeLimit)
        return std::nullopt;
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject o = document.object();
    const QJsonValue count = o.value(QStringLiteral("failedAttempts"));
    const double number = count.toDouble(-1);
    if (!count.isDouble() || !(number >= 0 && number <= kCountLimit) || number != std::floor(number))
        return std::nullopt;
    FailedAttempts attempts;
    attempts.count = static_cast<int>(number);
    const QJsonValue latest = o.value(QStringLiteral("lastFailedAttempt"));
    if (latest.isUndefined()) {
        // A count without a time could not say when its lock-out ends.
        if (attempts.count > 0)
            return std::nullopt;
        return attempts;
    }
    if (!latest.isDouble() || !std::isfinite(latest.toDouble()))
        return std::nullopt;
    const QDateTime time = fromReferenceSeconds(latest.toDouble());
    if (!time.isValid())
        return std::nullopt;
    attempts.latest = time;
    return attempts;
}

PasswordLockout::Reading PasswordLockout::readRecord(const QString& path) const
{
    const QByteArray native = QFile::encodeName(path);
    struct stat seen {};
    if (::lstat(native.constData(), &seen) != 0)
        return {}; // nothing there (or nothing we may look at)
    Reading damaged { FileState::damaged, { maxFailedAttempts, modificationTime(seen) } };
    // Not following a link, and never waiting on a pipe someone put there.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? Reading {} : damaged;
    struct stat info {};
    QByteArray contents;
    bool readable = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kSizeLimit;
    if (readable) {
        damaged.attempts.latest = modificationTime(info);
        char buffer[kSizeLimit + 1];
        qsizetype total = 0;
        while (total <= kSizeLimit) {
            const ssize_t got = ::read(fd, buffer + total, sizeof buffer - static_cast<size_t>(total));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                readable = false;
                break;
            }
            if (got == 0)
                break;
            total += got;
        }
        contents = QByteArray(buffer, total);
    }
    ::close(fd);
    if (!readable)
        return damaged;
    const auto attempts = fromJson(contents);
    if (!attempts)
        return damaged;
    return { FileState::valid, *attempts };
}

bool PasswordLockout::write(const FailedAttempts& attempts)
{
    const auto path = recordPath();
    if (!path)
        return false;
    // The file is replaced by a rename, never written through: a link put in its place is
    // replaced, not followed.
    return FileUtil::writeAtomically(*path, toJson(attempts), 0600).ok();
}

FailedAttempts PasswordLockout::current()
{
    const auto path = recordPath();
    if (!path)
        return m_memory;
    const Reading reading = readRecord(*path);
    if (reading.state == FileState::absent) {
        // Written by nobody since a failure we could not save: what we know still counts.
        // Otherwise the file went with a successful unlock elsewhere.
        if (!m_unsaved)
            m_memory = {};
        return m_memory;
    }
    const QDateTime now = m_clock->now();
    FailedAttempts attempts = reading.attempts;
    if (reading.state == FileState::damaged) {
        // A lock-out the damage may have cut short is kept; once it would be over, the
        // count starts from nothing, as without a record.
        if (remainingMilliseconds(attempts, now) == 0)
            attempts = {};
        if (m_unsaved && m_memory.count >= attempts.count)
            attempts = m_memory;
    }
    if (attempts.latest && *attempts.latest > now) {
        // The clock went back: the lock-out counts from now on, and the file says so, so it
        // ends once its length has passed.
        attempts.latest = now;
        m_unsaved = !write(attempts);
    } else if (reading.state == FileState::valid) {
        m_unsaved = false;
    }
    m_memory = attempts;
    return attempts;
}

FailedAttempts PasswordLockout::recordFailure()
{
    FailedAttempts attempts = current();
    attempts.count = attempts.count < kCountLimit ? attempts.count + 1 : attempts.count;
    attempts.latest = m_clock->now();
    m_memory = attempts;
    m_unsaved = recordPath().has_value() && !write(attempts);
    return attempts;
}

void PasswordLockout::clear()
{
    m_memory = {};
    m_unsaved = false;
    if (const auto path = recordPath()) {
        // The name itself goes, whatever it is (a link is removed, not followed).
        if (::unlink(QFile::encodeName(*path).constData()) == 0)
            (void)FileUtil::syncDirectory(QFileInfo(*path).absolutePath());
    }
}

} // namespace Quillbox
