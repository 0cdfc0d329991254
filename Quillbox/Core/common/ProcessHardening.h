#pragma once

namespace Quillbox {

// Keeps secrets out of core files and debuggers: the process becomes non-dumpable (no core
// file, and other processes of the same user can no longer attach to it or read its
// memory) and the core-file size limit drops to zero. Called first thing in every main,
// before any key or password exists. Never fails: what the system refuses is skipped.
void hardenProcess();

// Whether the process is non-dumpable right now.
[[nodiscard]] bool isProcessDumpable();

} // namespace Quillbox
