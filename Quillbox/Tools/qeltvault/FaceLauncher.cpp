/*
 * Finds out whether a command belongs to the separate face program and hands such commands to it
 * by replacing this process. isFaceCommand matches a name exactly against kFaceCommands.
 * runFaceCommand builds the path of qeltvault-face next to the running executable and execs it
 * with the same arguments, returning an exit status only when that exec fails.
 */
#include "FaceLauncher.h"

#include "Cli.h"
#include "FaceCommandList.h"
#include "TerminalText.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace Quillbox::Cli {

bool isFaceCommand(const char* name)
{
    for (const FaceCommandInfo& command : kFaceCommands) {
        if (std::strcmp(command.name, name) == 0)
            return true;
    }
    return false;
}

// argv[1] is read as the command name, so argc must be at least 2.
int runFaceCommand(int argc, char* argv[])
{
    const QString command = QString::fromLocal8Bit(argv[1]);
    // The folder of the running executable, not of argv[0], which the caller chooses.
    char self[PATH_MAX];
    // readlink writes no terminator, so only `length` bytes are used; failure gives -1, which is
    // caught here.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        Context::err(QStringLiteral("“%1” cannot run: the folder of qeltvault cannot be found (%2).")
                         .arg(terminalSafe(command), qt_error_string(errno)));
        return 1;
    }
    std::string program(self, static_cast<std::size_t>(length));
    // Cuts after the last slash: "/opt/q/qeltvault" becomes "/opt/q/qeltvault-face".
    program.erase(program.rfind('/') + 1);
    program += kFaceProgramName;

    std::vector<char*> arguments;
    arguments.push_back(program.data());
    for (int i = 1; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    // Flushes every C stream, because buffered output would be lost when exec replaces the
    // process.
    std::fflush(nullptr);
    ::execv(program.c_str(), arguments.data());

    // errno is saved before the calls below can change it.
    const int error = errno;
    const QString path = terminalSafe(QFile::decodeName(program.c_str()));
    if (error == ENOENT) {
        Context::err(QStringLiteral("“%1” needs the face module, and it is not installed: %2 does not exist. "
                                    "The vault commands work without it.")
                         .arg(terminalSafe(command), path));
    } else {
        Context::err(QStringLiteral("“%1” needs the face module, and %2 cannot be started: %3")
                         .arg(terminalSafe(command), path, qt_error_string(error)));
    }
    return 1;
}

} // namespace Quillbox::Cli
