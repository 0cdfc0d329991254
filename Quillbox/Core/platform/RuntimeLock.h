#pragma once

#include <QString>

#include <optional>
#include <sys/types.h>

namespace Quillbox {

// A per-user lock in the user's private runtime folder (RuntimeFolder, usually
// $XDG_RUNTIME_DIR/quillbox/<name>.lock): held for as long as the process lives (the
// kernel drops it when the process ends, however it ends). The holder writes its pid into
// the file for the tools that look for it.
class RuntimeLock final {
public:
    explicit RuntimeLock(QString name);
    ~RuntimeLock();
    RuntimeLock(const RuntimeLock&) = delete;
    RuntimeLock& operator=(const RuntimeLock&) = delete;

    // False when another process holds it (or no private folder can be had).
    [[nodiscard]] bool tryAcquire();
    [[nodiscard]] bool isAcquired() const { return m_fd >= 0; }

    // Whether some process holds the lock right now, and which one said it does.
    [[nodiscard]] static bool isHeld(const QString& name);
    [[nodiscard]] static std::optional<pid_t> holder(const QString& name);
    // Empty when no private folder can be had.
    [[nodiscard]] static QString pathFor(const QString& name);

private:
    QString m_name;
    int m_fd = -1;
};

} // namespace Quillbox
