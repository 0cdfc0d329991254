#pragma once

#include "Quillbox/Core/platform/Processes.h"

#include <QStringList>

#include <chrono>

namespace Quillbox {

// A process of this application: its program is "<bundle>.app/Contents/MacOS/Quillbox"
// of a bundle with our identifier. The guardian (whatever program it runs) is never one.
[[nodiscard]] bool isApplicationInstance(const QStringList& arguments);

// Asks every other instance of this user to quit and waits until they are gone, or until
// the deadline. Returns how many were asked.
int closeOtherInstances(ProcessControl& processes, pid_t self, std::chrono::milliseconds deadline);

} // namespace Quillbox
