/*
 * Keeps the hidden-app catalogue on disk. The path helpers place the folder, manifest, gate and
 * removal locations under the vault, and ensureFolder prepares that private folder. load and save
 * carry the entry list through JSON encoding and sealing with the vault key. Both save and
 * Lock::acquire call ensureFolder first, so either works on a fresh vault. Lock holds an exclusive
 * flock on a lock file beside the manifest for as long as the object lives, and orphans checks the
 * folder's bundles against a list already loaded.
 */
#include "HiddenAppsCatalogue.h"

#include "HiddenAppsError.h"

#include "Quillbox/Core/common/FileUtil.h"
#include "Quillbox/Core/crypto/CryptoEngine.h"
#include "Quillbox/Core/platform/FileFlags.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quillbox::HiddenAppsCatalogue {

QString folderPath(const QString& vault)
{
    return QDir(vault).filePath(folderName);
}

QString manifestPath(const QString& vault)
{
    return QDir(folderPath(vault)).filePath(manifestName);
}

QString gatewaysPath(const QString& vault)
{
    return QDir(folderPath(vault)).filePath(gatewaysName);
}

QString removingPath(const QString& vault)
{
    return QDir(folderPath(vault)).filePath(removingName);
}

Status ensureFolder(const QString& vault, FileFlags& flags)
{
    const QString folder = folderPath(vault);
    if (Status made = FileUtil::makePrivatePath(folder); !made)
        return made;
    // The mode is set again even when the folder already existed, so a folder made earlier with
    // other bits is tightened too; the hidden flag that follows is best effort and its result is
    // ignored.
    if (::chmod(QFile::encodeName(folder).constData(), 0700) != 0)
        return Error::platform(FileUtil::describeErrno(errno, QStringLiteral("protect"), folder), errno);
    (void)flags.setHidden(folder, true);
    // Each marker is an empty file written only when missing, so an existing marker is never
    // rewritten; a failed write returns at once, leaving the folder made but possibly without
    // every marker.
    for (const QString& marker : { QStringLiteral(".metadata_never_index"), QStringLiteral(".trackerignore") }) {
        const QString path = QDir(folder).filePath(marker);
        if (!QFileInfo::exists(path)) {
            if (Status written = FileUtil::writeAtomically(path, QByteArrayView(), 0600); !written)
                return written;
        }
    }
    return {};
}

Result<std::vector<HiddenAppEntry>> load(const QString& vault, const SymmetricKey& key)
{
    const QString path = manifestPath(vault);
    struct stat info {};
    // Only a missing manifest means an empty catalogue; any other lstat failure falls through to
    // the read below.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 && errno == ENOENT)
        return std::vector<HiddenAppEntry> {};
    // The limit allows the largest accepted JSON plus the sealing overhead, so a manifest of the
    // full size still fits once sealed.
    auto sealed = FileUtil::readAll(path, HiddenAppsManifest::kMaximumFileSize + kSealOverhead);
    if (!sealed)
        return HiddenAppsError::manifestUnreadable;
    // Decryption expects the same associated data that save seals with; a failed read, decryption
    // or decode all collapse to the one error, and no entry is returned partly.
    auto json = CryptoEngine::shared().decryptFull(*sealed, key, associatedData);
    if (!json)
        return HiddenAppsError::manifestUnreadable;
    auto entries = HiddenAppsManifest::decode(*json);
    if (!entries)
        return HiddenAppsError::manifestUnreadable;
    return std::move(*entries);
}

Status save(const std::vector<HiddenAppEntry>& entries, const QString& vault, const SymmetricKey& key, FileFlags& flags)
{
    if (Status folder = ensureFolder(vault, flags); !folder)
        return folder;
    const QByteArray json = HiddenAppsManifest::encode(entries);
    // The whole list is encoded and sealed anew on each save, so the written file holds exactly
    // the given entries.
    auto sealed = CryptoEngine::shared().encrypt(json, key, associatedData);
    if (!sealed)
        return sealed.error();
    const QString path = manifestPath(vault);
    if (Status written = FileUtil::writeAtomically(path, sealed->ciphertext, 0600); !written)
        return written;
    // The mode is set again after the write; if this fails, the error is reported even though the
    // new contents are already in place.
    if (::chmod(QFile::encodeName(path).constData(), 0600) != 0)
        return Error::platform(FileUtil::describeErrno(errno, QStringLiteral("protect"), path), errno);
    return {};
}

QStringList orphans(const QString& vault, const std::vector<HiddenAppEntry>& entries)
{
    // Names are matched exactly against storedFolderName, and full paths are returned in name
    // order.
    QSet<QString> known;
    for (const HiddenAppEntry& entry : entries)
        known.insert(entry.storedFolderName);
    QStringList found;
    const QDir folder(folderPath(vault));
    // Only bundle names at the top: ".Removing" and what waits in it are not bundles.
    for (const QString& name : folder.entryList({ QStringLiteral("*.app") }, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        if (!known.contains(name))
            found.append(folder.filePath(name));
    }
    return found;
}

Result<Lock> Lock::acquire(const QString& vault, FileFlags& flags)
{
    if (Status folder = ensureFolder(vault, flags); !folder)
        return folder.error();
    const QString path = QDir(folderPath(vault)).filePath(QStringLiteral(".manifest.lock"));
    // O_NOFOLLOW makes open fail if the lock file is a symbolic link, O_CREAT lets the first
    // locker create it with 0600, and O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Error::platform(FileUtil::describeErrno(errno, QStringLiteral("lock"), path), errno);
    // flock blocks until the other holder releases it; an interrupted wait is retried rather than
    // reported.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            // errno is saved first because close may overwrite it.
            const int error = errno;
            ::close(fd);
            return Error::platform(FileUtil::describeErrno(error, QStringLiteral("lock"), path), error);
        }
    }
    return Lock(fd);
}

Lock::Lock(Lock&& other) noexcept
    : m_fd(other.m_fd)
{
    // The moved-from object gives up the descriptor so its destructor does not close it and drop
    // the lock early.
    other.m_fd = -1;
}

Lock::~Lock()
{
    if (m_fd >= 0)
        ::close(m_fd); // releases the lock
}

} // namespace Quillbox::HiddenAppsCatalogue
