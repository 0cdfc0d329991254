/*
 * Names this program the default handler of launch links in a mimeapps.list file, but only on a
 * normal start; any other start returns false without touching the file.
 */
#include "LaunchLinkSetup.h"

#include "Quillbox/Core/platform/MimeAppsList.h"

namespace Quillbox::LaunchLinkSetup {

Result<bool> registerLaunchLinkHandler(StartKind kind, const QString& mimeAppsFile)
{
    if (kind != StartKind::normal)
        return false;
    return MimeAppsList::setDefaultHandler(mimeAppsFile, schemeMimeType, desktopFileId);
}

Result<bool> registerLaunchLinkHandler(StartKind kind)
{
    return registerLaunchLinkHandler(kind, MimeAppsList::userFile());
}

} // namespace Quillbox::LaunchLinkSetup
