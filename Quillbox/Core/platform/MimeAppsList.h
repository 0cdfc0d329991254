#pragma once

#include "../common/Result.h"

#include <QString>

namespace Quillbox::MimeAppsList {

// The user's mimeapps.list (normally ~/.config/mimeapps.list).
[[nodiscard]] QString userFile();

// Names `desktopFileId` as the default application for `mimeType` (and lists it first
// among the added associations), keeping every other line of the file as it was. The
// file is replaced atomically, and only when something changes. True when it was written.
[[nodiscard]] Result<bool> setDefaultHandler(const QString& file, const QString& mimeType, const QString& desktopFileId);

// The default application the file names for `mimeType`, if any.
[[nodiscard]] QString defaultHandler(const QString& file, const QString& mimeType);

} // namespace Quillbox::MimeAppsList
