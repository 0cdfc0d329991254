#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace Quillbox::Testing {

// Runs the event loop until `done` holds (work on other threads reports back through
// it) or a generous limit passes. Never a fixed sleep.
inline bool waitUntil(const std::function<bool()>& done, int limitMs = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

} // namespace Quillbox::Testing
