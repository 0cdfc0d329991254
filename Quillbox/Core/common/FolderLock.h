#pragma once

#include <QString>

namespace Quillbox {

// An advisory lock (flock) on a folder itself, taken without waiting. A process holds the
// vault folder shared while it has the vault's database open or copies the vault; a
// restore holds it exclusively while it replaces the folder, so nobody keeps working in a
// vault that has just been moved aside. The kernel drops the lock when the holder ends,
// however it ends.
class FolderLock final {
public:
    enum class Mode { shared, exclusive };
    enum class Outcome {
        held,        // this object holds the lock
        busy,        // another holder's lock conflicts with the one asked for
        unsupported, // no such folder, or a file system without locks; nothing is held
    };

    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Locks the folder that `folder` names at this moment (one renamed into its place
    // while the lock was taken is locked instead). Releases what this object held before.
    Outcome tryLock(const QString& folder, Mode mode);
    void release();
    [[nodiscard]] bool isHeld() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

} // namespace Quillbox
