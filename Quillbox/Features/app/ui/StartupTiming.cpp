/*
 * Prints timestamped start-up milestones on standard error and, in the quit mode, ends the program
 * after the window's first frame. The mode is read once, so when the variable is unset each call
 * returns at once.
 */
#include "StartupTiming.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>

namespace Quillbox::StartupTiming {

namespace {

enum class Mode { off, report, reportAndQuit };

Mode mode()
{
    // The value is read once and cached. Any non-empty value other than "quit" only reports.
    static const Mode value = [] {
        const QByteArray setting = qgetenv("QUILLBOX_STARTUP_TIMING");
        if (setting.isEmpty())
            return Mode::off;
        return setting == "quit" ? Mode::reportAndQuit : Mode::report;
    }();
    return value;
}

class FirstFrameWatcher final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only the first paint matters. The filter removes itself, marks after the pass and exits
        // in quit mode. Returning false lets the paint go on.
        if (event->type() == QEvent::Paint) {
            // The rest of the frame (every child) is painted and flushed in the same pass;
            // the zero timer runs right after it.
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                mark("shown");
                if (mode() == Mode::reportAndQuit)
                    QCoreApplication::exit(0);
                deleteLater();
            });
        }
        return false;
    }
};

} // namespace

void mark(const char* name)
{
    if (mode() == Mode::off)
        return;
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Example: 12 s and 345 ns print as 12000000345.
    std::fprintf(stderr, "startup %s %lld\n", name, static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
    std::fflush(stderr);
}

void watchFirstFrame(QWidget& window)
{
    if (mode() == Mode::off)
        return;
    // The watcher is a child of the window, so it goes with the window if no paint ever comes.
    window.installEventFilter(new FirstFrameWatcher(&window));
}

} // namespace Quillbox::StartupTiming
