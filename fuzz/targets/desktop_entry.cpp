// Desktop entries: the NoDisplay edits that hide an app's launchers and undo it again, on
// an entry of the user's and on a system entry that gets a shadowing copy, and our own
// URL handler entry replacing whatever is in its place. The input's first line is the
// app's path, the rest the entry.
#include "../FuzzTarget.h"

#include "Quillbox/Core/platform/LaunchServices.h"
#include "Quillbox/Features/app/screens/DesktopEntry.h"

#include <QDir>

using namespace Quillbox;

QUILLBOX_FUZZ_TARGET(desktop_entry)
{
    const auto [pathLine, entry] = Fuzz::splitFirstLine(data);
    const QString path = QString::fromUtf8(pathLine);
    const QString root = Fuzz::scratchFolder() + QStringLiteral("/entries");
    const QString user = root + QStringLiteral("/user");
    const QString system = root + QStringLiteral("/system");
    Fuzz::resetFolder(user);
    Fuzz::resetFolder(system);

    // A system entry: hiding may add a copy in the user's folder; showing removes it again.
    Fuzz::writeFile(system + QStringLiteral("/fuzz.desktop"), entry);
    DesktopEntryLaunchServices services(user, { system });
    services.unregisterApp(path);
    services.registerApp(path);
    Fuzz::require(QDir(user).isEmpty(), "showing an app again left a copy of a system entry behind");
    Fuzz::require(Fuzz::readFile(system + QStringLiteral("/fuzz.desktop")) == entry, "a system entry was changed");

    // The user's own entry, edited in place and back.
    Fuzz::resetFolder(system);
    Fuzz::writeFile(user + QStringLiteral("/fuzz.desktop"), entry);
    services.unregisterApp(path);
    services.unregisterApp(path);
    services.registerApp(path);

    // Our own entry written over whatever the file held.
    Fuzz::writeFile(user + QLatin1Char('/') + DesktopEntry::fileName, entry);
    auto written = DesktopEntry::ensure(user, path);
    if (written) {
        auto again = DesktopEntry::ensure(user, path);
        Fuzz::require(again.ok() && *again == DesktopEntry::Outcome::unchanged, "our desktop entry was written twice");
    }
}
