#pragma once

#include "../screens/ShellServices.h"

namespace Quillbox {

// The screens' collaborators over the program's shared services, plus the desktop's
// file viewer and opener.
[[nodiscard]] ShellServices sharedShellServices();

// Shows `path` in the desktop's file viewer (the FileManager1 interface on the session
// bus), else opens the folder that holds it. False when neither is possible.
bool revealInFileViewer(const QString& path);

} // namespace Quillbox
