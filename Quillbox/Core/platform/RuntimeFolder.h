#pragma once

#include <QString>

#include <optional>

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

// What decides whether a folder keeps files in memory and to its owner alone.
struct FolderFacts {
    bool isFolder = false; // a real folder, not a link
    unsigned ownerID = 0;
    unsigned mode = 0; // permission bits
    bool inMemory = false; // a RAM file system (tmpfs, ramfs): nothing reaches a disk
};
[[nodiscard]] bool isPrivateMemory(const FolderFacts& facts, unsigned userID);
// The facts of `folder` itself (a link is not followed); absent when it is not there.
[[nodiscard]] std::optional<FolderFacts> factsOf(const QString& folder);

// The session's runtime folder ($XDG_RUNTIME_DIR) when it is a private RAM file system,
// where decrypted copies never reach a disk; empty otherwise.
[[nodiscard]] QString privateMemoryFolder();

} // namespace Quillbox::RuntimeFolder
