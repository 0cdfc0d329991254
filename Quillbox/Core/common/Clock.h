#pragma once

#include <QDateTime>

#include <memory>

namespace Quillbox {

// Wall-clock time behind a seam, so rules measured in seconds or minutes (auto-lock,
// password lock-out) are tested without sleeping.
class Clock {
public:
    virtual ~Clock() = default;
    [[nodiscard]] virtual QDateTime now() const = 0;
};

class SystemClock final : public Clock {
public:
    [[nodiscard]] QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
};

// The process-wide clock used when none is passed in.
std::shared_ptr<Clock> systemClock();

} // namespace Quillbox
