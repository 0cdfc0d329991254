#include "StagedRestore.h"

#include "BackupFiles.h"

#include "Quillbox/Core/common/FileUtil.h"
#include "Quillbox/Core/common/FolderLock.h"
#include "Quillbox/Core/platform/RuntimeLock.h"
#include "Quillbox/Core/vault/PasswordLockout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace Quillbox {

namespace {

using BackupFiles::exists;
using BackupFiles::join;
using BackupFiles::removeTree;

// Staging names a record may point at: deletion-backup restores and manual restores.
const QStringList kStagingInfixes = { QStringLiteral(".restore-"), QStringLiteral("-restore-") };

Status renamePath(const QString& from, const QString& to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return Error::platform(FileUtil::describeErrno(errno, QStringLiteral("move"), from), errno);
    return {};
}

// The restore's own record beside the live vault, so that a crash half-way is finished or
// undone at the next start.
struct RestoreJournal {
    QString staging;
    QString preRestore;
    bool swapping = false;

    [[nodiscard]] Status write(const QString& live) const
    {
        const QJsonObject o { { QStringLiteral("staging"), QFileInfo(staging).fileName() },
                              { QStringLiteral("preRestore"), QFileInfo(preRestore).fileName() },
                              { QStringLiteral("phase"), swapping ? QStringLiteral("swapping") : QStringLiteral("copying") } };
        return FileUtil::writeAtomically(StagedRestore::journalPath(live), QJsonDocument(o).toJson(QJsonDocument::Compact), 0600);
    }
    static std::optional<RestoreJournal> read(const QString& live)
    {
        auto data = FileUtil::readAll(StagedRestore::journalPath(live), 4096);
        if (!data)
            return std::nullopt;
        const QJsonObject o = QJsonDocument::fromJson(*data).object();
        const QString parent = QFileInfo(live).absolutePath();
        const QString staging = o.value(QStringLiteral("staging")).toString();
        const QString preRestore = o.value(QStringLiteral("preRestore")).toString();
        // Names only, and only ours: a damaged record must not send us elsewhere.
        const QString liveName = QFileInfo(live).fileName();
        bool stagingOurs = false;
        for (const QString& infix : kStagingInfixes)
            stagingOurs = stagingOurs || staging.startsWith(QStringLiteral(".") + liveName + infix);
        if (!stagingOurs || staging.contains(QLatin1Char('/')) || !preRestore.startsWith(liveName + QStringLiteral(".pre-restore-"))
            || preRestore.contains(QLatin1Char('/')))
            return RestoreJournal {};
        return RestoreJournal { join(parent, staging), join(parent, preRestore),
                                o.value(QStringLiteral("phase")).toString() == QLatin1String("swapping") };
    }
};

// Held by the process running a restore of the vault at `live`; one per vault location, so
// restores of other vaults (tests side by side) never count as this one's.
QString restoreLockName(const QString& live)
{
    const QFileInfo where(live);
    struct stat parent {};
    if (::stat(QFile::encodeName(where.absolutePath()).constData(), &parent) != 0)
        return QStringLiteral("vault-restore");
    return QStringLiteral("vault-restore-%1-%2-%3")
        .arg(static_cast<qulonglong>(parent.st_dev))
        .arg(static_cast<qulonglong>(parent.st_ino))
        .arg(where.fileName());
}

bool holdsVault(const QString& folder)
{
    return QFileInfo(join(folder, QStringLiteral("vault.json"))).isFile();
}

// Removes `folder` when it is absent or an empty vault folder (nothing but the
// index-exclusion markers); true when nothing is left at that path.
bool clearPlaceholder(const QString& folder)
{
    if (!exists(folder))
        return true;
    const QStringList markers = { QStringLiteral(".metadata_never_index"), QStringLiteral(".trackerignore") };
    const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names)
        if (!markers.contains(name))
            return false;
    for (const QString& name : names)
        QFile::remove(join(folder, name));
    return ::rmdir(QFile::encodeName(folder).constData()) == 0;
}

// Puts entries the restore had moved into the staged vault back into the live one.
void returnLiveEntries(const QString& staging, const QString& live)
{
    for (const QString& entry : StagedRestore::liveOnlyEntries()) {
        const QString from = join(staging, entry);
        const QString to = join(live, entry);
        if (exists(from) && exists(live) && !exists(to))
            (void)renamePath(from, to);
    }
}

} // namespace

const QStringList& StagedRestore::liveOnlyEntries()
{
    static const QStringList entries = { QStringLiteral("HiddenApps"), QStringLiteral("DeletionGuardian"),
                                         QStringLiteral("deletion-guardian.json"), QStringLiteral(".deletion-challenge.json"),
                                         PasswordLockout::fileName };
    return entries;
}

QString StagedRestore::journalPath(const QString& live)
{
    const QFileInfo info(live);
    return join(info.absolutePath(), QStringLiteral(".") + info.fileName() + QStringLiteral(".restore.json"));
}

Result<std::optional<QString>> StagedRestore::run(const Plan& plan)
{
    // Held while this process works, so another process's recover() leaves the work alone;
    // the kernel drops it when the process ends, however it ends. Best effort: without a
    // runtime folder the restore still runs.
    const QString live = QFileInfo(plan.live).absoluteFilePath();
    RuntimeLock underWay(restoreLockName(live));
    (void)underWay.tryAcquire();
    const QString parent = QFileInfo(live).absolutePath();
    const QString liveName = QFileInfo(live).fileName();
    using Fault = StepFaults::Fault;
    const auto fault = [&](RestoreStep step) { return plan.faults ? plan.faults->before(step) : Fault::none; };

    QString preRestore = join(parent, liveName + QStringLiteral(".pre-restore-") + plan.preRestoreStamp);
    for (int suffix = 2; exists(preRestore); ++suffix)
        preRestore = join(parent, liveName + QStringLiteral(".pre-restore-") + plan.preRestoreStamp + QStringLiteral("-%1").arg(suffix));
    RestoreJournal journal;
    journal.staging = join(parent, QStringLiteral(".") + liveName + plan.stagingInfix
                                       + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    journal.preRestore = preRestore;

    if (plan.takeDown)
        plan.takeDown();
    // Held from here until the swap is done, so that no other process opens the vault
    // meanwhile; released before this process opens the vault again.
    FolderLock liveInUse;
    const auto bringUp = [&] {
        liveInUse.release();
        if (plan.bringUp)
            plan.bringUp();
    };
    // A process with the vault open would go on working in the folder moved aside, and
    // the user would not find what it did there.
    if (exists(live) && liveInUse.tryLock(live, FolderLock::Mode::exclusive) == FolderLock::Outcome::busy) {
        bringUp();
        return Error::platform(vaultInUse);
    }

    bool movedAside = false;
    bool swapped = false;
    // Undoes what was done so far; the live vault ends where it was.
    auto rollBack = [&](const Error& error) -> Error {
        if (swapped && exists(live))
            (void)renamePath(live, journal.staging);
        if (movedAside && !exists(live))
            (void)renamePath(preRestore, live);
        returnLiveEntries(journal.staging, live);
        (void)removeTree(journal.staging);
        QFile::remove(journalPath(live));
        (void)FileUtil::syncDirectory(parent);
        bringUp();
        return error;
    };
    // A crash stops here, with nothing undone; the next start sorts it out.
    const auto crashed = [] { return Error::platform(QStringLiteral("Interrupted.")); };
#define QUILLBOX_RESTORE_STEP(step, what)                                                                       \
    switch (fault(step)) {                                                                                       \
    case Fault::crash: return crashed();                                                                         \
    case Fault::fail: return rollBack(Error::platform(QStringLiteral("Injected failure while " what ".")));     \
    case Fault::none: break;                                                                                     \
    }

    // The copy goes beside the live vault: room for all that will be written first.
    qint64 size = 0;
    QSet<QString> wanted;
    for (const BackupFiles::FileEntry& file : plan.files) {
        size += file.size;
        wanted.insert(file.relativePath);
        // The folders on the way to a file come along.
        for (qsizetype slash = file.relativePath.indexOf(QLatin1Char('/')); slash > 0;
             slash = file.relativePath.indexOf(QLatin1Char('/'), slash + 1))
            wanted.insert(file.relativePath.left(slash));
    }
    if (plan.availableSpace) {
        if (const auto available = plan.availableSpace(parent); available && *available < size + kSpaceMargin)
            return rollBack(Error::platform(QStringLiteral("There is not enough free space next to the vault to restore this backup.")));
    }
    if (auto written = journal.write(live); !written)
        return rollBack(written.error());

    QUILLBOX_RESTORE_STEP(RestoreStep::copy, "copying")
    // Only the vault's own files come in: never decrypted temporary copies, a backup's
    // copies of the live installation's own entries, or anything else planted beside them.
    const BackupFiles::SkipRule leaveOut = [&wanted](const QString& relative, const QString&) {
        return !wanted.contains(relative);
    };
    // Copied by the kernel and then compared with the backup byte for byte: the staged copy
    // is proved against the files it came from before anything of the live vault moves.
    // Nothing in a backup is followed through a link.
    auto copied = BackupFiles::copyTree(plan.source, journal.staging, leaveOut, plan.progress, BackupFiles::CopyProof::bytes,
                                        BackupFiles::Links::refuse);
    if (!copied)
        return rollBack(copied.error());

    QUILLBOX_RESTORE_STEP(RestoreStep::verify, "verifying")
    // The staged copy must hold exactly what was copied: nothing is left out of its listing.
    if (auto same = BackupFiles::compareCopy(plan.source, journal.staging, *copied, {}, plan.progress); !same)
        return rollBack(same.error());
    if (plan.checkStaged)
        if (auto checked = plan.checkStaged(journal.staging); !checked)
            return rollBack(checked.error());
    if (auto flushed = BackupFiles::flushFileSystem(journal.staging); !flushed)
        return rollBack(flushed.error());
    journal.swapping = true;
    if (auto written = journal.write(live); !written)
        return rollBack(written.error());

    QUILLBOX_RESTORE_STEP(RestoreStep::keepLiveEntries, "keeping hidden apps")
    for (const QString& entry : liveOnlyEntries()) {
        const QString from = join(live, entry);
        if (exists(from))
            if (auto moved = renamePath(from, join(journal.staging, entry)); !moved)
                return rollBack(moved.error());
    }
    if (auto flushed = FileUtil::syncDirectory(journal.staging); !flushed)
        return rollBack(flushed.error());

    QUILLBOX_RESTORE_STEP(RestoreStep::moveLiveAside, "moving the vault aside")
    if (exists(live)) {
        (void)removeTree(join(live, QStringLiteral("tmp")));
        if (auto moved = renamePath(live, preRestore); !moved)
            return rollBack(moved.error());
        movedAside = true;
        if (auto flushed = FileUtil::syncDirectory(parent); !flushed)
            return rollBack(flushed.error());
    }

    QUILLBOX_RESTORE_STEP(RestoreStep::moveStagedIn, "moving the backup in")
    if (auto moved = renamePath(journal.staging, live); !moved)
        return rollBack(moved.error());
    swapped = true;

    QUILLBOX_RESTORE_STEP(RestoreStep::finish, "finishing")
#undef QUILLBOX_RESTORE_STEP
    if (auto flushed = FileUtil::syncDirectory(parent); !flushed)
        return rollBack(flushed.error());
    QFile::remove(journalPath(live));
    (void)FileUtil::syncDirectory(parent);
    bringUp();
    return movedAside ? std::optional<QString>(preRestore) : std::nullopt;
}

bool StagedRestore::recover(const QString& liveFolder)
{
    const QString live = QFileInfo(liveFolder).absoluteFilePath();
    const QString record = journalPath(live);
    if (!exists(record))
        return false;
    // A restore that another process is running right now is not interrupted.
    if (RuntimeLock::isHeld(restoreLockName(live)))
        return false;
    const auto journal = RestoreJournal::read(live);
    if (journal && !journal->staging.isEmpty()) {
        const bool staged = exists(journal->staging);
        // Whoever looked at the vault folder first at this start may have made an empty
        // one; it does not count as a vault and makes way for the real one.
        const bool liveHere = holdsVault(live) || !clearPlaceholder(live);
        if (!journal->swapping) {
            // Still copying: nothing of the live vault had moved.
            (void)removeTree(journal->staging);
        } else if (staged && liveHere) {
            // The swap had not happened: give the live vault its own entries back.
            returnLiveEntries(journal->staging, live);
            (void)removeTree(journal->staging);
        } else if (staged) {
            // The live vault was moved aside and the checked copy was about to move in.
            (void)renamePath(journal->staging, live);
        } else if (!liveHere && exists(journal->preRestore)) {
            (void)renamePath(journal->preRestore, live);
        }
    }
    QFile::remove(record);
    (void)FileUtil::syncDirectory(QFileInfo(live).absolutePath());
    return true;
}

} // namespace Quillbox
