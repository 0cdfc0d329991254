#pragma once

#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace Quillbox {

// Removes folder trees on a thread of its own, one after another, so an operation that
// only has to drop a large copy can return first. Whoever owns it waits for it: the
// destructor returns once everything handed over is gone (or could not be removed).
class BackgroundRemover final {
public:
    BackgroundRemover() = default;
    ~BackgroundRemover();
    BackgroundRemover(const BackgroundRemover&) = delete;
    BackgroundRemover& operator=(const BackgroundRemover&) = delete;

    // Queues a file, link or folder tree for removal (links are removed, never followed).
    void remove(const QString& path);
    // Returns once the queue is empty and nothing is being removed.
    void waitUntilIdle();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<QString> m_queue;
    bool m_busy = false;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace Quillbox
