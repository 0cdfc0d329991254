// The user's mimeapps.list, merged with our URL handler line the way start-up does, then
// read back by the handler lookup and by the "is there an application for this" check.
#include "../FuzzTarget.h"

#include "Quillbox/Core/platform/MimeAppsList.h"
#include "Quillbox/Features/app/screens/DesktopApplications.h"

#include <QDir>

using namespace Quillbox;

QUILLBOX_FUZZ_TARGET(mimeapps_list)
{
    const QString root = Fuzz::scratchFolder() + QStringLiteral("/mimeapps");
    const QString config = root + QStringLiteral("/config");
    const QString dataHome = root + QStringLiteral("/data");
    Fuzz::resetFolder(config);
    Fuzz::resetFolder(dataHome + QStringLiteral("/applications"));
    const QString list = config + QStringLiteral("/mimeapps.list");
    const QString scheme = QStringLiteral("x-scheme-handler/qeltvault");
    const QString ours = QStringLiteral("com.quillbox.app.desktop");
    Fuzz::writeFile(list, data);
    // The same bytes as a data folder's list and as a desktop entry, for the lookup below.
    Fuzz::writeFile(dataHome + QStringLiteral("/applications/mimeapps.list"), data);
    Fuzz::writeFile(dataHome + QStringLiteral("/applications/fuzz.desktop"), data);

    (void)MimeAppsList::defaultHandler(list, scheme);
    auto first = MimeAppsList::setDefaultHandler(list, scheme, ours);
    Fuzz::require(first.ok(), "our handler could not be merged into a mimeapps.list");
    Fuzz::require(MimeAppsList::defaultHandler(list, scheme) == ours, "the merged mimeapps.list does not name our handler");
    auto second = MimeAppsList::setDefaultHandler(list, scheme, ours);
    Fuzz::require(second.ok() && !*second, "merging our handler a second time changed the file again");

    const DesktopApplications applications({ config }, { dataHome });
    (void)applications.hasApplicationFor({ scheme, QStringLiteral("text/plain"), QStringLiteral("application/octet-stream") });
}
