/*
 * Hides and re-shows desktop launcher entries for an application path by rewriting .desktop files.
 * readEntry parses a file and finds its [Desktop Entry] group; valueOf and entryStartsInside read
 * keys from that group; hiddenLines builds the tagged, hidden version of an entry. unregisterApp
 * writes those versions into the user folder, and registerApp finds the tagged user files and
 * undoes them line by line. iconFor reads Icon from any entry tied to the path. Every lookup
 * rescans the *.desktop files of each folder, and nothing is cached between calls.
 */
#include "LaunchServices.h"

#include "../common/FileUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <optional>

namespace Quillbox {

namespace {

// Upper bound in bytes handed to FileUtil::readAll: 1 MiB.
constexpr qint64 kMaximumEntrySize = 1024 * 1024;

// A file's lines plus the half-open range [groupStart, groupEnd) of its first [Desktop Entry]
// group, with the header line at groupStart.
struct EntryText {
    QStringList lines;
    qsizetype groupStart = -1; // index of "[Desktop Entry]"
    qsizetype groupEnd = -1; // one past its last line
};

// Returns nullopt when the file cannot be read or has no [Desktop Entry] header. Lines keep their
// original text; only a trimmed copy is used for matching.
std::optional<EntryText> readEntry(const QString& path)
{
    auto bytes = FileUtil::readAll(path, kMaximumEntrySize);
    if (!bytes)
        return std::nullopt;
    EntryText entry;
    entry.lines = QString::fromUtf8(*bytes).split(QLatin1Char('\n'));
    // Dropping the empty piece after a final newline lets joined() restore exactly one: "a\nb\n"
    // splits to ["a","b",""], becomes ["a","b"], and joins back to "a\nb\n".
    if (!entry.lines.isEmpty() && entry.lines.last().isEmpty())
        entry.lines.removeLast();
    for (qsizetype i = 0; i < entry.lines.size(); ++i) {
        const QString line = entry.lines.at(i).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // The end test runs before the start test, so the group's own header does not close
            // it. For ["[Desktop Entry]","Exec=x","[Desktop Action a]"], start is 0 and end is 2.
            // Only the first [Desktop Entry] header counts.
            if (entry.groupStart >= 0 && entry.groupEnd < 0)
                entry.groupEnd = i;
            if (line == QLatin1StringView("[Desktop Entry]") && entry.groupStart < 0)
                entry.groupStart = i;
        }
    }
    if (entry.groupStart < 0)
        return std::nullopt;
    // With no later header, the group runs to the end of the file.
    if (entry.groupEnd < 0)
        entry.groupEnd = entry.lines.size();
    return entry;
}

// Returns the trimmed value of the first line in the group whose trimmed key equals `key` exactly,
// so "Name[fr]" does not match "Name". Lines with nothing before '=' are skipped.
std::optional<QString> valueOf(const EntryText& entry, const QString& key)
{
    for (qsizetype i = entry.groupStart + 1; i < entry.groupEnd; ++i) {
        const QString& line = entry.lines.at(i);
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals > 0 && line.left(equals).trimmed() == key)
            return line.mid(equals + 1).trimmed();
    }
    return std::nullopt;
}

// `path` is compared as given, so callers pass an already cleaned path. With path "/opt/app", both
// "/opt/app" and "/opt/app/bin/run" match; "/opt/application" does not, because of the added '/'.
bool startsInside(const QString& program, const QString& path)
{
    if (program.isEmpty() || path.isEmpty())
        return false;
    const QString clean = QDir::cleanPath(program);
    return clean == path || clean.startsWith(path + QLatin1Char('/'));
}

// Either key alone is enough to tie the entry to the path.
bool entryStartsInside(const EntryText& entry, const QString& path)
{
    const auto exec = valueOf(entry, QStringLiteral("Exec"));
    const auto tryExec = valueOf(entry, QStringLiteral("TryExec"));
    return (exec && startsInside(DesktopEntryLaunchServices::programOf(*exec), path))
        || (tryExec && startsInside(DesktopEntryLaunchServices::programOf(*tryExec), path));
}

// The text always ends with exactly one newline, which matches the trimming done in readEntry.
QByteArray joined(const QStringList& lines)
{
    return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

// The entry with NoDisplay=true and our tags; an existing NoDisplay line is kept aside.
QStringList hiddenLines(const EntryText& entry, const QString& tag, const QString& path)
{
    QStringList lines = entry.lines;
    // Any NoDisplay the entry already had is renamed to the saved key. That leaves the inserted
    // NoDisplay=true as the only one in effect, and lets registerApp rename the old line back.
    for (qsizetype i = entry.groupStart + 1; i < entry.groupEnd; ++i) {
        QString& line = lines[i];
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals > 0 && line.left(equals).trimmed() == QLatin1StringView("NoDisplay"))
            line = DesktopEntryLaunchServices::savedNoDisplayKey + QLatin1Char('=') + line.mid(equals + 1).trimmed();
    }
    QString cleanPath = path;
    cleanPath.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Each insert goes right after the header, so the final order is NoDisplay=true, tag, path.
    // registerApp relies on that NoDisplay line being the first one in the group. Newlines in the
    // path become spaces so it stays on one line.
    lines.insert(entry.groupStart + 1, DesktopEntryLaunchServices::pathKey + QLatin1Char('=') + cleanPath);
    lines.insert(entry.groupStart + 1, DesktopEntryLaunchServices::tagKey + QLatin1Char('=') + tag);
    lines.insert(entry.groupStart + 1, QStringLiteral("NoDisplay=true"));
    return lines;
}

// Lists only regular files ending in .desktop directly inside `folder`; subfolders are not
// searched.
QStringList desktopFiles(const QString& folder)
{
    QStringList files;
    for (const QString& name : QDir(folder).entryList({ QStringLiteral("*.desktop") }, QDir::Files))
        files.append(QDir(folder).filePath(name));
    return files;
}

} // namespace

DesktopEntryLaunchServices::DesktopEntryLaunchServices()
    : m_userFolder(QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation))
{
    // When XDG_DATA_DIRS is unset or empty, the XDG base-directory default is used. Empty pieces,
    // as in "a::b", are skipped.
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty())
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& dir : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        m_systemFolders.append(QDir(dir).filePath(QStringLiteral("applications")));
}

DesktopEntryLaunchServices::DesktopEntryLaunchServices(QString userFolder, QStringList systemFolders)
    : m_userFolder(std::move(userFolder))
    , m_systemFolders(std::move(systemFolders))
{
}

// Example: `"/opt/my app/run" --x %U` yields "/opt/my app/run", and `/usr/bin/tool -a` yields
// "/usr/bin/tool". An empty or all-space value yields an empty string.
QString DesktopEntryLaunchServices::programOf(const QString& execValue)
{
    // The value is first unescaped as a string (\\ → \), then split into words where
    // double quotes group and a backslash escapes ", `, $ and \.
    QString value;
    // First pass: only a pair of backslashes collapses to one. Any other backslash is kept for the
    // second pass.
    for (qsizetype i = 0; i < execValue.size(); ++i) {
        if (execValue.at(i) == QLatin1Char('\\') && i + 1 < execValue.size() && execValue.at(i + 1) == QLatin1Char('\\')) {
            value += QLatin1Char('\\');
            ++i;
        } else {
            value += execValue.at(i);
        }
    }
    value = value.trimmed();
    QString word;
    bool quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (quoted) {
            // Inside quotes, a backslash takes the following character literally. Outside quotes,
            // a backslash is kept as an ordinary character.
            if (c == QLatin1Char('\\') && i + 1 < value.size()) {
                word += value.at(++i);
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                word += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c.isSpace()) {
            // The first unquoted whitespace ends the program word, so the arguments are never
            // read.
            break;
        } else {
            word += c;
        }
    }
    return word;
}

// Does nothing when there is no user folder or no path.
void DesktopEntryLaunchServices::unregisterApp(const QString& path)
{
    if (m_userFolder.isEmpty() || path.isEmpty())
        return;
    const QString target = QDir::cleanPath(path);
    // Collects the names of every user file, matching or not, so a system entry is never copied
    // over a user file of the same name.
    QStringList userNames;
    for (const QString& file : desktopFiles(m_userFolder)) {
        userNames.append(QFileInfo(file).fileName());
        auto entry = readEntry(file);
        // Entries that already carry the tag are skipped. A second unregister therefore does not
        // hide them again and bury the saved NoDisplay under a new one.
        if (!entry || valueOf(*entry, tagKey) || !entryStartsInside(*entry, target))
            continue;
        (void)FileUtil::writeAtomically(file, joined(hiddenLines(*entry, QStringLiteral("edited"), target)), 0644);
    }
    for (const QString& folder : m_systemFolders) {
        // Skips the user folder when it also appears among the system folders, so its files are
        // not treated as system entries.
        if (QDir::cleanPath(folder) == QDir::cleanPath(m_userFolder))
            continue;
        for (const QString& file : desktopFiles(folder)) {
            const QString name = QFileInfo(file).fileName();
            if (userNames.contains(name))
                continue; // the user's own entry of that name shadows this one
            auto entry = readEntry(file);
            if (!entry || !entryStartsInside(*entry, target))
                continue;
            // The user folder is created only once a copy is needed. If it cannot be made, the
            // remaining folders are not tried.
            if (!FileUtil::makePath(m_userFolder))
                return;
            // The copy keeps the system file's name so that it shadows the system entry. After a
            // successful write the name is recorded, so the same name in a later system folder is
            // not copied again.
            if (FileUtil::writeAtomically(QDir(m_userFolder).filePath(name), joined(hiddenLines(*entry, QStringLiteral("override"), target)), 0644))
                userNames.append(name);
        }
    }
}

// Only tagged files in the user folder are touched; unregisterApp never changed the system files.
void DesktopEntryLaunchServices::registerApp(const QString& path)
{
    if (m_userFolder.isEmpty() || path.isEmpty())
        return;
    const QString target = QDir::cleanPath(path);
    for (const QString& file : desktopFiles(m_userFolder)) {
        auto entry = readEntry(file);
        if (!entry)
            continue;
        const auto tag = valueOf(*entry, tagKey);
        if (!tag)
            continue;
        const auto hiddenFor = valueOf(*entry, pathKey);
        // An entry matches either by its recorded path or by its Exec or TryExec still pointing
        // into the path.
        if (!(hiddenFor && QDir::cleanPath(*hiddenFor) == target) && !entryStartsInside(*entry, target))
            continue;
        // An override copy holds nothing the user wrote, so deleting it uncovers the system entry
        // again.
        if (*tag == QLatin1StringView("override")) {
            QFile::remove(file);
            continue;
        }
        QStringList lines;
        bool droppedNoDisplay = false;
        // Only lines inside the group are filtered: the tag and path lines go, the first NoDisplay
        // line (the one hiddenLines placed after the header) goes, and the saved key turns back
        // into NoDisplay. For "NoDisplay=true, tag, path, Name=x, saved=false" the result is
        // "Name=x, NoDisplay=false".
        for (qsizetype i = 0; i < entry->lines.size(); ++i) {
            QString line = entry->lines.at(i);
            if (i > entry->groupStart && i < entry->groupEnd) {
                const qsizetype equals = line.indexOf(QLatin1Char('='));
                const QString key = equals > 0 ? line.left(equals).trimmed() : QString();
                if (key == tagKey || key == pathKey)
                    continue;
                if (key == QLatin1StringView("NoDisplay") && !droppedNoDisplay) {
                    droppedNoDisplay = true; // the one we put first
                    continue;
                }
                if (key == savedNoDisplayKey)
                    line = QStringLiteral("NoDisplay=") + line.mid(equals + 1).trimmed();
            }
            lines.append(line);
        }
        (void)FileUtil::writeAtomically(file, joined(lines), 0644);
    }
}

// Returns empty when `path` is empty or no matching entry has a non-empty Icon.
QString DesktopEntryLaunchServices::iconFor(const QString& path) const
{
    if (path.isEmpty())
        return {};
    const QString target = QDir::cleanPath(path);
    QStringList folders;
    if (!m_userFolder.isEmpty())
        folders.append(m_userFolder);
    folders.append(m_systemFolders);
    // The user folder is searched first, so a user copy's icon wins over the system entry it
    // shadows. The first non-empty Icon found is returned.
    for (const QString& folder : folders) {
        for (const QString& file : desktopFiles(folder)) {
            const auto entry = readEntry(file);
            if (!entry)
                continue;
            const auto hiddenFor = valueOf(*entry, pathKey);
            // Matching by the recorded path also finds entries that were hidden for this path.
            if (!(hiddenFor && QDir::cleanPath(*hiddenFor) == target) && !entryStartsInside(*entry, target))
                continue;
            if (const auto icon = valueOf(*entry, QStringLiteral("Icon")); icon && !icon->isEmpty())
                return *icon;
        }
    }
    return {};
}

} // namespace Quillbox
