// qeltvault: scripting and display-less access to the same vault the application uses.
#include "Cli.h"
#include "FaceCommandList.h"
#include "FaceLauncher.h"
#include "TerminalText.h"

#include "Quillbox/Core/common/ProcessHardening.h"
#ifdef QUILLBOX_HAVE_BACKUP
#include "Quillbox/Features/backup/BackupManager.h"
#endif

#include <QCoreApplication>

#include <algorithm>

using namespace Quillbox;

namespace {

// Asked for (--help): on standard output, so it can be paged or searched; after a mistake:
// on standard error.
void printUsage(bool asked)
{
    const auto print = asked ? &Cli::Context::out : &Cli::Context::err;
    auto commands = Cli::registry();
    for (const Cli::FaceCommandInfo& face : Cli::kFaceCommands)
        commands.push_back({ QString::fromUtf8(face.name), QString::fromUtf8(face.usage), QString::fromUtf8(face.summary), {} });
    std::sort(commands.begin(), commands.end(), [](const Cli::Command& a, const Cli::Command& b) { return a.name < b.name; });
    // One line per call: printing escapes line breaks like every other control character.
    QStringList lines { QStringLiteral("Usage: qeltvault COMMAND [--password-stdin] [ARGUMENTS]"), QString(), QStringLiteral("Commands:") };
    for (const auto& command : commands)
        lines << QStringLiteral("  ") + command.usage << QStringLiteral("      ") + command.summary;
    lines << QString() << QStringLiteral("The master password is read from the terminal without echo, or as one line from")
          << QStringLiteral("standard input with --password-stdin. It is never taken from an argument.");
    for (const QString& line : lines)
        print(line);
}

} // namespace

int main(int argc, char* argv[])
{
    hardenProcess(); // before any key or password exists
    // Face commands run in a program of their own, which takes this process's place: the
    // vault commands never load the face libraries.
    if (argc > 1 && Cli::isFaceCommand(argv[1]))
        return Cli::runFaceCommand(argc, argv);
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quillbox"));
    QCoreApplication::setApplicationName(QStringLiteral("qeltvault"));
    Cli::routeQtMessages();

    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    if (arguments.isEmpty() || arguments.first() == QLatin1StringView("--help") || arguments.first() == QLatin1StringView("-h")
        || arguments.first() == QLatin1StringView("help")) {
        printUsage(!arguments.isEmpty());
        return arguments.isEmpty() ? 2 : 0;
    }
    const QString name = arguments.takeFirst();
    for (const auto& command : Cli::registry()) {
        if (command.name == name) {
#ifdef QUILLBOX_HAVE_BACKUP
            // A restore that a crash interrupted between moving the vault aside and moving
            // the restored one in leaves no vault at its place: every command finishes or
            // undoes it first, as the application does at start, so each one sees exactly
            // the old vault or exactly the new one. One that is running is left alone.
            BackupManager::shared().recoverInterruptedRestore();
#endif
            Cli::Context context(arguments);
            return command.run(context);
        }
    }
    Cli::Context::err(QStringLiteral("Unknown command “%1”.").arg(Cli::terminalSafe(name)));
    printUsage(false);
    return 2;
}
