#include "ItemImport.h"

#include "../common/Clock.h"
#include "../common/FileUtil.h"
#include "../common/SecureBytes.h"
#include "../crypto/CryptoEngine.h"
#include "../vault/VaultManager.h"
#include "DatabaseManager.h"
#include "FileStreams.h"
#include "ItemNames.h"
#include "ItemOperations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quillbox {

ItemImport::ItemImport(VaultManager& vault, DatabaseManager& database, ItemNames& names, ItemOperations& operations,
                       const CryptoEngine& crypto, const Clock& clock, ImportHooks hooks)
    : m_vault(vault)
    , m_db(database)
    , m_names(names)
    , m_operations(operations)
    , m_crypto(crypto)
    , m_clock(clock)
    , m_hooks(std::move(hooks))
{
}

// A file read and sealed into `objects`, whose payload is not flushed yet and whose row
// and removal are still ahead.
struct ItemImport::SealedImport {
    QString path;
    QString name;
    InputFile source;
    VaultObject record;
    QString payloadPath;
};

// The original of an imported file on its way out: the folder it was checked in, held
// open, and the file that was sealed.
struct ItemImport::OriginalRemoval {
    OriginalRemoval(QString originalPath, InputFile sealedFile)
        : path(std::move(originalPath))
        , sealed(std::move(sealedFile))
    {
        const QFileInfo where(path);
        name = where.fileName();
        folderPath = QFile::encodeName(where.absolutePath());
        leaf = QFile::encodeName(name);
    }
    ~OriginalRemoval()
    {
        if (folder >= 0)
            ::close(folder);
    }
    OriginalRemoval(const OriginalRemoval&) = delete;
    OriginalRemoval& operator=(const OriginalRemoval&) = delete;

    [[nodiscard]] Error failure(int error) const
    {
        return Error::platform(FileUtil::describeErrno(error, QStringLiteral("remove"), path), error);
    }

    // Whether the name in the folder still leads to the sealed file itself (not through a
    // link); if not, the error says why, and what is there is left alone.
    [[nodiscard]] Status stillTheOriginal(struct stat& found) const
    {
        const bool named = ::fstatat(folder, leaf.constData(), &found, AT_SYMLINK_NOFOLLOW) == 0;
        const int error = errno;
        if (named && S_ISLNK(found.st_mode))
            return Error::platform(QStringLiteral("“%1” is a symbolic link, so it was left in place").arg(name));
        if (named && S_ISREG(found.st_mode) && sealed.isFile(found.st_dev, found.st_ino))
            return {};
        struct stat held {};
        struct stat current {};
        const bool folderStayed = ::fstat(folder, &held) == 0 && ::stat(folderPath.constData(), &current) == 0
            && held.st_dev == current.st_dev && held.st_ino == current.st_ino;
        if (!folderStayed)
            return Error::platform(QStringLiteral("the folder of “%1” was moved or replaced while it was being imported").arg(name));
        if (!named)
            return failure(error);
        return Error::platform(QStringLiteral("another file took the place of “%1” while it was being imported").arg(name));
    }

    QString path;
    QString name;
    QByteArray folderPath;
    QByteArray leaf;
    InputFile sealed;
    int folder = -1;
    bool overwritten = false; // bytes were written that must reach the disk before the removal
    std::optional<QString> note;
};

namespace {

// Flushes everything written on the file system that holds `fd`: one flush for a whole
// batch of files instead of one per file and folder. Errors of write-back since `fd` was
// opened are reported.
Status flushFileSystem(int fd, const QString& path)
{
    if (::syncfs(fd) != 0)
        return Error::platform(FileUtil::describeErrno(errno, QStringLiteral("write"), path), errno);
    return {};
}

// Runs `work` for 0 … count-1 on up to 16 threads (this one among them). Removing a file
// can keep the caller waiting for milliseconds while the file system frees its blocks;
// the removals of a batch then wait together instead of one after another.
void forEachInParallel(std::size_t count, const std::function<void(std::size_t)>& work)
{
    constexpr std::size_t kMostThreads = 16;
    std::atomic<std::size_t> next { 0 };
    const auto drain = [&] {
        for (std::size_t i = next++; i < count; i = next++)
            work(i);
    };
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < std::min(count, kMostThreads); ++t) {
        try {
            helpers.emplace_back(drain);
        } catch (const std::system_error&) {
            break; // no more threads to be had: fewer do the same work
        }
    }
    drain();
    for (std::thread& helper : helpers)
        helper.join();
}

// How many files one batch may hold at most: each keeps two descriptors open (the file
// and its folder) until its original is gone, within the process's limit.
std::size_t batchFileLimit()
{
    constexpr std::size_t kMost = 512;
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return kMost;
    const auto spare = limit.rlim_cur > 128 ? static_cast<std::size_t>(limit.rlim_cur - 128) / 4 : 0;
    return std::clamp<std::size_t>(spare, 1, kMost);
}

} // namespace

Result<ImportResult> ItemImport::importFile(const QString& path, const std::optional<QUuid>& parentID,
                                            const std::function<void(double)>& progress)
{
    const quint64 epoch = m_vault.keyEpoch();
    const quint64 generation = m_names.cacheGeneration();
    auto sealed = sealImport(path, parentID, epoch, progress, true);
    if (!sealed)
        return sealed.error();
    std::vector<SealedImport> batch;
    batch.push_back(std::move(*sealed));
    return std::move(commitBatch(batch, parentID, epoch, generation).front());
}

Result<ItemImport::SealedImport> ItemImport::sealImport(const QString& path, const std::optional<QUuid>& parentID,
                                                        quint64 epoch, const std::function<void(double)>& progress,
                                                        bool checkPlaces)
{
    const auto key = m_vault.getMasterKey();
    if (!key || m_vault.keyEpoch() != epoch)
        return VaultError::locked;
    const QString name = QFileInfo(path).fileName();
    // Cheap early answer; the binding check runs again inside the insert's transaction.
    if (checkPlaces) {
        if (auto destination = m_operations.checkDestination(parentID); !destination)
            return destination.error();
    }

    auto source = InputFile::open(path);
    if (!source)
        return importFailedError(name);
    if (name.isEmpty())
        return FileManagerError::invalidName;
    auto sealedName = m_names.sealName(name, *key);
    if (!sealedName)
        return sealedName.error();
    const auto objects = objectsFolder(m_vault);
    if (!objects)
        return VaultError::directoryNotFound;
    if (checkPlaces) {
        if (auto made = FileUtil::makePrivatePath(*objects); !made)
            return made.error();
    }

    SealedImport sealed { path, name, {}, {}, {} };
    sealed.record.parentID = parentID;
    sealed.record.name = std::move(*sealedName);
    sealed.record.type = VaultObjectType::file;
    sealed.payloadPath = QDir(*objects).filePath(sealed.record.objectID);

    // The payload gets its final name now, but is only flushed with the rest of its batch:
    // until its row exists it is a payload no row names, and the original is not touched
    // before both are on stable storage.
    auto writer = AtomicFileWriter::create(sealed.payloadPath, 0600);
    if (!writer)
        return writer.error();
    const qint64 expected = std::max<qint64>(source->size(), 1);
    // A lock stops the file at the next piece: its payload is dropped with the writer and
    // its original is never touched.
    auto written = sealFile(
        *source,
        [&](const char* data, qsizetype size) -> Status {
            if (m_vault.keyEpoch() != epoch)
                return FileManagerError::stoppedByLock;
            return writer->write(data, size);
        },
        *key, importFailedError(name),
        [&](qint64 done) {
            if (progress)
                progress(std::min(1.0, static_cast<double>(done) / static_cast<double>(expected)));
        });
    if (!written)
        return written.error();
    // Vault files are the owner's alone.
    if (auto committed = writer->commit(0600, AtomicFileWriter::Flush::byCaller); !committed)
        return committed.error();
    sealed.record.size = *written;
    sealed.source = std::move(*source);
    return sealed;
}

std::vector<Result<ImportResult>> ItemImport::commitBatch(std::vector<SealedImport>& batch, const std::optional<QUuid>& parentID,
                                                          quint64 epoch, quint64 generation)
{
    std::vector<Result<ImportResult>> outcomes;
    const auto failAll = [&](const Error& error) {
        for (const SealedImport& file : batch)
            QFile::remove(file.payloadPath);
        outcomes.assign(batch.size(), Result<ImportResult>(error));
        return outcomes;
    };
    const auto directory = m_vault.getVaultDirectory();
    if (!directory)
        return failAll(VaultError::directoryNotFound);

    // The payloads reach stable storage (data and folder entries, one flush for all)
    // before any row is written, and the rows (one transaction) before any original is
    // touched: a crash at any point leaves each original or a complete vault item.
    {
        const QString objects = QDir(*directory).filePath(QStringLiteral("objects"));
        const int folder = ::open(QFile::encodeName(objects).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0)
            return failAll(Error::platform(FileUtil::describeErrno(errno, QStringLiteral("write"), objects), errno));
        Status flushed = flushFileSystem(folder, objects);
        ::close(folder);
        if (!flushed)
            return failAll(flushed.error());
    }
    const QDateTime now = m_clock.now();
    // The parent is checked inside the rows' own write transaction, which other processes
    // cannot interleave with: a folder trashed or deleted a moment earlier, here or by
    // another program on the same vault, is seen, and no row is ever stranded.
    Status inserted = m_db.transaction([&]() -> Status {
        if (m_vault.keyEpoch() != epoch)
            return FileManagerError::stoppedByLock;
        if (auto destination = m_operations.checkDestination(parentID); !destination)
            return destination;
        for (SealedImport& file : batch) {
            file.record.createdAt = now;
            file.record.modifiedAt = now;
            if (auto row = m_db.insertObject(file.record); !row)
                return row;
        }
        return {};
    });
    if (!inserted)
        return failAll(inserted.error());
    for (const SealedImport& file : batch)
        m_names.cacheName(file.record.id, file.name, generation);

    // SQLite's commit removes its journal; the folder entry must be flushed too, or a power
    // cut could bring the journal back and roll the rows away after the originals are gone.
    const Status committed = FileUtil::syncDirectory(*directory);

    // The originals: each overwritten, all overwrites flushed together, then each removed.
    std::vector<std::unique_ptr<OriginalRemoval>> removals(batch.size());
    std::vector<Status> removed(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
        removed[i] = committed;
        // The original is only destroyed if it is still exactly what was sealed: a file
        // that was written to, or replaced at its path (an editor saving), while the import
        // read it would otherwise lose what the vault never saw.
        if (removed[i] && !batch[i].source.unchangedSinceOpen())
            removed[i] = Error::platform(QStringLiteral("“%1” changed while it was being imported").arg(batch[i].name));
        if (removed[i]) {
            removals[i] = std::make_unique<OriginalRemoval>(batch[i].path, std::move(batch[i].source));
            removed[i] = overwriteOriginal(*removals[i]);
        }
    }
    // Written-over bytes reach the disk before the names go, once per file system.
    std::vector<dev_t> flushedDevices;
    for (const auto& removal : removals) {
        struct stat folder {};
        if (!removal || !removal->overwritten || ::fstat(removal->folder, &folder) != 0)
            continue;
        if (std::find(flushedDevices.begin(), flushedDevices.end(), folder.st_dev) != flushedDevices.end())
            continue;
        flushedDevices.push_back(folder.st_dev);
        (void)::syncfs(removal->folder);
    }
    std::vector<std::optional<QString>> notes(batch.size());
    forEachInParallel(batch.size(), [&](std::size_t i) {
        if (removed[i]) {
            removed[i] = removeOverwrittenOriginal(*removals[i]);
            notes[i] = removals[i]->note;
        }
        removals[i].reset(); // the last descriptors of the removed file closed here too
    });
    for (std::size_t i = 0; i < batch.size(); ++i) {
        ImportResult result { batch[i].record, std::nullopt };
        if (removed[i] && notes[i])
            result.removalWarning = *notes[i];
        if (!removed[i])
            result.removalWarning
                = QStringLiteral("The encrypted copy is in the vault, but the original could not be removed (%1). Remove it manually.")
                      .arg(removed[i].error().message());
        outcomes.emplace_back(std::move(result));
    }
    return outcomes;
}

Status ItemImport::overwriteOriginal(OriginalRemoval& original)
{
    const QString& path = original.path;
    // Everything happens in this folder, by name relative to it: a folder on the way that
    // another account swaps for a link meanwhile cannot send the overwrite or the removal
    // anywhere else. Links above it are followed (they are the user's own set-up); what
    // makes it safe is that the file found here must be the very one that was sealed.
    original.folder = ::open(original.folderPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (original.folder < 0)
        return original.failure(errno);

    struct stat info {};
    if (auto same = original.stillTheOriginal(info); !same)
        return same;
    // Overwriting reaches the data under every name it has: another hard link (a backup
    // tree made with `cp -al`) or another account's file would be destroyed with it.
    // Only this name goes then.
    const auto shared = [&](const struct stat& s) { return s.st_nlink > 1 || s.st_uid != ::geteuid(); };
    const auto onlyUnlink = [&] {
        original.note = QStringLiteral("The original “%1” shares its data with other names (hard links) or belongs to another user, so only this name was removed and its contents were not overwritten.")
                            .arg(original.name);
    };
    if (shared(info)) {
        onlyUnlink();
    } else if (info.st_size > 0) {
        // Never through a link or a special file swapped in meanwhile.
        const int fd = ::openat(original.folder, original.leaf.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat opened {};
        if (fd >= 0 && (::fstat(fd, &opened) != 0 || !original.sealed.isFile(opened.st_dev, opened.st_ino))) {
            ::close(fd);
            return Error::platform(QStringLiteral("another file took the place of “%1” while it was being imported").arg(original.name));
        }
        if (fd >= 0 && shared(opened)) { // a link made since the check above
            ::close(fd);
            onlyUnlink();
        } else if (fd >= 0) {
            SecureBytes chunk(static_cast<std::size_t>(std::min<qint64>(info.st_size, FileManagerLimits::kOverwriteChunk)));
            FileSink sink;
            qint64 remaining = std::min<qint64>(info.st_size, FileManagerLimits::kOverwriteLimit);
            bool ok = true;
            bool first = true;
            while (ok && remaining > 0) {
                const qint64 size = std::min<qint64>(remaining, static_cast<qint64>(chunk.size()));
                ok = m_crypto.fillRandom(chunk.data(), static_cast<std::size_t>(size)).ok();
                if (ok && std::exchange(first, false) && m_hooks.beforeOverwritingOriginal)
                    m_hooks.beforeOverwritingOriginal(path);
                ok = ok && sink.write(fd, reinterpret_cast<const char*>(chunk.data()), size, path).ok();
                remaining -= size;
            }
            original.overwritten = ok; // flushed with the rest of the batch
            ::close(fd);
        }
    }
    return {};
}

Status ItemImport::removeOverwrittenOriginal(OriginalRemoval& original)
{
    // Asked again right before the removal: the name may have been given to another file
    // while the original was overwritten. Whatever happens to the name after this check
    // stays inside this one folder.
    struct stat info {};
    if (auto same = original.stillTheOriginal(info); !same)
        return same;
    if (::unlinkat(original.folder, original.leaf.constData(), 0) != 0)
        return original.failure(errno);
    return {};
}

ImportReport ItemImport::runBatch(const QStringList& paths, const std::optional<QUuid>& parentID,
                                  const std::function<void(double, bool)>& publish)
{
    ImportReport report;
    const quint64 epoch = m_vault.keyEpoch();
    const quint64 generation = m_names.cacheGeneration();
    const auto count = static_cast<double>(paths.size());
    const std::size_t fileLimit = batchFileLimit();
    // Small files are sealed one after another and then committed together, so the flushes
    // and the transaction are paid once per batch; a large file fills a batch on its own
    // (its own flush is a small part of its work), so a lock or a crash wastes little.
    constexpr qint64 kBatchBytes = qint64(8) << 20;
    std::vector<SealedImport> batch;
    qint64 batchBytes = 0;

    const auto record = [&](const std::vector<SealedImport>& files, const std::vector<Result<ImportResult>>& outcomes) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            const QString& name = files[i].name;
            if (outcomes[i]) {
                ++report.imported;
                if (outcomes[i]->removalWarning)
                    report.warnings.append(name + QStringLiteral(": ") + *outcomes[i]->removalWarning);
            } else {
                report.failures.append(name + QStringLiteral(": ") + outcomes[i].error().message());
                if (outcomes[i].error().is(FileManagerError::stoppedByLock))
                    report.stoppedByLock = true;
            }
        }
    };
    // A full batch of small files is committed on a helper thread while this one seals the
    // next (the commit mostly waits for the disk). Commits still run one at a time and in
    // order; any other batch is committed here, after the one under way has finished.
    struct Committing {
        std::vector<SealedImport> files;
        std::future<std::vector<Result<ImportResult>>> outcomes;
    };
    std::optional<Committing> committing;
    const auto collect = [&] {
        if (!committing)
            return;
        record(committing->files, committing->outcomes.get());
        committing.reset();
    };
    const auto commit = [&](bool inBackground) {
        collect();
        if (batch.empty())
            return;
        if (inBackground) {
            committing.emplace();
            committing->files = std::move(batch);
            try {
                committing->outcomes = std::async(std::launch::async, [this, files = &committing->files, &parentID, epoch, generation] {
                    return commitBatch(*files, parentID, epoch, generation);
                });
            } catch (const std::system_error&) { // no thread to be had: committed here
                batch = std::move(committing->files);
                committing.reset();
            }
        }
        if (!batch.empty())
            record(batch, commitBatch(batch, parentID, epoch, generation));
        batch.clear();
        batchBytes = 0;
    };

    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QString& path = paths.at(i);
        // A lock ends the batch: nothing more is read or sealed once the key is gone, and
        // what was sealed but has no row yet is dropped (its commit refuses).
        if (m_vault.keyEpoch() != epoch) {
            report.stoppedByLock = true;
            for (qsizetype rest = i; rest < paths.size(); ++rest)
                report.notAttempted.append(QFileInfo(paths.at(rest)).fileName());
            break;
        }
        // The destination and the vault's folders are checked once for each batch.
        auto sealed = sealImport(
            path, parentID, epoch, [&](double fraction) { publish((static_cast<double>(i) + fraction) / count, false); },
            batch.empty());
        if (sealed) {
            batchBytes += std::max<qint64>(sealed->record.size, 1);
            batch.push_back(std::move(*sealed));
        } else {
            report.failures.append(QFileInfo(path).fileName() + QStringLiteral(": ") + sealed.error().message());
            if (sealed.error().is(FileManagerError::stoppedByLock) || sealed.error().is(VaultError::locked))
                report.stoppedByLock = true;
        }
        if (batch.size() >= fileLimit)
            commit(true);
        else if (batchBytes >= kBatchBytes)
            commit(false);
        publish(static_cast<double>(i + 1) / count, true);
    }
    commit(false);
    return report;
}

ImportReport ItemImport::runTree(const QStringList& paths, const std::optional<QUuid>& parentID,
                                 const std::function<void(double, bool)>& publish)
{
    struct Group {
        std::optional<QUuid> parent;
        QStringList files;
    };
    struct Pending {
        QString path;
        std::optional<QUuid> parent;
        int depth = 0;
    };
    ImportReport report;
    const auto fail = [&report](const QString& name, const QString& message) {
        report.failures.append(name + QStringLiteral(": ") + message);
    };

    // The folders become vault folders first (parents before children); their files are
    // gathered per folder and imported afterwards, batch by batch.
    std::vector<Group> groups { Group { parentID, {} } };
    std::vector<Pending> pending;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (info.isDir() && !info.isSymLink())
            pending.push_back({ path, parentID, 0 });
        else
            groups.front().files.append(path);
    }
    std::reverse(pending.begin(), pending.end()); // taken from the back: in the given order
    QStringList sourceFolders;
    qsizetype entries = 0;
    while (!pending.empty()) {
        const Pending folder = std::move(pending.back());
        pending.pop_back();
        const QString name = QFileInfo(folder.path).fileName();
        if (folder.depth >= kTreeDepthLimit || entries >= kTreeEntryLimit) {
            fail(name, importFailedError(name).message());
            continue;
        }
        auto created = m_operations.createFolder(name, folder.parent);
        if (!created) {
            fail(name, created.error().message());
            if (created.error().is(VaultError::locked))
                report.stoppedByLock = true;
            continue;
        }
        sourceFolders.append(folder.path);
        Group group { created->id, {} };
        const QFileInfoList children =
            QDir(folder.path).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        std::vector<Pending> below;
        for (const QFileInfo& child : children) {
            if (++entries > kTreeEntryLimit) {
                fail(name, importFailedError(name).message());
                break;
            }
            if (child.isSymLink())
                fail(child.fileName(), importFailedError(child.fileName()).message());
            else if (child.isDir())
                below.push_back({ child.filePath(), created->id, folder.depth + 1 });
            else
                group.files.append(child.filePath());
        }
        pending.insert(pending.end(), below.rbegin(), below.rend());
        groups.push_back(std::move(group));
    }

    qsizetype total = 0;
    for (const Group& group : groups)
        total += group.files.size();
    qsizetype done = 0;
    for (const Group& group : groups) {
        if (group.files.isEmpty())
            continue;
        if (report.stoppedByLock) {
            for (const QString& path : group.files)
                report.notAttempted.append(QFileInfo(path).fileName());
            continue;
        }
        const double share = static_cast<double>(group.files.size()) / static_cast<double>(total);
        const double start = static_cast<double>(done) / static_cast<double>(total);
        ImportReport part = runBatch(group.files, group.parent,
                                     [&](double fraction, bool fileDone) { publish(start + fraction * share, fileDone); });
        done += group.files.size();
        report.imported += part.imported;
        report.failures += part.failures;
        report.warnings += part.warnings;
        report.notAttempted += part.notAttempted;
        report.stoppedByLock = report.stoppedByLock || part.stoppedByLock;
    }
    // Deepest first; rmdir takes only a folder that is empty now, so whatever was not
    // imported stays where it was.
    for (auto it = sourceFolders.crbegin(); it != sourceFolders.crend(); ++it)
        QDir().rmdir(*it);
    return report;
}

} // namespace Quillbox
