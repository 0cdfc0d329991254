// What the program itself writes for the desktop, so the install test can check that
// `make install` writes the same:
//   install_reference desktop-entry EXECUTABLE   prints the desktop entry for EXECUTABLE
//   install_reference mimeapps FILE              names the program as the "qeltvault:"
//                                                handler in FILE, as a normal start does
#include "Quillbox/Core/platform/MimeAppsList.h"
#include "Quillbox/Features/app/screens/DesktopEntry.h"
#include "Quillbox/Features/hiddenapps/LaunchLinkSetup.h"

#include <QFile>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    using namespace Quillbox;
    if (argc != 3)
        return 2;
    const QString argument = QFile::decodeName(argv[2]);
    if (std::strcmp(argv[1], "desktop-entry") == 0) {
        const std::optional<QByteArray> entry = DesktopEntry::contents(argument);
        if (!entry)
            return 1;
        return std::fwrite(entry->constData(), 1, static_cast<size_t>(entry->size()), stdout) == static_cast<size_t>(entry->size()) ? 0 : 1;
    }
    if (std::strcmp(argv[1], "mimeapps") == 0)
        return MimeAppsList::setDefaultHandler(argument, LaunchLinkSetup::schemeMimeType, LaunchLinkSetup::desktopFileId) ? 0 : 1;
    return 2;
}
