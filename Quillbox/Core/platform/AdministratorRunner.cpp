#include "AdministratorRunner.h"

#include <QProcess>

namespace Quillbox {

PkexecAdministratorRunner::PkexecAdministratorRunner(QString program)
    : m_program(std::move(program))
{
}

AdministratorOutcome PkexecAdministratorRunner::run(const QString& commandText, const QStringList& arguments)
{
    QProcess process;
    process.setProgram(m_program);
    QStringList all { QStringLiteral("/bin/sh"), QStringLiteral("-c"), commandText, QStringLiteral("sh") };
    all += arguments;
    process.setArguments(all);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start();
    AdministratorOutcome outcome;
    if (!process.waitForStarted(-1)) {
        outcome.kind = AdministratorOutcome::Kind::couldNotStart;
        outcome.errorText = process.errorString();
        return outcome;
    }
    process.waitForFinished(-1);
    outcome.errorText = QString::fromUtf8(process.readAllStandardError()).trimmed();
    if (process.exitStatus() != QProcess::NormalExit) {
        outcome.kind = AdministratorOutcome::Kind::failed;
        outcome.exitStatus = -1;
        return outcome;
    }
    outcome.exitStatus = process.exitCode();
    switch (outcome.exitStatus) {
    case 0:
        outcome.kind = AdministratorOutcome::Kind::succeeded;
        break;
    case 126:
        outcome.kind = AdministratorOutcome::Kind::cancelled;
        break;
    case 127:
        outcome.kind = AdministratorOutcome::Kind::notAuthorized;
        break;
    default:
        outcome.kind = AdministratorOutcome::Kind::failed;
        break;
    }
    return outcome;
}

} // namespace Quillbox
