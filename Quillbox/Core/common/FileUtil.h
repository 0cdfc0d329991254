#pragma once

#include "Result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <sys/types.h>

namespace Quillbox::FileUtil {

// Writes a whole file so that a crash leaves either the old contents or the new ones:
// a temporary file in the same folder is written and flushed to disk, renamed over the
// destination, and the folder entry is flushed too. `permissions` applies to the new
// file (0600 for anything secret). The temporary file is removed on failure.
[[nodiscard]] Status writeAtomically(const QString& path, QByteArrayView data, mode_t permissions = 0644);

// Reads a whole file; errors carry the path and the system's reason.
[[nodiscard]] Result<QByteArray> readAll(const QString& path);

// Creates a folder and its missing parents; no error if it exists.
[[nodiscard]] Status makePath(const QString& path);

// Flushes a folder's entries (after a rename or unlink in it) to stable storage.
[[nodiscard]] Status syncDirectory(const QString& path);

// A description of errno in the style the rest of the program uses.
[[nodiscard]] QString describeErrno(int error, const QString& action, const QString& path);

} // namespace Quillbox::FileUtil
