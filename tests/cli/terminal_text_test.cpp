#include "Cli.h"
#include "TerminalText.h"

#include <gtest/gtest.h>

using Quillbox::Cli::Context;
using Quillbox::Cli::terminalSafe;

namespace {

struct EscapeCase {
    const char16_t* input;
    const char16_t* escaped;
};

// The edges of every escaped range, and their neighbours that must stay as they are.
const EscapeCase kEscapeCases[] = {
    { u"report.pdf", u"report.pdf" },
    { u"\u001b]0;title\u0007", u"\\x1b]0;title\\x07" },
    { u"\u001b[2J\u001b[1A", u"\\x1b[2J\\x1b[1A" },
    { u"\u001f\u0020\u007e\u007f", u"\\x1f ~\\x7f" },
    { u"\r\n\t", u"\\x0d\\x0a\\x09" },
    { u"\u0080\u009b\u009f\u00a0", u"\\u0080\\u009b\\u009f\u00a0" },
    { u"\u202a\u202b\u202c\u202d\u202e", u"\\u202a\\u202b\\u202c\\u202d\\u202e" },
    { u"\u2029\u202f", u"\u2029\u202f" },
    { u"\u2066\u2067\u2068\u2069", u"\\u2066\\u2067\\u2068\\u2069" },
    { u"\u2065\u206a", u"\u2065\u206a" },
    { u"\u200d\u200e\u200f\u2010", u"\u200d\\u200e\\u200f\u2010" },
    { u"\u061b\u061c", u"\u061b\\u061c" },
    { u"invoice\u202efdp.exe", u"invoice\\u202efdp.exe" },
    { u"\U0001F600 é 日本", u"\U0001F600 é 日本" },
    { u"back\\slash \\x1b", u"back\\slash \\x1b" },
};

TEST(TerminalText, EscapesWhatATerminalWouldActOn)
{
    for (const EscapeCase& c : kEscapeCases) {
        const QString input = QString::fromUtf16(c.input);
        SCOPED_TRACE(input.toUtf8().toHex().toStdString());
        EXPECT_EQ(terminalSafe(input), QString::fromUtf16(c.escaped));
    }
}

TEST(TerminalText, EmbeddedNulIsEscapedNotCut)
{
    const QString input(QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b"));
    EXPECT_EQ(terminalSafe(input), QStringLiteral("a\\x00b"));
}

// What the tool prints: one call, one line. A line break, carriage return or escape
// sequence inside a message (a crafted bundle name in "… is now hidden", say) is shown,
// never acted on; a message built from names that were escaped already comes out as it
// went in, not escaped twice.
TEST(TerminalText, EveryPrintedMessageIsOneLine)
{
    struct Case {
        const char16_t* message;
        const char* printed;
    };
    const Case cases[] = {
        { u"Evil\nDemo is now hidden. Launch it from this list.", "Evil\\x0aDemo is now hidden. Launch it from this list.\n" },
        { u"first\nsecond\r\tthird\u001b[K\n", "first\\x0asecond\\x0d\\x09third\\x1b[K\\x0a\n" },
        { u"Imported \\x0a.txt", "Imported \\x0a.txt\n" },
        { u"\u202eevil", "\\u202eevil\n" },
        { u"", "\n" },
    };
    for (const Case& c : cases) {
        const QString message = QString::fromUtf16(c.message);
        SCOPED_TRACE(c.printed);
        testing::internal::CaptureStdout();
        Context::out(message);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        testing::internal::CaptureStderr();
        Context::err(message);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed);
        testing::internal::CaptureStdout();
        Context::out(terminalSafe(message));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << "escaped before printing";
    }

    // A row's fields are escaped one by one; only the tabs between them stay.
    testing::internal::CaptureStdout();
    Context::outFields({ QStringLiteral("ID"), QStringLiteral("two\tcells\nand a row") });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ID\ttwo\\x09cells\\x0aand a row\n");
}

// Texts built from escaped names are escaped again when printed; that must not change them.
TEST(TerminalText, EscapingTwiceChangesNothing)
{
    for (const EscapeCase& c : kEscapeCases) {
        const QString once = terminalSafe(QString::fromUtf16(c.input));
        EXPECT_EQ(terminalSafe(once), once);
    }
}

} // namespace
