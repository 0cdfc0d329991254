#include "DesktopEntry.h"

#include "Quillbox/Core/common/FileUtil.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace Quillbox::DesktopEntry {

QString userApplicationsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
}

std::optional<QString> execLine(const QString& executable)
{
    if (executable.isEmpty() || executable.contains(QLatin1Char('\n')) || executable.contains(QLatin1Char('\r')))
        return std::nullopt;
    // Inside a quoted argument, ", `, $ and \ take a backslash.
    QString quoted;
    for (const QChar c : executable) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // A literal percent sign is written twice (field codes start with one).
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // The value itself is a string, where a backslash is written twice.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return QLatin1Char('"') + quoted + QStringLiteral("\" %u");
}

std::optional<QByteArray> contents(const QString& executable)
{
    const std::optional<QString> exec = execLine(executable);
    if (!exec)
        return std::nullopt;
    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Name=QELT Vault\n");
    text += QStringLiteral("Comment=Private, encrypted file management\n");
    text += QStringLiteral("Exec=") + *exec + QLatin1Char('\n');
    // Menus leave the entry out once the program is gone (uninstalled, or its package
    // removed), instead of offering one that cannot start.
    text += QStringLiteral("TryExec=") + QString(executable).replace(QLatin1Char('\\'), QStringLiteral("\\\\")) + QLatin1Char('\n');
    // The program's own icon, installed into the hicolor theme with the bundle.
    text += QStringLiteral("Icon=com.quillbox.app\n");
    text += QStringLiteral("Terminal=false\n");
    text += QStringLiteral("Categories=Utility;Security;\n");
    text += QStringLiteral("MimeType=x-scheme-handler/qeltvault;\n");
    text += QStringLiteral("StartupWMClass=Quillbox\n");
    return text.toUtf8();
}

Result<Outcome> ensure(const QString& folder, const QString& executable)
{
    const std::optional<QByteArray> wanted = contents(executable);
    if (!wanted)
        return Error::platform(QStringLiteral("The program's path cannot be written into a desktop entry."));
    const QString path = QDir(folder).filePath(fileName);
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == *wanted)
        return Outcome::unchanged;
    existing.close();
    if (Status made = FileUtil::makePath(folder); !made)
        return made.error();
    if (Status written = FileUtil::writeAtomically(path, *wanted, 0644); !written)
        return written.error();
    return Outcome::written;
}

} // namespace Quillbox::DesktopEntry
