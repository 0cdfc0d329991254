#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <functional>
#include <optional>

namespace Quillbox::Testing {

// Runs the event loop until `done` holds or the deadline passes; waits for events, never
// for a fixed time.
inline bool spinUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return done();
}

// Catches the one reply of an asynchronous call.
template <typename T>
struct Reply {
    std::optional<T> value;
    [[nodiscard]] auto handler()
    {
        return [this](T result) { value.emplace(std::move(result)); };
    }
    [[nodiscard]] bool wait(int timeoutMs = 10000)
    {
        return spinUntil([this] { return value.has_value(); }, timeoutMs);
    }
};

} // namespace Quillbox::Testing
