// Stands in for xdg-open in the launch hand-over test: hands its one argument to the
// listening instance named by QELT_TEST_INSTANCE_SOCKET, as the desktop would by starting
// a second copy of the vault with the link. Exits 0 when the instance took it.
#include "Quillbox/Features/app/screens/SingleInstance.h"

#include <QCoreApplication>
#include <QUrl>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const QString server = qEnvironmentVariable("QELT_TEST_INSTANCE_SOCKET");
    if (arguments.size() != 2 || server.isEmpty())
        return 2;
    Quillbox::SingleInstance instance(server);
    // The program name stands first, as in the vault's own arguments.
    const QUrl url = Quillbox::launchURLFromArguments({ QStringLiteral("QELT Vault"), arguments.at(1) });
    if (url.isEmpty())
        return 3;
    return instance.handOff(url) ? 0 : 4;
}
