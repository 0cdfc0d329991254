#pragma once

#include <QString>
#include <QStringList>

namespace Quillbox {

// Whether the desktop has an application for a kind of file, read from the freedesktop
// association files the way xdg-open's helpers read them: the "mimeapps.list" files
// (default and added associations, less the removed ones) and, in every applications
// folder, "mimeinfo.cache" or else the MimeType lines of its desktop entries. Asked
// before a decrypted copy is handed to the desktop, so a file nothing can open is
// reported instead of silently doing nothing.
class DesktopApplications final {
public:
    // XDG_CONFIG_HOME and XDG_CONFIG_DIRS; XDG_DATA_HOME and XDG_DATA_DIRS, each in order
    // of precedence, with the standard defaults for unset variables.
    DesktopApplications(QStringList configFolders, QStringList dataFolders);
    [[nodiscard]] static DesktopApplications fromEnvironment();

    // True when an application is named for any of `mimeTypes` (a type and its ancestors,
    // most specific first) and its desktop entry exists.
    [[nodiscard]] bool hasApplicationFor(const QStringList& mimeTypes) const;
    // The file's type and the types it derives from ("text/x-csrc", "text/plain",
    // "application/octet-stream"), most specific first.
    [[nodiscard]] static QStringList mimeTypesOfFile(const QString& path);

private:
    [[nodiscard]] bool desktopEntryExists(const QString& id) const;

    QStringList m_configFolders;
    QStringList m_dataFolders;
};

} // namespace Quillbox
