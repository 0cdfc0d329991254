#pragma once

#include <QString>
#include <QStringView>

namespace Quillbox::Cli {

// Makes text safe to print on a terminal. Item names, paths and error texts come from
// outside; printed as they are, a name could clear the screen, retitle the window, hide
// rows of a listing or reverse what follows it. Every character that a terminal acts on
// rather than shows is replaced by a visible escape:
//   C0 controls and DEL      \x1b, \x07, \x7f ...
//   C1 controls              \u009b ...
//   direction marks, embeddings, overrides and isolates
//                            \u061c, \u200e, \u200f, \u202a–\u202e, \u2066–\u2069
// Line breaks are escaped too: a name with one must not start a line of its own that reads
// like the tool's, so a text of several lines is printed one line at a time. Everything
// else passes unchanged. Backslashes are not doubled, so applying it twice gives the same
// text as once: what the tool composes from names it already made safe can go through it
// again when printed.
[[nodiscard]] QString terminalSafe(QStringView text);

} // namespace Quillbox::Cli
