#include "ServiceManager.h"

#include <QProcess>

namespace Quillbox {

namespace {

// Starts the program and waits for it within the limit; a late one is killed.
bool runWithin(QProcess& process, std::chrono::milliseconds limit)
{
    process.start();
    if (!process.waitForStarted(static_cast<int>(limit.count())))
        return false;
    if (!process.waitForFinished(static_cast<int>(limit.count()))) {
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit;
}

} // namespace

SystemctlUserServiceManager::SystemctlUserServiceManager(QString program, std::chrono::milliseconds timeLimit)
    : m_program(std::move(program))
    , m_timeLimit(timeLimit)
{
}

int SystemctlUserServiceManager::run(const QStringList& arguments)
{
    QProcess process;
    process.setProgram(m_program);
    process.setArguments(QStringList { QStringLiteral("--user") } + arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!runWithin(process, m_timeLimit))
        return -1;
    return process.exitCode();
}

std::map<QString, QString> SystemctlUserServiceManager::environment()
{
    QProcess process;
    process.setProgram(m_program);
    process.setArguments({ QStringLiteral("--user"), QStringLiteral("show-environment") });
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    std::map<QString, QString> variables;
    if (!runWithin(process, m_timeLimit) || process.exitCode() != 0)
        return variables;
    // One NAME=value per line; values with special characters come $'…'-quoted, and
    // those are not what we look for (display names and folders are plain).
    const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
    for (const QByteArray& line : lines) {
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0 || line.mid(equals + 1).startsWith("$'"))
            continue;
        variables[QString::fromUtf8(line.left(equals))] = QString::fromUtf8(line.mid(equals + 1));
    }
    return variables;
}

} // namespace Quillbox
