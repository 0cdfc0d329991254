#pragma once

#include <QString>

#include <vector>

namespace Quillbox {

// Some of the program's texts name another desktop platform's things ("Touch ID",
// "Finder", "this Mac"). A Linux user reads the Linux names instead, and only those words
// change: every such text is written once and passed through here, so all of them use the
// same words and a build for the other platform could keep the originals by emptying the
// table.
struct PlatformWord {
    QString original; // as the texts are written; matched case-sensitively
    QString sentence; // in running text (capitalised where a sentence starts)
    QString title;    // in a title, a button or a switch
};

// Longer phrases first, so a phrase wins over the word inside it.
[[nodiscard]] const std::vector<PlatformWord>& platformWordTable();

// `text` with the platform's words in running text ("Fingerprint is not available on
// this computer.").
[[nodiscard]] QString platformText(const QString& text);
// `text` with the platform's words as titles spell them ("Verify with Fingerprint").
[[nodiscard]] QString platformTitle(const QString& text);

} // namespace Quillbox
