/*
 * Rewrites program texts for Linux by swapping phrases from a fixed table. The table is built once
 * on first use; replaceWords scans a text left to right and at each position takes the first entry
 * whose original starts there, so entry order decides which phrase wins. Running text gets the
 * sentence form, capitalised where startsSentence finds a sentence start, while titles get the
 * title form as it is.
 */
#include "PlatformWords.h"

namespace Quillbox {

const std::vector<PlatformWord>& platformWordTable()
{
    // Built once, on the first call, and shared by every later call.
    static const std::vector<PlatformWord> table = [] {
        std::vector<PlatformWord> words {
            { QStringLiteral("protected by macOS (System Integrity Protection)"),
              QStringLiteral("owned by the system's package manager"), QStringLiteral("Owned by the System's Package Manager") },
            { QStringLiteral("Apple system apps and protected items like Safari"),
              QStringLiteral("apps installed by the package manager under /usr"),
              QStringLiteral("Apps Installed by the Package Manager under /usr") },
            { QStringLiteral("like Safari and other sealed system apps"),
              QStringLiteral("like apps installed by the package manager under /usr"),
              QStringLiteral("like Apps Installed by the Package Manager under /usr") },
            { QStringLiteral("such as Safari"), QStringLiteral("such as apps installed by the package manager under /usr"),
              QStringLiteral("such as Apps Installed by the Package Manager under /usr") },
            { QStringLiteral("macOS application bundles (.app)"), QStringLiteral("app bundles (.app) and AppImages"),
              QStringLiteral("App Bundles (.app) and AppImages") },
            { QStringLiteral("Use Mac Password"), QStringLiteral("Use Login Password"), QStringLiteral("Use Login Password") },
            { QStringLiteral("Mac login password"), QStringLiteral("login password"), QStringLiteral("Login Password") },
            { QStringLiteral("Mac password"), QStringLiteral("login password"), QStringLiteral("Login Password") },
            { QStringLiteral("Mac Password"), QStringLiteral("login password"), QStringLiteral("Login Password") },
            { QStringLiteral("this Mac"), QStringLiteral("this computer"), QStringLiteral("This Computer") },
            { QStringLiteral("Touch ID"), QStringLiteral("fingerprint"), QStringLiteral("Fingerprint") },
            { QStringLiteral("Show Backup in Finder"), QStringLiteral("Show Backup in File Manager"),
              QStringLiteral("Show Backup in File Manager") },
            { QStringLiteral("Show in Finder"), QStringLiteral("Show in File Manager"), QStringLiteral("Show in File Manager") },
            { QStringLiteral("Finder"), QStringLiteral("the file manager"), QStringLiteral("File Manager") },
            { QStringLiteral("Launchpad"), QStringLiteral("the application menu"), QStringLiteral("Application Menu") },
            { QStringLiteral("Spotlight"), QStringLiteral("desktop search"), QStringLiteral("Desktop Search") },
            { QStringLiteral("Safari"), QStringLiteral("apps installed by the package manager under /usr"),
              QStringLiteral("Apps Installed by the Package Manager under /usr") },
            { QStringLiteral("background LaunchAgent"), QStringLiteral("background service"), QStringLiteral("Background Service") },
            { QStringLiteral("LaunchAgent"), QStringLiteral("background service"), QStringLiteral("Background Service") },
            { QStringLiteral("launch agent"), QStringLiteral("background service"), QStringLiteral("Background Service") },
            { QStringLiteral("Application Support folder"), QStringLiteral("data folder"), QStringLiteral("Data Folder") },
            { QStringLiteral("Application Support"), QStringLiteral("the data folder"), QStringLiteral("Data Folder") },
            { QStringLiteral("macOS"), QStringLiteral("Linux"), QStringLiteral("Linux") },
        };
        return words;
    }();
    return table;
}

namespace {

// Where a sentence starts: the text's start, or after a full stop, a question or
// exclamation mark, a line break or a middle dot (spaces between).
bool startsSentence(const QString& text, qsizetype at)
{
    // Only spaces before the match are skipped, so ". Finder" starts a sentence; any other
    // character, a tab included, does not.
    qsizetype i = at;
    while (i > 0 && text.at(i - 1) == QLatin1Char(' '))
        --i;
    if (i == 0)
        return true;
    const QChar before = text.at(i - 1);
    return before == QLatin1Char('.') || before == QLatin1Char('\n') || before == QLatin1Char('!')
        || before == QLatin1Char('?') || before == QChar(0x00B7);
}

QString replaceWords(const QString& text, bool title)
{
    QString out;
    qsizetype i = 0;
    const auto& table = platformWordTable();
    while (i < text.size()) {
        const PlatformWord* found = nullptr;
        // The first matching entry wins and no word boundary is checked, so Show in Finder is
        // replaced as one phrase before the shorter Finder entry is reached.
        for (const PlatformWord& word : table) {
            if (QStringView(text).mid(i).startsWith(word.original)) {
                found = &word;
                break;
            }
        }
        if (!found) {
            // Where nothing matches, one character is copied and the scan moves on.
            out += text.at(i++);
            continue;
        }
        QString replacement = title ? found->title : found->sentence;
        // Only the first letter changes: Open Finder. Finder lists it. becomes Open the file
        // manager. The file manager lists it., as the first match follows a letter and the second
        // a full stop and a space.
        if (!title && startsSentence(text, i) && !replacement.isEmpty())
            replacement[0] = replacement.at(0).toUpper();
        out += replacement;
        // Scanning resumes after the original phrase, so replaced text is never matched again.
        i += found->original.size();
    }
    return out;
}

} // namespace

QString platformText(const QString& text)
{
    return replaceWords(text, false);
}

QString platformTitle(const QString& text)
{
    return replaceWords(text, true);
}

} // namespace Quillbox
