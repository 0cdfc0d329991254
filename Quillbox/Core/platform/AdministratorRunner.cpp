/*
 * Runs shell command text with administrator rights through the program given at construction, and
 * turns how it ended into an AdministratorOutcome. Separately, pathForAdministrator vets a path
 * before it goes into such a command. It resolves the path one component at a time with lstat and
 * follows symbolic links itself. It refuses the path when any folder on the way, or the final
 * entry's folder, could be changed by an account other than root and this user.
 */
#include "AdministratorRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <climits>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace Quillbox {

PkexecAdministratorRunner::PkexecAdministratorRunner(QString program)
    : m_program(std::move(program))
{
}

AdministratorOutcome PkexecAdministratorRunner::run(const QString& commandText, const QStringList& arguments)
{
    QProcess process;
    process.setProgram(m_program);
    // The text goes to /bin/sh -c with "sh" as $0, so `arguments` arrive as $1, $2, … and are
    // never parsed as shell text.
    QStringList all { QStringLiteral("/bin/sh"), QStringLiteral("-c"), commandText, QStringLiteral("sh") };
    all += arguments;
    process.setArguments(all);
    // Input and output go to the null device; only standard error is kept, as errorText.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start();
    AdministratorOutcome outcome;
    // Both waits have no timeout; a failure to launch becomes couldNotStart with Qt's error
    // string.
    if (!process.waitForStarted(-1)) {
        outcome.kind = AdministratorOutcome::Kind::couldNotStart;
        outcome.errorText = process.errorString();
        return outcome;
    }
    process.waitForFinished(-1);
    outcome.errorText = QString::fromUtf8(process.readAllStandardError()).trimmed();
    // A crashed or killed process has no meaningful exit code, so it is reported as failed with
    // exitStatus -1.
    if (process.exitStatus() != QProcess::NormalExit) {
        outcome.kind = AdministratorOutcome::Kind::failed;
        outcome.exitStatus = -1;
        return outcome;
    }
    outcome.exitStatus = process.exitCode();
    // Exit codes 126 and 127 are read as a dismissed and a refused authorization, so a shell
    // command that itself exits with 126 or 127 lands in those kinds as well.
    switch (outcome.exitStatus) {
    case 0:
        outcome.kind = AdministratorOutcome::Kind::succeeded;
        break;
    case 126:
        outcome.kind = AdministratorOutcome::Kind::cancelled;
        break;
    case 127:
        outcome.kind = AdministratorOutcome::Kind::notAuthorized;
        break;
    default:
        outcome.kind = AdministratorOutcome::Kind::failed;
        break;
    }
    return outcome;
}

namespace {

// Links followed at most on the way, as the kernel does.
constexpr int kLinkLimit = 40;

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// Avoids a doubled slash at the root: ("/", "etc") gives "/etc", and ("/etc", "ssl") gives
// "/etc/ssl".
QString joined(const QString& folder, const QString& name)
{
    return folder == QLatin1String("/") ? folder + name : folder + QLatin1Char('/') + name;
}

// A group that grants nobody but this user anything: this user's own group (as with
// per-user groups) with no other members listed.
bool groupHoldsOnlyUs(gid_t group)
{
    // Only the effective group can qualify.
    if (group != ::getegid())
        return false;
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group* found = nullptr;
    int error = 0;
    // getgrgid_r reports ERANGE when the buffer is too small; the buffer doubles from 16 KiB up to
    // 1 MiB, and any remaining failure counts as not ours alone.
    while ((error = ::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found)) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (error != 0 || found == nullptr)
        return false;
    std::vector<char> userBuffer(16384);
    struct passwd user {};
    struct passwd* us = nullptr;
    if (::getpwuid_r(::geteuid(), &user, userBuffer.data(), userBuffer.size(), &us) != 0 || us == nullptr)
        return false;
    // Every listed member must be this user's name, so an empty member list passes.
    for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member) {
        if (std::strcmp(*member, us->pw_name) != 0)
            return false;
    }
    return true;
}

// With an access list, the group bits only say what the list's entries may do at most.
bool hasAccessList(const QString& folder)
{
    // lgetxattr returns -1 when the attribute is absent or unsupported, which counts as no list.
    return ::lgetxattr(native(folder).constData(), "system.posix_acl_access", nullptr, 0) > 0;
}

// Whether only root and this user decide what an entry of `folder` is.
bool entryIsTrusted(const QString& folder, const struct stat& folderInfo, const struct stat& entryInfo)
{
    const uid_t us = ::geteuid();
    if (folderInfo.st_uid != 0 && folderInfo.st_uid != us)
        return false; // its owner can always give itself the right to write
    // Group write is ignored only when the group is this user's alone and no access list widens
    // it; for example, mode 0775 with our private group and no list is trusted.
    const bool groupWrites = (folderInfo.st_mode & S_IWGRP) != 0 && (!groupHoldsOnlyUs(folderInfo.st_gid) || hasAccessList(folder));
    const bool othersWrite = (folderInfo.st_mode & S_IWOTH) != 0;
    if (!groupWrites && !othersWrite)
        return true;
    // When others can write, the sticky bit alone stops them replacing entries they do not own, so
    // the entry must be root's or ours, as in a mode 1777 folder.
    return (folderInfo.st_mode & S_ISVTX) != 0 && (entryInfo.st_uid == 0 || entryInfo.st_uid == us);
}

Error untrusted(const QString& folder)
{
    return Error::platform(QStringLiteral("Another account can change the folder “%1”, so nothing there is done with administrator rights.").arg(folder));
}

Error uncheckable(int error, const QString& path)
{
    return Error::platform(QStringLiteral("“%1” could not be checked before asking for administrator rights: %2").arg(path, qt_error_string(error)));
}

} // namespace

Result<QString> pathForAdministrator(const QString& path)
{
    // Refuses relative paths, the root, and any path that cleanPath would change: "." or ".."
    // parts, doubled slashes or a trailing slash.
    if (!path.startsWith(QLatin1Char('/')) || QDir::cleanPath(path) != path || path == QLatin1String("/"))
        return Error::platform(QStringLiteral("“%1” is not a clean absolute path.").arg(path));
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString last = path.mid(slash + 1);
    // The last component is judged by its folder but never followed, so if it is a link, the link
    // itself is what gets returned.
    QStringList pending = path.left(slash).split(QLatin1Char('/'), Qt::SkipEmptyParts);

    QString current = QStringLiteral("/");
    struct stat currentInfo {};
    if (::lstat("/", &currentInfo) != 0)
        return uncheckable(errno, current);
    // One count covers every link followed across the whole walk.
    int links = 0;
    while (!pending.isEmpty()) {
        const QString name = pending.takeFirst();
        // "." and ".." can still appear here once a link's target has been spliced into `pending`.
        if (name == QLatin1String("."))
            continue;
        if (name == QLatin1String("..")) {
            // `current` never holds a link, so its parent is the real one.
            current = QFileInfo(current).path();
            // Re-reading the parent makes the next entry get judged against the folder it really
            // sits in.
            if (::lstat(native(current).constData(), &currentInfo) != 0)
                return uncheckable(errno, current);
            continue;
        }
        const QString next = joined(current, name);
        struct stat info {};
        if (::lstat(native(next).constData(), &info) != 0)
            return uncheckable(errno, next);
        // The entry is judged before it is followed, so a link placed by another account is
        // refused before its target is read.
        if (!entryIsTrusted(current, currentInfo, info))
            return untrusted(current);
        if (S_ISLNK(info.st_mode)) {
            if (++links > kLinkLimit)
                return uncheckable(ELOOP, path);
            // readlink adds no terminator, and a result that fills the whole buffer may be cut, so
            // it is refused as too long.
            QByteArray target(PATH_MAX, '\0');
            const ssize_t length = ::readlink(native(next).constData(), target.data(), size_t(target.size()));
            if (length <= 0 || length >= target.size())
                return uncheckable(length < 0 ? errno : ENAMETOOLONG, next);
            target.truncate(length);
            const QString text = QFile::decodeName(target);
            // The target's parts go ahead of what is left. For /a/lnk/x with lnk pointing to ../c,
            // pending becomes "..", "c" from /a, which leads to "/" and then /c, giving /c/x.
            pending = text.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
            if (text.startsWith(QLatin1Char('/'))) {
                current = QStringLiteral("/");
                if (::lstat("/", &currentInfo) != 0)
                    return uncheckable(errno, current);
            }
            continue;
        }
        // Anything other than a link or a folder partway along the path ends the walk with
        // ENOTDIR.
        if (!S_ISDIR(info.st_mode))
            return uncheckable(ENOTDIR, next);
        current = next;
        currentInfo = info;
    }
    // The final entry must exist, and its folder's trust is checked against it, so the result has
    // no links before its last component.
    const QString resolved = joined(current, last);
    struct stat info {};
    if (::lstat(native(resolved).constData(), &info) != 0)
        return uncheckable(errno, resolved);
    if (!entryIsTrusted(current, currentInfo, info))
        return untrusted(current);
    return resolved;
}

} // namespace Quillbox
