/*
 * Linux flags: restricted reads the item's own immutable attribute through statx, and hidden reads
 * and writes the folder's hidden-name list.
 */
#include "FileFlags.h"

#include "HiddenFlag.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace Quillbox {

bool LinuxFileFlags::isRestricted(const QString& path)
{
    struct statx info {};
    const QByteArray native = path.toLocal8Bit();
    if (::statx(AT_FDCWD, native.constData(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &info) != 0)
        return false;
    // The mask must report the attribute too, so a file system that does not support it reads as
    // not restricted.
    return (info.stx_attributes_mask & STATX_ATTR_IMMUTABLE) != 0 && (info.stx_attributes & STATX_ATTR_IMMUTABLE) != 0;
}

Status LinuxFileFlags::setHidden(const QString& path, bool hidden)
{
    return HiddenFlag::set(path, hidden);
}

bool LinuxFileFlags::isHidden(const QString& path)
{
    return HiddenFlag::isSet(path);
}

} // namespace Quillbox
