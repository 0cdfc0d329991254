#include "HiddenFlag.h"

#include "../common/FileUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace Quillbox::HiddenFlag {

namespace {

const char kListName[] = ".hidden";
// A list far longer than any folder's would be someone else's doing; it is left alone.
constexpr off_t kListLimit = 1024 * 1024;
// Marks a list this program created. Only such a list is removed again when its last
// name goes: a list the user or another program made stays, even when empty.
const char kOursAttribute[] = "user.com.quillbox.app.hidden-list";

// A folder opened for looking at its list; closed with the object.
class Folder {
public:
    explicit Folder(const QString& path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
    }
    ~Folder()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    [[nodiscard]] int fd() const { return m_fd; }

private:
    int m_fd;
};

struct List {
    QStringList names;
    bool exists = false;
    bool ours = false;
    mode_t mode = 0;
    dev_t device = 0;
    ino_t inode = 0;
};

// The folder's list. Absent when there is something at its place that is not a plain file
// of a sane size (a link, a pipe, a folder): that is never read, changed or removed.
std::optional<List> readList(const Folder& folder)
{
    if (folder.fd() < 0)
        return std::nullopt;
    List list;
    const int fd = ::openat(folder.fd(), kListName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? std::optional<List>(list) : std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kListLimit) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray contents;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || contents.size() + got > kListLimit)
            break;
        contents.append(buffer, got);
    }
    list.exists = true;
    list.ours = ::fgetxattr(fd, kOursAttribute, nullptr, 0) >= 0;
    list.mode = info.st_mode & 0666;
    list.device = info.st_dev;
    list.inode = info.st_ino;
    ::close(fd);
    for (const QByteArray& line : contents.split('\n')) {
        if (!line.isEmpty())
            list.names.append(QString::fromUtf8(line));
    }
    return list;
}

// Removes the list that was read, and only that one: a different file put at its name in
// the meantime stays.
Status removeList(const Folder& folder, const List& list, const QString& path)
{
    struct stat now {};
    if (::fstatat(folder.fd(), kListName, &now, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(now.st_mode)
        || now.st_dev != list.device || now.st_ino != list.inode)
        return {};
    if (::unlinkat(folder.fd(), kListName, 0) != 0 && errno != ENOENT)
        return Error::platform(FileUtil::describeErrno(errno, QStringLiteral("remove"), path));
    return {};
}

void markOurs(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    // Where the file system keeps no such marks the list is simply never removed.
    (void)::fsetxattr(fd, kOursAttribute, "1", 1, 0);
    ::close(fd);
}

} // namespace

Status set(const QString& path, bool hidden)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    if (name.isEmpty() || name.contains(QLatin1Char('\n')))
        return Error::platform(QStringLiteral("Could not hide “%1”.").arg(name));
    const QString folderPath = info.absolutePath();
    const QString listPath = QDir(folderPath).filePath(QLatin1String(kListName));
    const Folder folder(folderPath);
    const auto list = readList(folder);
    if (!list)
        return Error::platform(QStringLiteral("“%1” is not a list of hidden names.").arg(listPath));
    QStringList names = list->names;
    if (names.contains(name) == hidden)
        return {};
    if (hidden)
        names.append(name);
    else
        names.removeAll(name);
    if (names.isEmpty() && list->ours)
        return removeList(folder, *list, listPath);
    QByteArray contents;
    for (const QString& entry : names)
        contents += entry.toUtf8() + '\n';
    // A list names what was hidden, so one of ours is for its owner's eyes only (as every
    // file in the vault is); a list someone else made keeps the permissions it had.
    const mode_t mode = list->exists && !list->ours ? list->mode : 0600;
    if (Status written = FileUtil::writeAtomically(listPath, contents, mode); !written)
        return written;
    // The write put a new file in place: a list we made keeps its mark, a new one gets it.
    if (list->ours || !list->exists)
        markOurs(listPath);
    return {};
}

bool isSet(const QString& path)
{
    const QFileInfo info(path);
    const auto list = readList(Folder(info.absolutePath()));
    return list && list->names.contains(info.fileName());
}

} // namespace Quillbox::HiddenFlag
