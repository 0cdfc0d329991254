/*
 * Decides whether any installed application claims one of a file's MIME types, reading only XDG
 * association files on disk. Every mimeapps.list in the config folders and in each data folder's
 * applications folder is read first. Removed associations are gathered into one set, and default
 * or added ones into a list of names. Each applications folder then adds the names from its
 * mimeinfo.cache, or, when it has no cache, from its .desktop files' MimeType lines. A name counts
 * only if no list removed it and its desktop entry file exists.
 */
#include "DesktopApplications.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSet>

#include <functional>

namespace Quillbox {

namespace {

// The folders of one XDG variable pair: the "home" one first, then the list.
QStringList xdgFolders(const char* homeVariable, const QString& homeDefault, const char* listVariable,
                       const QString& listDefault)
{
    // An unset or empty home variable falls back to the default under $HOME. For example, with
    // XDG_DATA_DIRS unset, data folders are "~/.local/share", "/usr/local/share" and "/usr/share",
    // in that order.
    QStringList folders;
    const QString home = qEnvironmentVariable(homeVariable);
    folders << (home.isEmpty() ? QDir::home().filePath(homeDefault) : home);
    const QString list = qEnvironmentVariable(listVariable);
    for (const QString& folder : (list.isEmpty() ? listDefault : list).split(QLatin1Char(':'), Qt::SkipEmptyParts))
        folders << folder;
    return folders;
}

// Calls `entry(group, key, value)` for every "key=value" line of a desktop-style file.
void readKeyFile(const QString& path, const std::function<void(const QString&, const QString&, const QString&)>& entry)
{
    QFile file(path);
    // These files are a few kilobytes; a huge one is not a real association file.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 4 * 1024 * 1024)
        return;
    // Keys before any "[...]" header are reported with an empty group.
    QString group;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            group = line.mid(1, line.size() - 2);
            continue;
        }
        // Only the first "=" splits a line, so "a=b=c" gives key "a" and value "b=c". A line with
        // no "=" or starting with one is skipped.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals > 0)
            entry(group, line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
}

QStringList desktopIDs(const QString& value)
{
    // "a.desktop;b.desktop;" gives two IDs; the empty piece after the trailing ";" is dropped.
    return value.split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

} // namespace

DesktopApplications::DesktopApplications(QStringList configFolders, QStringList dataFolders)
    : m_configFolders(std::move(configFolders))
    , m_dataFolders(std::move(dataFolders))
{
}

DesktopApplications DesktopApplications::fromEnvironment()
{
    return DesktopApplications(
        xdgFolders("XDG_CONFIG_HOME", QStringLiteral(".config"), "XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg")),
        xdgFolders("XDG_DATA_HOME", QStringLiteral(".local/share"), "XDG_DATA_DIRS",
                   QStringLiteral("/usr/local/share:/usr/share")));
}

QStringList DesktopApplications::mimeTypesOfFile(const QString& path)
{
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    // The type's own name first, then its aliases, then all its ancestors.
    QStringList types { type.name() };
    types << type.aliases();
    types << type.allAncestors();
    return types;
}

bool DesktopApplications::desktopEntryExists(const QString& id) const
{
    // A desktop ID names "applications/<id>"; a "-" in it may stand for a subfolder.
    QStringList candidates { id };
    // Each candidate swaps exactly one dash. For "org-kde-foo.desktop" that adds
    // "org/kde-foo.desktop" and "org-kde/foo.desktop".
    for (qsizetype dash = id.indexOf(QLatin1Char('-')); dash > 0; dash = id.indexOf(QLatin1Char('-'), dash + 1)) {
        QString nested = id;
        nested[dash] = QLatin1Char('/');
        candidates << nested;
    }
    // The search stops at the first data folder holding any candidate.
    for (const QString& folder : m_dataFolders) {
        const QDir applications(QDir(folder).filePath(QStringLiteral("applications")));
        for (const QString& candidate : candidates) {
            if (QFileInfo(applications.filePath(candidate)).isFile())
                return true;
        }
    }
    return false;
}

bool DesktopApplications::hasApplicationFor(const QStringList& mimeTypes) const
{
    const QSet<QString> wanted(mimeTypes.cbegin(), mimeTypes.cend());
    // One set for all files, so an ID removed in any list is excluded even where another list
    // names it.
    QSet<QString> removed;
    QStringList named;

    QStringList lists;
    for (const QString& folder : m_configFolders)
        lists << QDir(folder).filePath(QStringLiteral("mimeapps.list"));
    for (const QString& folder : m_dataFolders)
        lists << QDir(folder).filePath(QStringLiteral("applications/mimeapps.list"));
    // Files that are missing or cannot be opened are skipped by readKeyFile.
    for (const QString& list : lists) {
        readKeyFile(list, [&](const QString& group, const QString& key, const QString& value) {
            if (!wanted.contains(key))
                return;
            const QStringList ids = desktopIDs(value);
            // Groups other than these three are ignored.
            if (group == QLatin1String("Removed Associations"))
                removed.unite(QSet<QString>(ids.cbegin(), ids.cend()));
            else if (group == QLatin1String("Default Applications") || group == QLatin1String("Added Associations"))
                named << ids;
        });
    }

    for (const QString& folder : m_dataFolders) {
        const QString applications = QDir(folder).filePath(QStringLiteral("applications"));
        const QString cache = QDir(applications).filePath(QStringLiteral("mimeinfo.cache"));
        // A folder with a cache is judged by the cache alone; its .desktop files are not scanned.
        if (QFileInfo::exists(cache)) {
            readKeyFile(cache, [&](const QString& group, const QString& key, const QString& value) {
                if (group == QLatin1String("MIME Cache") && wanted.contains(key))
                    named << desktopIDs(value);
            });
            continue;
        }
        // No cache (a user's own folder often has none): the entries themselves.
        QDirIterator entries(applications, { QStringLiteral("*.desktop") }, QDir::Files, QDirIterator::Subdirectories);
        while (entries.hasNext()) {
            const QString path = entries.next();
            // The ID is the path under applications with "/" turned into "-", so
            // "kde/okular.desktop" becomes "kde-okular.desktop".
            const QString id = QDir(applications).relativeFilePath(path).replace(QLatin1Char('/'), QLatin1Char('-'));
            readKeyFile(path, [&](const QString& group, const QString& key, const QString& value) {
                if (group != QLatin1String("Desktop Entry") || key != QLatin1String("MimeType"))
                    return;
                // The MimeType value is a ";" list like the association values.
                for (const QString& type : desktopIDs(value)) {
                    if (wanted.contains(type))
                        named << id;
                }
            });
        }
    }

    // Names are tried in the order gathered: the mimeapps.list files first, then the data folders.
    for (const QString& id : named) {
        if (!removed.contains(id) && desktopEntryExists(id))
            return true;
    }
    // Also reached when `mimeTypes` is empty, since nothing is wanted.
    return false;
}

} // namespace Quillbox
