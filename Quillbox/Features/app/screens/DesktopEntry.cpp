#include "DesktopEntry.h"

#include "Quillbox/Core/common/FileUtil.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <climits>
#include <unistd.h>

namespace Quillbox::DesktopEntry {

QString userApplicationsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
}

QString launcherFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(QStringLiteral("com.quillbox.app"));
}

bool isPlainExecPath(const QString& path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return false;
    static const QString allowed = QStringLiteral("/._+,:@=-");
    for (const QChar c : path) {
        if (c.unicode() >= 0x80)
            continue; // no shell or desktop splits at non-ASCII text
        if (!(c.isLetterOrNumber() || allowed.contains(c)))
            return false;
    }
    return true;
}

std::optional<QString> execLine(const QString& executable)
{
    if (executable.isEmpty() || executable.contains(QLatin1Char('\n')) || executable.contains(QLatin1Char('\r')))
        return std::nullopt;
    if (isPlainExecPath(executable))
        return executable + QStringLiteral(" %u");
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
    // Menus leave the entry out once the program is gone (uninstalled, its package
    // removed, or the launcher link left pointing at nothing), instead of offering one
    // that cannot start.
    text += QStringLiteral("TryExec=") + QString(executable).replace(QLatin1Char('\\'), QStringLiteral("\\\\")) + QLatin1Char('\n');
    // The program's own icon, installed into the hicolor theme with the bundle.
    text += QStringLiteral("Icon=com.quillbox.app\n");
    text += QStringLiteral("Terminal=false\n");
    text += QStringLiteral("Categories=Utility;Security;\n");
    text += QStringLiteral("MimeType=x-scheme-handler/qeltvault;\n");
    text += QStringLiteral("StartupWMClass=Quillbox\n");
    return text.toUtf8();
}

Result<QString> ensureLauncher(const QString& folder, const QString& executable)
{
    const QString link = QDir(folder).filePath(launcherName);
    const QByteArray target = QFile::encodeName(executable);
    char current[PATH_MAX];
    const ssize_t length = ::readlink(QFile::encodeName(link).constData(), current, sizeof current);
    if (length >= 0 && QByteArray(current, static_cast<qsizetype>(length)) == target)
        return link;
    if (Status made = FileUtil::makePath(folder); !made)
        return made.error();
    // A new link beside the old one, renamed over it: the entry never starts a half-made link.
    const QString fresh = QDir(folder).filePath(QStringLiteral(".%1.%2").arg(launcherName).arg(::getpid()));
    ::unlink(QFile::encodeName(fresh).constData());
    if (::symlink(target.constData(), QFile::encodeName(fresh).constData()) != 0)
        return Error::platform(FileUtil::describeErrno(errno, QStringLiteral("create a link at"), fresh));
    if (::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(link).constData()) != 0) {
        const int error = errno;
        ::unlink(QFile::encodeName(fresh).constData());
        return Error::platform(FileUtil::describeErrno(error, QStringLiteral("replace"), link));
    }
    return link;
}

Result<Outcome> ensure(const QString& applicationsFolder, const QString& executable, const QString& launcher)
{
    QString program = executable;
    if (isPlainExecPath(QDir(launcher).filePath(launcherName))) {
        if (auto link = ensureLauncher(launcher, executable))
            program = *link;
    }
    const std::optional<QByteArray> wanted = contents(program);
    if (!wanted)
        return Error::platform(QStringLiteral("The program's path cannot be written into a desktop entry."));
    const QString path = QDir(applicationsFolder).filePath(fileName);
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == *wanted)
        return Outcome::unchanged;
    existing.close();
    if (Status made = FileUtil::makePath(applicationsFolder); !made)
        return made.error();
    if (Status written = FileUtil::writeAtomically(path, *wanted, 0644); !written)
        return written.error();
    return Outcome::written;
}

Result<Outcome> ensure(const QString& applicationsFolder, const QString& executable)
{
    return ensure(applicationsFolder, executable, launcherFolder());
}

} // namespace Quillbox::DesktopEntry
