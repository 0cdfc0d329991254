#pragma once

class QWidget;

namespace Quillbox {

// Start-up milestones for the start-up benchmark. With QUILLBOX_STARTUP_TIMING set, each
// mark prints "startup NAME NANOSECONDS" (the monotonic clock, comparable with the
// clock of the process that started this one) on standard error; when the variable is
// "quit", the program ends once the window's first frame is drawn. Unset, nothing happens.
namespace StartupTiming {

void mark(const char* name);
// Marks "shown" after the first frame of `window` was drawn.
void watchFirstFrame(QWidget& window);

} // namespace StartupTiming

} // namespace Quillbox
