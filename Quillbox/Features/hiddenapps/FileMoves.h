#pragma once

#include "Quillbox/Core/common/Result.h"

#include <QString>

#include <optional>

namespace Quillbox::FileMoves {

// The path made absolute with "." and ".." resolved; links are not followed.
[[nodiscard]] QString standardize(const QString& path);
// Something is at the path: a file, a folder, or a link (even one whose destination is gone).
[[nodiscard]] bool itemExists(const QString& path);
// Something is at the path after following links.
[[nodiscard]] bool existsFollowingLinks(const QString& path);
[[nodiscard]] bool isSymlink(const QString& path);
// The destination text of a link, exactly as stored.
[[nodiscard]] std::optional<QString> readLink(const QString& path);
// A destination starting with "/" unchanged, otherwise resolved against `sourceParent`.
[[nodiscard]] QString absoluteLinkTarget(const QString& destination, const QString& sourceParent);
// Sum of the sizes of all regular files under the path (links not followed).
[[nodiscard]] qint64 directorySize(const QString& path);
// The device numbers of two places are the same (unreadable counts as the same).
[[nodiscard]] bool volumesMatch(const QString& a, const QString& b);

// Flushes everything written to the file system that holds `path` (one syncfs).
void syncFileSystem(const QString& path);

// A rename that never replaces: fails when anything is at `to` (renameat2 with
// RENAME_NOREPLACE). The error's code is the errno (EXDEV across file systems).
[[nodiscard]] Status renameNoReplace(const QString& from, const QString& to);

// The program copyTree() runs unless told otherwise; it is given -a.
inline const QString defaultCopyProgram = QStringLiteral("cp");

// Copies a folder, file or link with everything it holds (modes, times, links, extended
// attributes) to `to`, which must not exist. The copy is made under a fresh name beside
// `to` and renamed into place without replacing, so it never lands inside a folder that
// appeared there meanwhile; it is flushed to disk before the rename. `copyProgram` does
// the copying.
[[nodiscard]] Status copyTree(const QString& from, const QString& to, const QString& copyProgram = defaultCopyProgram);

// Rename without replacing; across file systems copy and then remove the source.
[[nodiscard]] Status moveItem(const QString& from, const QString& to);

// Removes a file, link or folder tree (a link itself, never its destination).
[[nodiscard]] Status removeItem(const QString& path);

// Moves a symbolic link: a new link at `to` with the absolute form of the old
// destination, then the old link goes.
[[nodiscard]] Status moveLink(const QString& from, const QString& to);

} // namespace Quillbox::FileMoves
