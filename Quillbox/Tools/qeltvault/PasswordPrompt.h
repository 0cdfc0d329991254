#pragma once

#include <QString>

#include <optional>

namespace Quillbox::Cli {

// Reads one line from `fd` byte by byte into memory that is wiped afterwards; a final
// "\r" is dropped. Absent at end of input before any byte, on a read error, or when the
// line is longer than 4 KiB.
[[nodiscard]] std::optional<QString> readSecretLine(int fd);

// Shows `prompt` on standard error and reads one line from the terminal `fd` with echo
// off. The terminal always gets its settings back before a signal takes effect:
// SIGINT, SIGQUIT, SIGTERM and SIGHUP restore it and then end the process as they would
// have (the partial input is wiped first); SIGTSTP, SIGTTIN and SIGTTOU restore it and
// stop, and once continued the echo goes off again and the prompt starts over. Signals
// the process ignores stay ignored.
[[nodiscard]] std::optional<QString> readFromTerminal(int fd, const QString& prompt);

} // namespace Quillbox::Cli
