#pragma once

#include "../common/Clock.h"
#include "../common/Result.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace Quillbox {

// Failed password attempts since the last successful unlock, and when the latest was.
struct FailedAttempts {
    int count = 0;
    std::optional<QDateTime> latest;

    friend bool operator==(const FailedAttempts&, const FailedAttempts&) = default;
};

// The lock-out after too many wrong passwords, kept in a small owner-only file in the vault
// folder: restarting the program or going through qeltvault does not start the count
// afresh, and both honour the same lock-out. Without a vault folder the count lives in
// this object only.
//
// Reading the file trusts nothing in it: it is opened without following a link, refused
// when it is no plain file or larger than a record can be, and a latest failure in the
// future (the clock was set back) counts from now, so the lock-out lasts at most its
// length from then. A file that is there but cannot be understood counts as a full
// lock-out from its last change, and as no record once that has passed: damage cannot cut
// a lock-out short, and an old damaged file costs nothing.
//
// Two processes failing at the same moment may count one failure fewer; the lock-out still
// comes one attempt later at most.
class PasswordLockout final {
public:
    static constexpr int maxFailedAttempts = 5;
    static constexpr qint64 lockoutDuration = 300; // seconds, from the latest failure
    static inline const QString fileName = QStringLiteral(".failed-attempts.json");
    static constexpr qint64 kSizeLimit = 4096;

    // The vault folder; absent when there is none.
    using FolderProvider = std::function<std::optional<QString>()>;

    explicit PasswordLockout(std::shared_ptr<Clock> clock, FolderProvider folder = {});

    void setFolder(FolderProvider folder);
    [[nodiscard]] std::optional<QString> recordPath() const;

    // The count as it stands (the file, when there is one).
    [[nodiscard]] FailedAttempts current();
    // How long password attempts are still refused; zero when they are not.
    [[nodiscard]] qint64 remainingMilliseconds();
    [[nodiscard]] bool isLockedOut() { return remainingMilliseconds() > 0; }
    // One more failure, now. Returns the new count.
    FailedAttempts recordFailure();
    // After a successful unlock: the count starts again from nothing.
    void clear();

    // The rule itself: refused while `attempts` has reached the limit and its latest failure
    // is less than `lockoutDuration` old (never more than that, whatever the clock says).
    [[nodiscard]] static qint64 remainingMilliseconds(const FailedAttempts& attempts, const QDateTime& now);

    [[nodiscard]] static QByteArray toJson(const FailedAttempts& attempts);
    [[nodiscard]] static std::optional<FailedAttempts> fromJson(const QByteArray& json);

private:
    enum class FileState { absent, valid, damaged };
    struct Reading {
        FileState state = FileState::absent;
        FailedAttempts attempts;
    };
    [[nodiscard]] Reading readRecord(const QString& path) const;
    [[nodiscard]] bool write(const FailedAttempts& attempts);

    std::shared_ptr<Clock> m_clock;
    FolderProvider m_folder;
    FailedAttempts m_memory;
    bool m_unsaved = false; // the last write failed: the file is behind m_memory
};

} // namespace Quillbox
