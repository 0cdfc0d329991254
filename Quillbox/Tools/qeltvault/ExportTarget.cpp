/*
 * Checks an export destination and lands a decrypted copy there through open folder descriptors
 * rather than paths. open() decides once whether DEST is an owned real folder or names a file
 * inside a parent folder, and keeps that folder open. stage() settles the final name, refuses
 * links, folders, special files and (without replace) existing files, and makes a randomly named
 * 0700 folder inside it whose path it returns for the writer. commit() renames the written file
 * from that private folder to its final name. removeStaging(), also run by the destructor and by
 * move assignment, empties and removes the private folder; the calls go open, stage, write,
 * commit.
 */
#include "ExportTarget.h"

#include "TerminalText.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace Quillbox::Cli {

namespace {

// The name the store writes inside the private folder.
constexpr char kStagedName[] = "export";

// Every path or name in a message goes through terminalSafe, so control characters in it cannot
// break the one-line output.
QString shown(const QString& path)
{
    return terminalSafe(path);
}

Error failure(const QString& message)
{
    return Error::platform(message);
}

// The caller passes errno taken right after the failed call. Example: ("Cannot use", "/tmp/x",
// EACCES) gives Cannot use “/tmp/x”: followed by Qt's text for EACCES.
Error systemFailure(const QString& what, const QString& path, int error)
{
    return failure(QStringLiteral("%1 “%2”: %3").arg(what, shown(path), qt_error_string(error)));
}

Error linkRefused(const QString& path)
{
    return failure(QStringLiteral("“%1” is a symbolic link; an export never follows links. Name a real folder or a new file.")
                       .arg(shown(path)));
}

// O_DIRECTORY makes a non-folder fail with ENOTDIR, O_CLOEXEC closes the descriptor across exec,
// and callers add O_NOFOLLOW when the last name must not be a link.
int openFolder(const QByteArray& path, int extraFlags)
{
    return ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | extraFlags);
}

} // namespace

Result<ExportTarget> ExportTarget::open(const QString& destination)
{
    if (destination.isEmpty())
        return failure(QStringLiteral("The destination is empty."));
    ExportTarget target;
    // A trailing slash would make the system follow a link in the last place; it only
    // says that a folder is meant.
    QString given = destination;
    // The trailing slash is noted before it is stripped. All trailing slashes go, but a lone "/"
    // is kept so the root stays the root: "out//" becomes "out" with folderMeant true.
    const bool folderMeant = given.endsWith(QLatin1Char('/'));
    while (given.size() > 1 && given.endsWith(QLatin1Char('/')))
        given.chop(1);
    // The absolute form is only for messages and m_folderPath; the system calls use the path as
    // given, in the local file name encoding.
    const QString absolute = QDir::current().absoluteFilePath(given);
    const QByteArray native = QFile::encodeName(given);

    struct stat info {};
    // lstat describes the last name itself, so a link there is seen rather than followed.
    if (::lstat(native.constData(), &info) == 0) {
        if (S_ISLNK(info.st_mode))
            return linkRefused(absolute);
        if (S_ISDIR(info.st_mode)) {
            // Reopened with O_NOFOLLOW: if the folder was swapped for a link after lstat, this
            // fails with ELOOP or ENOTDIR instead of following it.
            const int folder = openFolder(native, O_NOFOLLOW);
            if (folder < 0) {
                if (errno == ELOOP || errno == ENOTDIR) // it became a link meanwhile
                    return linkRefused(absolute);
                return systemFailure(QStringLiteral("Cannot open the folder"), absolute, errno);
            }
            target.m_folder = folder;
            // The owner is read from the open descriptor, so it describes the folder actually
            // held, not whatever the path names by now.
            if (::fstat(folder, &info) != 0)
                return systemFailure(QStringLiteral("Cannot open the folder"), absolute, errno);
            // A folder someone else owns would hand them the plaintext: they could read it,
            // or move it wherever they like.
            if (info.st_uid != ::geteuid())
                return failure(QStringLiteral("“%1” is a folder that belongs to another user; export into a folder of your own.")
                                   .arg(shown(absolute)));
            // m_name and m_path stay empty here; stage() fills them from the item's name.
            target.m_intoFolder = true;
            target.m_folderPath = absolute;
            return target;
        }
        // With a trailing slash an existing non-folder is refused. Without one it falls through
        // and is treated as the file name; stage() then checks what it is.
        if (folderMeant)
            return failure(QStringLiteral("“%1” is not a folder.").arg(shown(absolute)));
    } else if (errno != ENOENT) {
        // ENOENT without a trailing slash is not an error: DEST then names a new file.
        return systemFailure(QStringLiteral("Cannot use"), absolute, errno);
    } else if (folderMeant) {
        return failure(QStringLiteral("The folder “%1” does not exist.").arg(shown(absolute)));
    }

    // DEST names the file; its folder is taken as given, links on the way included.
    const qsizetype slash = given.lastIndexOf(QLatin1Char('/'));
    // Examples: "out.txt" gives parent "." and name "out.txt"; "/x" gives "/" and "x"; "a/b/c"
    // gives "a/b" and "c". With no slash, mid(0) keeps the whole text as the name.
    const QString parent = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : given.left(slash);
    target.m_name = given.mid(slash + 1);
    target.m_folderPath = QDir::current().absoluteFilePath(parent);
    // No O_NOFOLLOW here: links along the parent path are followed, and only the last name is
    // protected, in stage().
    const int folder = openFolder(QFile::encodeName(parent), 0);
    if (folder < 0) {
        if (errno == ENOENT)
            return failure(QStringLiteral("The folder “%1” does not exist.").arg(shown(target.m_folderPath)));
        return systemFailure(QStringLiteral("Cannot open the folder"), target.m_folderPath, errno);
    }
    target.m_folder = folder;
    target.m_path = absolute;
    return target;
}

// Descriptors and the staging name are exchanged for -1 and empty, so the moved-from object's
// destructor closes and removes nothing.
ExportTarget::ExportTarget(ExportTarget&& other) noexcept
    : m_folder(std::exchange(other.m_folder, -1))
    , m_staging(std::exchange(other.m_staging, -1))
    , m_folderPath(std::move(other.m_folderPath))
    , m_stagingName(std::exchange(other.m_stagingName, QString()))
    , m_name(std::move(other.m_name))
    , m_path(std::move(other.m_path))
    , m_intoFolder(other.m_intoFolder)
    , m_replace(other.m_replace)
{
}

// The target's own private folder and descriptor are released first so they do not leak; the
// self-check keeps it from closing the descriptors it is about to keep.
ExportTarget& ExportTarget::operator=(ExportTarget&& other) noexcept
{
    if (this != &other) {
        removeStaging();
        if (m_folder >= 0)
            ::close(m_folder);
        m_folder = std::exchange(other.m_folder, -1);
        m_staging = std::exchange(other.m_staging, -1);
        m_folderPath = std::move(other.m_folderPath);
        m_stagingName = std::exchange(other.m_stagingName, QString());
        m_name = std::move(other.m_name);
        m_path = std::move(other.m_path);
        m_intoFolder = other.m_intoFolder;
        m_replace = other.m_replace;
    }
    return *this;
}

// Staging is removed before m_folder is closed, because the private folder is removed by name
// relative to m_folder.
ExportTarget::~ExportTarget()
{
    removeStaging();
    if (m_folder >= 0)
        ::close(m_folder);
}

// For a folder destination each call resets the name and path from itemName. The check uses
// fstatat on the held folder with AT_SYMLINK_NOFOLLOW, so a link at the final name is refused.
Result<QString> ExportTarget::stage(const QString& itemName, bool replace)
{
    if (m_intoFolder) {
        m_name = itemName;
        m_path = QDir(m_folderPath).filePath(itemName);
    }
    m_replace = replace;
    const QByteArray name = QFile::encodeName(m_name);
    struct stat info {};
    if (::fstatat(m_folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(info.st_mode))
            return linkRefused(m_path);
        if (S_ISDIR(info.st_mode))
            return failure(QStringLiteral("“%1” is a folder; name a file to export to.").arg(shown(m_path)));
        // Sockets, devices and FIFOs are refused even when replace is set.
        if (!S_ISREG(info.st_mode))
            return failure(QStringLiteral("“%1” exists and is not an ordinary file; it is never replaced.").arg(shown(m_path)));
        // This refusal is only the early check; commit() refuses again if the name gets taken in
        // between.
        if (!replace)
            return failure(QStringLiteral("“%1” already exists; pass --force to replace it.").arg(shown(m_path)));
    } else if (errno != ENOENT) {
        return systemFailure(QStringLiteral("Cannot use"), m_path, errno);
    }

    // The plaintext is only ever visible to this user until it has its final name.
    for (int attempt = 0; m_staging < 0; ++attempt) {
        const QString candidate = QStringLiteral(".qeltvault-export-") + QUuid::createUuid().toString(QUuid::Id128);
        const QByteArray native = QFile::encodeName(candidate);
        if (::mkdirat(m_folder, native.constData(), 0700) != 0) {
            if (errno == EEXIST && attempt < 8)
                continue;
            return systemFailure(QStringLiteral("Cannot write in"), m_folderPath, errno);
        }
        // If the new folder cannot be opened it is removed here, since removeStaging() skips
        // everything while m_staging is -1.
        m_stagingName = candidate;
        m_staging = ::openat(m_folder, native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (m_staging < 0) {
            const int error = errno;
            ::unlinkat(m_folder, native.constData(), AT_REMOVEDIR);
            m_stagingName.clear();
            return systemFailure(QStringLiteral("Cannot write in"), m_folderPath, error);
        }
    }
    // Through the open folder where the system offers it, so the path cannot be swapped.
    const QString pinned = QStringLiteral("/proc/self/fd/%1").arg(m_staging);
    if (::access(QFile::encodeName(pinned).constData(), X_OK) == 0)
        return pinned + QLatin1Char('/') + QLatin1StringView(kStagedName);
    return QDir(m_folderPath).filePath(m_stagingName) + QLatin1Char('/') + QLatin1StringView(kStagedName);
}

// renameat moves the file into place in one step. Without replace, renameat2 with RENAME_NOREPLACE
// fails with EEXIST when the name is taken; EINVAL or ENOSYS means the flag is not supported, and
// linkat is used instead.
Status ExportTarget::commit()
{
    if (m_staging < 0)
        return failure(QStringLiteral("Nothing was written for “%1”.").arg(shown(m_path)));
    const QByteArray name = QFile::encodeName(m_name);
    int rc = 0;
    if (m_replace) {
        rc = ::renameat(m_staging, kStagedName, m_folder, name.constData());
    } else {
        rc = ::renameat2(m_staging, kStagedName, m_folder, name.constData(), RENAME_NOREPLACE);
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without no-replace renames: a new link fails just the same
            // when the name is taken.
            rc = ::linkat(m_staging, kStagedName, m_folder, name.constData(), 0);
            // If this unlink fails, removeStaging() still deletes the staged name later.
            if (rc == 0)
                ::unlinkat(m_staging, kStagedName, 0);
        }
    }
    if (rc != 0) {
        if (errno == EEXIST)
            return failure(QStringLiteral("“%1” appeared while exporting and was left as it is; pass --force to replace it.")
                               .arg(shown(m_path)));
        // With replace, a folder that appeared at the name makes the rename fail with EISDIR.
        if (errno == EISDIR)
            return failure(QStringLiteral("“%1” is a folder; name a file to export to.").arg(shown(m_path)));
        return systemFailure(QStringLiteral("Cannot write"), m_path, errno);
    }
    // The new name is only durable once the folder is.
    if (::fsync(m_folder) != 0 && errno != EINVAL)
        return systemFailure(QStringLiteral("Cannot write"), m_path, errno);
    removeStaging();
    return {};
}

// fdopendir takes over the descriptor it gets and closedir closes it, so a duplicate is listed
// while m_staging stays usable for unlinkat. Every entry except . and .. is unlinked, then the
// folder itself is removed; errors are not reported.
void ExportTarget::removeStaging()
{
    if (m_staging < 0)
        return;
    // Whatever is left inside is ours: the copy, or a piece of it after a failure.
    if (const int listing = ::dup(m_staging); listing >= 0) {
        if (DIR* entries = ::fdopendir(listing)) {
            while (const dirent* entry = ::readdir(entries)) {
                const std::string_view entryName(entry->d_name);
                if (entryName != "." && entryName != "..")
                    ::unlinkat(m_staging, entry->d_name, 0);
            }
            ::closedir(entries);
        } else {
            ::close(listing);
        }
    }
    ::close(m_staging);
    // Reset before the folder is removed, so any later call returns at once.
    m_staging = -1;
    ::unlinkat(m_folder, QFile::encodeName(m_stagingName).constData(), AT_REMOVEDIR);
    m_stagingName.clear();
}

} // namespace Quillbox::Cli
