/*
 * Walks the text once. Each UTF-16 unit that a terminal shows as it is gets copied; each one a
 * terminal acts on is replaced by a visible escape built from the hex table.
 */
#include "TerminalText.h"

namespace Quillbox::Cli {

namespace {

bool actsOnTerminal(char16_t c)
{
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f))
        return true;
    switch (c) {
    case 0x061c: // Arabic letter mark
    case 0x200e: // left-to-right mark
    case 0x200f: // right-to-left mark
        return true;
    default:
        break;
    }
    return (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

QString terminalSafe(QStringView text)
{
    static constexpr char hex[] = "0123456789abcdef";
    QString safe;
    safe.reserve(text.size());
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        if (!actsOnTerminal(c)) {
            safe.append(qc);
            continue;
        }
        if (c < 0x80) {
            safe.append(QLatin1StringView("\\x"));
        } else {
            safe.append(QLatin1StringView("\\u"));
            safe.append(QLatin1Char(hex[(c >> 12) & 0xf]));
            safe.append(QLatin1Char(hex[(c >> 8) & 0xf]));
        }
        safe.append(QLatin1Char(hex[(c >> 4) & 0xf]));
        safe.append(QLatin1Char(hex[c & 0xf]));
    }
    return safe;
}

} // namespace Quillbox::Cli
