#include "HiddenAppsService.h"

#include "BundleInfo.h"
#include "FileMoves.h"
#include "HiddenAppsError.h"
#include "HiddenAppsPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Which running processes are copies of an app, and asking them to quit.
namespace Quillbox {

using namespace HiddenAppsPaths;

namespace {

// The bundle that holds an executable path: the folder ending in ".app" right above
// "Contents".
QString enclosingBundle(const QString& executable)
{
    const qsizetype at = executable.lastIndexOf(QStringLiteral(".app/Contents/"));
    return at < 0 ? QString() : executable.left(at + 4);
}

// The interpreter a "#!" script names, and the one argument the line may add (the
// kernel passes the rest of the line as one argument). Read without following links or
// blocking, and only as much as the kernel itself reads.
struct ScriptHeader {
    QString interpreter;
    QString argument;
};

std::optional<ScriptHeader> readScriptHeader(const QString& script)
{
    const int fd = ::open(native(script).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    char head[256] = {};
    const ssize_t length = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? ::read(fd, head, sizeof head) : -1;
    ::close(fd);
    if (length < 3 || head[0] != '#' || head[1] != '!')
        return std::nullopt;
    QByteArray line(head + 2, length - 2);
    if (const qsizetype end = line.indexOf('\n'); end >= 0)
        line.truncate(end);
    line = line.trimmed();
    qsizetype space = 0;
    while (space < line.size() && line.at(space) != ' ' && line.at(space) != '\t')
        ++space;
    if (space == line.size())
        space = -1;
    ScriptHeader header;
    header.interpreter = QFile::decodeName(space < 0 ? line : line.left(space));
    if (space >= 0)
        header.argument = QFile::decodeName(line.mid(space).trimmed());
    if (!header.interpreter.startsWith(QLatin1Char('/')))
        return std::nullopt;
    return header;
}

// Whether a process is the interpreter a script's "#!" line names: that very program (as
// the kernel starts it, or as someone ran it by hand), or the program an "env" line names,
// which env has replaced itself with by now.
bool runsAsInterpreterOf(const RunningApplication& application, const ScriptHeader& header)
{
    const QString executable = canonicalOrStandard(application.executable);
    if (canonicalOrStandard(header.interpreter) == executable)
        return true;
    if (QFileInfo(header.interpreter).fileName() != QLatin1StringView("env"))
        return false;
    // "#!/usr/bin/env [-S] [NAME=VALUE…] PROGRAM [ARGUMENTS]": the first word that is
    // neither an option nor a variable.
    QString program;
    for (const QString& word : header.argument.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (!word.startsWith(QLatin1Char('-')) && !word.contains(QLatin1Char('='))) {
            program = QFileInfo(word).fileName();
            break;
        }
    }
    if (program.isEmpty())
        return false;
    const QString first = application.arguments.isEmpty() ? QString() : QFileInfo(application.arguments.first()).fileName();
    return first == program || QFileInfo(executable).fileName() == program;
}

// The script an interpreter process runs: the first argument after the program (or the
// second, when the first is an option or the "#!" line's own argument), when it is an
// absolute path to a script whose "#!" line names the program this process runs. A pager
// or an editor given the script's path is not running it.
std::optional<QString> scriptRunBy(const RunningApplication& application)
{
    const QStringList& arguments = application.arguments;
    auto scriptAt = [&](qsizetype at) -> std::optional<std::pair<QString, ScriptHeader>> {
        if (at >= arguments.size() || !arguments.at(at).startsWith(QLatin1Char('/')))
            return std::nullopt;
        const QString script = QDir::cleanPath(arguments.at(at));
        auto header = readScriptHeader(script);
        if (!header || !runsAsInterpreterOf(application, *header))
            return std::nullopt;
        return std::make_pair(script, std::move(*header));
    };
    if (const auto first = scriptAt(1))
        return first->first;
    if (const auto second = scriptAt(2); second && (arguments.at(1).startsWith(QLatin1Char('-')) || arguments.at(1) == second->second.argument))
        return second->first;
    return std::nullopt;
}

} // namespace

std::vector<RunningApplication> HiddenAppsService::runningApplications(const QString& appPath) const
{
    QStringList places { FileMoves::standardize(appPath) };
    const QString resolved = canonicalOrStandard(appPath);
    if (!places.contains(resolved))
        places.append(resolved);
    std::optional<QString> identifier;
    if (const auto info = BundleInfo::read(appPath))
        identifier = info->bundleIdentifier();
    QHash<QString, std::optional<QString>> identifiers; // bundle path → its identifier
    std::vector<RunningApplication> found;
    for (RunningApplication& application : m_platform.workspace.runningApplications()) {
        bool matches = false;
        QStringList candidates { application.executable };
        // A script runs under its interpreter, which the kernel gives the script's path
        // right after the program (or after the one option a "#!" line may carry). Only
        // that script counts: a shell or a pager whose arguments merely name a path in
        // the bundle is not a running copy of the app.
        if (const auto script = scriptRunBy(application))
            candidates.append(*script);
        for (const QString& candidate : candidates) {
            const QString clean = QDir::cleanPath(candidate);
            for (const QString& place : places)
                matches = matches || isInside(clean, place);
        }
        if (!matches && identifier && !identifier->isEmpty()) {
            const QString bundle = enclosingBundle(application.executable);
            if (!bundle.isEmpty()) {
                if (!identifiers.contains(bundle)) {
                    const auto info = BundleInfo::read(bundle);
                    identifiers.insert(bundle, info ? info->bundleIdentifier() : std::nullopt);
                }
                matches = identifiers.value(bundle) == identifier;
            }
        }
        if (matches)
            found.push_back(std::move(application));
    }
    return found;
}

Status HiddenAppsService::quitRunningCopies(const QString& appPath)
{
    const std::vector<RunningApplication> running = runningApplications(appPath);
    if (running.empty())
        return {};
    for (const RunningApplication& application : running)
        m_platform.workspace.terminate(application);
    auto allGone = [&] {
        return std::all_of(running.begin(), running.end(), [&](const RunningApplication& a) { return m_platform.workspace.isTerminated(a); });
    };
    for (int waits = 0; !allGone(); ++waits) {
        if (waits == kQuitPollLimit)
            return HiddenAppsError::appStillRunning;
        m_wait(kQuitPollIntervalMs);
    }
    return {};
}

Status HiddenAppsService::handleRunningCopies(const QString& path, const QString& name, RunningCopies running)
{
    if (running == RunningCopies::quit)
        return quitRunningCopies(path);
    if (!runningApplications(path).empty())
        return HiddenAppsErrors::appRunning(name);
    return {};
}

} // namespace Quillbox
