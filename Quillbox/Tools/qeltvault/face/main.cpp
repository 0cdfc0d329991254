// qeltvault-face: the face commands of qeltvault, in a program of their own so that the
// vault commands never load dlib, OpenCV or Qt's image readers. qeltvault starts it in its
// own place when one of these commands is asked for.
#include "Cli.h"

#include "Quillbox/Core/common/ProcessHardening.h"

#include <QCoreApplication>

using namespace Quillbox;

int main(int argc, char* argv[])
{
    hardenProcess();
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quillbox"));
    QCoreApplication::setApplicationName(QStringLiteral("qeltvault"));
    Cli::routeQtMessages();

    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    const QString name = arguments.isEmpty() ? QString() : arguments.takeFirst();
    for (const auto& command : Cli::registry()) {
        if (command.name == name) {
            Cli::Context context(arguments);
            return command.run(context);
        }
    }
    QStringList names;
    for (const auto& command : Cli::registry())
        names << command.name;
    Cli::Context::err(QStringLiteral("qeltvault-face runs these commands of qeltvault: %1. Use them through qeltvault.")
                          .arg(names.join(QStringLiteral(", "))));
    return 2;
}
