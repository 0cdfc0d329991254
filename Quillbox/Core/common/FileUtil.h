#pragma once

#include "Result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>

namespace Quillbox::FileUtil {

// Writes a whole file so that a crash leaves either the old contents or the new ones:
// a temporary file in the same folder is written and flushed to disk, renamed over the
// destination, and the folder entry is flushed too. `permissions` applies to the new
// file (0600 for anything secret). The temporary file is removed on failure.
[[nodiscard]] Status writeAtomically(const QString& path, QByteArrayView data, mode_t permissions = 0644);

// Reads a whole file; errors carry the path and the system's reason. With `maxSize`, a
// larger file is refused without being read.
[[nodiscard]] Result<QByteArray> readAll(const QString& path, std::optional<qint64> maxSize = std::nullopt);

// Creates a folder and its missing parents; no error if it exists.
[[nodiscard]] Status makePath(const QString& path);
// The same for folders in the user's own places (~/.config/autostart): each folder this
// call creates is marked as made by us (an extended attribute), so that
// removeMadeFolders() takes away exactly those again once they are empty. Folders that
// were there before are never marked.
[[nodiscard]] Status makeRemovablePath(const QString& path);
// Removes `path` and then each parent up to (not including) `stopAt`, as long as the
// folder is empty and was made by makeRemovablePath(); stops at the first that is not.
// A link is never followed. Where the file system keeps no such marks nothing is removed.
void removeMadeFolders(const QString& path, const QString& stopAt);
// The same, and the last folder is made (or tightened to) 0700: only its owner may look
// inside. Never follows a link at the last component.
[[nodiscard]] Status makePrivatePath(const QString& path);
// Takes group and other permissions away from a folder and everything below it (folders
// 0700, files keep only their owner's bits), without following links. For folders whose
// contents are the user's secrets alone. The folders named in `keepContentsOf`, directly
// inside `path`, are made 0700 themselves but what they hold keeps its modes (programs
// stored there must come back as they went in). Never fails; what cannot be changed is left.
void tightenPrivateTree(const QString& path, const QStringList& keepContentsOf = {});

// The process's file-creation mask, read without changing it (changing it, even briefly,
// would race with files other threads create).
[[nodiscard]] mode_t currentUmask();

// Flushes a folder's entries (after a rename or unlink in it) to stable storage.
[[nodiscard]] Status syncDirectory(const QString& path);

// A description of errno in the style the rest of the program uses.
[[nodiscard]] QString describeErrno(int error, const QString& action, const QString& path);

} // namespace Quillbox::FileUtil
