#pragma once

#include "../common/Result.h"

#include <QString>

namespace Quillbox {

// The user's Trash.
class Trash {
public:
    virtual ~Trash() = default;
    // Moves the item (a link itself, not its destination) to the Trash; returns where it
    // landed.
    [[nodiscard]] virtual Result<QString> moveToTrash(const QString& path) = 0;
    // The same, recording `origin` as the place the item came from (what "Restore" in the
    // file manager puts it back to) instead of the path it is moved from.
    [[nodiscard]] virtual Result<QString> moveToTrash(const QString& path, const QString& origin)
    {
        (void)origin;
        return moveToTrash(path);
    }
};

// The freedesktop Trash through Qt. Only a landing inside a real trash folder counts.
class LinuxTrash final : public Trash {
public:
    [[nodiscard]] Result<QString> moveToTrash(const QString& path) override;
    [[nodiscard]] Result<QString> moveToTrash(const QString& path, const QString& origin) override;
};

} // namespace Quillbox
