#pragma once

#include "../common/Result.h"

#include <QString>

namespace Quillbox {

// The two file flags hidden apps care about: "restricted" (the system protects the item,
// nothing may move it) and "hidden" (left out of the file browser).
class FileFlags {
public:
    virtual ~FileFlags() = default;
    // Read from the item itself, never from a link's destination.
    [[nodiscard]] virtual bool isRestricted(const QString& path) = 0;
    virtual Status setHidden(const QString& path, bool hidden) = 0;
    [[nodiscard]] virtual bool isHidden(const QString& path) = 0;
};

// Restricted = the immutable inode attribute (statx, without following links); hidden =
// the folder's freedesktop ".hidden" list.
class LinuxFileFlags final : public FileFlags {
public:
    [[nodiscard]] bool isRestricted(const QString& path) override;
    Status setHidden(const QString& path, bool hidden) override;
    [[nodiscard]] bool isHidden(const QString& path) override;
};

} // namespace Quillbox
