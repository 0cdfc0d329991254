#include "FileOpener.h"

#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <optional>
#include <unistd.h>

namespace Quillbox {

QString ErrorTraits<FileOpenError>::describe(FileOpenError e)
{
    switch (e) {
    case FileOpenError::noApplication:
        return QStringLiteral("No application on this computer can open the file.");
    case FileOpenError::openerFailed:
        return QStringLiteral("The file could not be opened.");
    case FileOpenError::openerNotStarted:
        return QStringLiteral("xdg-open could not be started.");
    }
    return {};
}

XdgFileOpener::XdgFileOpener(QString program, std::chrono::milliseconds handOverTime)
    : m_program(std::move(program))
    , m_handOverTime(handOverTime)
{
}

void XdgFileOpener::openWithDefaultApplication(const QString& path, Outcome outcome)
{
    // Absolute, so a name beginning with "-" cannot read as an option.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QString name = QFileInfo(m_program).fileName();
    // Owned by no one: it lives until the opener ends, however long after the outcome, so
    // the child is always reaped and never killed with an object that went away.
    auto* process = new QProcess;
    process->setProgram(m_program);
    process->setArguments({ absolute });
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // A session of its own, as a detached start would give it: a terminal's hang-up does
    // not reach it or the application it starts.
    process->setChildProcessModifier([] { ::setsid(); });

    auto pending = std::make_shared<std::optional<Outcome>>(std::move(outcome));
    auto report = [pending](Status status) {
        if (!*pending)
            return;
        Outcome deliver = std::move(**pending);
        pending->reset();
        deliver(std::move(status));
    };
    auto* handedOver = new QTimer(process);
    handedOver->setSingleShot(true);
    QObject::connect(handedOver, &QTimer::timeout, process, [report] { report({}); });
    QObject::connect(process, &QProcess::finished, process, [process, report, name](int code, QProcess::ExitStatus status) {
        if (status == QProcess::NormalExit && code == 0)
            report({});
        else
            report(Error::withMessage(FileOpenError::openerFailed,
                                      QStringLiteral("%1 exited with status %2.").arg(name).arg(status == QProcess::NormalExit ? code : -1)));
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, report, name](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return; // a crash also ends in finished()
        report(Error::withMessage(FileOpenError::openerNotStarted, QStringLiteral("%1 could not be started.").arg(name)));
        process->deleteLater();
    });
    handedOver->start(m_handOverTime);
    process->start();
}

} // namespace Quillbox
