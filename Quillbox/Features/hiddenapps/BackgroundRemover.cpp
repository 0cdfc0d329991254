#include "BackgroundRemover.h"

#include "FileMoves.h"

namespace Quillbox {

BackgroundRemover::~BackgroundRemover()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true; // the worker drains the queue before it stops
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void BackgroundRemover::remove(const QString& path)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(path);
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }
    m_changed.notify_all();
}

void BackgroundRemover::waitUntilIdle()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_queue.empty() && !m_busy; });
}

void BackgroundRemover::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_queue.empty() || m_stopping; });
        if (m_queue.empty())
            return; // stopping, and nothing left
        const QString path = m_queue.front();
        m_queue.pop_front();
        m_busy = true;
        lock.unlock();
        // Whatever stays behind is swept again on the next reload.
        (void)FileMoves::removeItem(path);
        lock.lock();
        m_busy = false;
        m_changed.notify_all();
    }
}

} // namespace Quillbox
