/*
 * Gives tests a Clock whose time changes only through set() or advance(). now(), set() and
 * advance() take the same mutex, so a test can move time while other threads read it.
 */
#pragma once

#include "Quillbox/Core/common/Clock.h"

#include <QDateTime>

#include <chrono>
#include <mutex>

namespace Quillbox {

// A clock that only moves when told to.
class FakeClock final : public Clock {
public:
    explicit FakeClock(QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC))
        : m_now(std::move(start))
    {
    }

    [[nodiscard]] QDateTime now() const override
    {
        std::lock_guard guard(m_lock);
        return m_now;
    }

    void set(QDateTime time)
    {
        std::lock_guard guard(m_lock);
        m_now = std::move(time);
    }

    void advance(std::chrono::milliseconds by)
    {
        std::lock_guard guard(m_lock);
        // A negative count moves time back: advance(-500ms) from 12:00:00.000 gives 11:59:59.500.
        m_now = m_now.addMSecs(by.count());
    }

private:
    mutable std::mutex m_lock;
    QDateTime m_now;
};

} // namespace Quillbox
