/*
 * Reads and edits a desktop mimeapps.list as a list of text lines, so every line it does not touch
 * keeps its exact text. readLines loads the file, groupRange and keyLine locate a bracketed group
 * and a key inside it, and setKey and currentValue write or read that key. setDefaultHandler
 * chains them to name the default application and move it to the front of the added associations,
 * then writes only when the lines differ from what was read. defaultHandler reads back the first
 * entry of the default list.
 */
#include "MimeAppsList.h"

#include "../common/FileUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace Quillbox::MimeAppsList {

namespace {

// Upper bound in bytes (4 MiB) handed to FileUtil::readAll when loading the file.
constexpr qint64 kMaximumSize = 4 * 1024 * 1024;

QStringList readLines(const QString& file, bool& unreadable)
{
    unreadable = false;
    // A missing file is not an error: it yields no lines with unreadable left false, so
    // setDefaultHandler builds the file from nothing.
    if (!QFileInfo::exists(file))
        return {};
    auto bytes = FileUtil::readAll(file, kMaximumSize);
    if (!bytes) {
        unreadable = true;
        return {};
    }
    QStringList lines = QString::fromUtf8(*bytes).split(QLatin1Char('\n'));
    // Text ending in a newline splits into a trailing empty string; dropping it lets the writer's
    // final '\n' reproduce the file, e.g. "a\nb\n" gives ["a","b"] rather than ["a","b",""], so an
    // unchanged file compares equal.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Index range [begin, end) of a group's key lines; begin == -1 when absent.
std::pair<qsizetype, qsizetype> groupRange(const QStringList& lines, const QString& group)
{
    qsizetype begin = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        if (!line.startsWith(QLatin1Char('[')))
            continue;
        // Once inside the wanted group, the next header of any name closes it; headers before the
        // group are only skipped, and only the first matching group is found.
        if (begin >= 0)
            return { begin, i };
        // Compared on the trimmed line, so an indented header still matches; begin points one past
        // the header line.
        if (line == QLatin1Char('[') + group + QLatin1Char(']'))
            begin = i + 1;
    }
    // A group that runs to the end of the file ends at lines.size(); begin stays -1 when no header
    // matched.
    return { begin, lines.size() };
}

qsizetype keyLine(const QStringList& lines, std::pair<qsizetype, qsizetype> range, const QString& key)
{
    for (qsizetype i = range.first; i < range.second; ++i) {
        const QString& line = lines.at(i);
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // equals > 0 skips lines with no '=' or a leading '='; the key is trimmed, so "text/plain
        // = x" matches "text/plain".
        if (equals > 0 && line.left(equals).trimmed() == key)
            return i;
    }
    return -1;
}

// Sets the key in the group, creating the group at the end when missing.
void setKey(QStringList& lines, const QString& group, const QString& key, const QString& value)
{
    auto range = groupRange(lines, group);
    if (range.first < 0) {
        // A blank line separates the new group from a preceding non-empty line.
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
            lines.append(QString());
        lines.append(QLatin1Char('[') + group + QLatin1Char(']'));
        lines.append(key + QLatin1Char('=') + value);
        return;
    }
    const qsizetype at = keyLine(lines, range, key);
    if (at >= 0) {
        // Only the first matching line is rewritten, losing any original spacing around '='.
        lines[at] = key + QLatin1Char('=') + value;
        return;
    }
    // After the group's last non-empty line, so a blank separator stays where it was.
    qsizetype insertAt = range.second;
    while (insertAt > range.first && lines.at(insertAt - 1).trimmed().isEmpty())
        --insertAt;
    lines.insert(insertAt, key + QLatin1Char('=') + value);
}

QString currentValue(const QStringList& lines, const QString& group, const QString& key)
{
    const auto range = groupRange(lines, group);
    if (range.first < 0)
        return {};
    const qsizetype at = keyLine(lines, range, key);
    // The value is everything after the first '=', trimmed; empty when the group or key is absent.
    return at < 0 ? QString() : lines.at(at).mid(lines.at(at).indexOf(QLatin1Char('=')) + 1).trimmed();
}

} // namespace

QString userFile()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)).filePath(QStringLiteral("mimeapps.list"));
}

Result<bool> setDefaultHandler(const QString& file, const QString& mimeType, const QString& desktopFileId)
{
    bool unreadable = false;
    QStringList lines = readLines(file, unreadable);
    // An existing file that cannot be read is reported instead of being overwritten.
    if (unreadable)
        return Error::platform(QStringLiteral("%1 could not be read.").arg(file));
    const QStringList before = lines;
    const QString defaults = QStringLiteral("Default Applications");
    const QString added = QStringLiteral("Added Associations");
    setKey(lines, defaults, mimeType, desktopFileId + QLatin1Char(';'));
    // Example: existing "a.desktop;q.desktop;" with id q.desktop becomes [a,q], then [a], then
    // [q,a], written as "q.desktop;a.desktop;"; duplicates of the id are removed.
    QStringList associations = currentValue(lines, added, mimeType).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    associations.removeAll(desktopFileId);
    associations.prepend(desktopFileId);
    setKey(lines, added, mimeType, associations.join(QLatin1Char(';')) + QLatin1Char(';'));
    // When both keys already held these values the lines are identical, so false is returned
    // without touching the disk.
    if (lines == before)
        return false;
    if (Status made = FileUtil::makePath(QFileInfo(file).absolutePath()); !made)
        return made.error();
    // Joined with a trailing newline and written with mode 0644 after the parent folder exists.
    if (Status written = FileUtil::writeAtomically(file, (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8(), 0644); !written)
        return written.error();
    return true;
}

QString defaultHandler(const QString& file, const QString& mimeType)
{
    bool unreadable = false;
    const QStringList lines = readLines(file, unreadable);
    // A missing or unreadable file yields no lines; value(0) gives an empty string when the list
    // is empty.
    return currentValue(lines, QStringLiteral("Default Applications"), mimeType).split(QLatin1Char(';'), Qt::SkipEmptyParts).value(0);
}

} // namespace Quillbox::MimeAppsList
