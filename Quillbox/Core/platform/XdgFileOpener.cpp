#include "FileOpener.h"

#include <QFileInfo>
#include <QProcess>

namespace Quillbox {

bool XdgFileOpener::openWithDefaultApplication(const QString& path)
{
    // Absolute, so a name beginning with "-" cannot read as an option.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QProcess process;
    process.setProgram(QStringLiteral("xdg-open"));
    process.setArguments({ absolute });
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    return process.startDetached();
}

} // namespace Quillbox
