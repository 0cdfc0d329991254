#include "RuntimeFolder.h"

#include "../common/FileUtil.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace Quillbox::RuntimeFolder {

namespace {

const QString kOwnFolderName = QStringLiteral("com.quillbox.app");

// Makes `folder` (0700) and accepts it only when it then is private. A folder of that name
// that another account made first, or a link, is refused rather than used.
QString madePrivate(const QString& folder)
{
    if (!FileUtil::makePrivatePath(folder).ok() || !isPrivate(folder))
        return {};
    return folder;
}

} // namespace

bool isPrivate(const QString& folder)
{
    struct stat info {};
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder) || ::lstat(QFile::encodeName(folder).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

QString path()
{
    // The session's runtime folder is only used as it is: it belongs to the session
    // manager, so it is never made or tightened here.
    const QString runtime = QDir::cleanPath(qEnvironmentVariable("XDG_RUNTIME_DIR"));
    if (isPrivate(runtime))
        return runtime;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache))
        return {};
    return madePrivate(QDir(cache).filePath(kOwnFolderName));
}

QString subfolder(const QString& name)
{
    const QString base = path();
    if (base.isEmpty() || name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".")
        || name == QLatin1String(".."))
        return {};
    return madePrivate(QDir(base).filePath(name));
}

bool isPrivateMemory(const FolderFacts& facts, unsigned userID)
{
    return facts.isFolder && facts.inMemory && facts.ownerID == userID && (facts.mode & 077) == 0;
}

std::optional<FolderFacts> factsOf(const QString& folder)
{
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        return std::nullopt;
    const QByteArray native = QFile::encodeName(folder);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0)
        return std::nullopt;
    FolderFacts facts;
    facts.isFolder = S_ISDIR(info.st_mode);
    facts.ownerID = info.st_uid;
    facts.mode = info.st_mode & 07777;
    struct statfs system {};
    // Asked of the folder itself: lstat above showed it is no link.
    if (facts.isFolder && ::statfs(native.constData(), &system) == 0)
        facts.inMemory = system.f_type == TMPFS_MAGIC || system.f_type == RAMFS_MAGIC;
    return facts;
}

QString privateMemoryFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        return {};
    const QString folder = QDir::cleanPath(runtime);
    const auto facts = factsOf(folder);
    return facts && isPrivateMemory(*facts, ::geteuid()) ? folder : QString();
}

} // namespace Quillbox::RuntimeFolder
