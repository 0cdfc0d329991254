#pragma once

#include <QString>

namespace Quillbox::RuntimeFolder {

// Where this user's instance socket, locks and pid notes live. Another account must not
// be able to create, hold or read anything there, so only a folder that is a real folder
// (not a link), owned by this user and closed to everyone else is accepted:
// $XDG_RUNTIME_DIR when it is such a folder, otherwise a folder of the program's own in
// the user's cache folder ("com.quillbox.app", made 0700 and checked). Never a shared,
// predictable place in /tmp that another account could create first. Empty when neither
// folder can be used; the callers then go without (no lock, no hand-over).
[[nodiscard]] QString path();

// A folder of `name` inside path(), made private and checked the same way. Empty when it
// cannot be had.
[[nodiscard]] QString subfolder(const QString& name);

// A real folder (not a link), owned by this user, with no permissions for anyone else.
[[nodiscard]] bool isPrivate(const QString& folder);

} // namespace Quillbox::RuntimeFolder
