#include "BackupFiles.h"
#include "StagedRestore.h"

#include "Quillbox/Core/common/FileUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <openssl/evp.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace Quillbox::BackupFiles {

namespace {

Error errnoError(int error, const QString& action, const QString& path)
{
    return Error::platform(FileUtil::describeErrno(error, action, path), error);
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

Status walk(int directoryFd, const QString& absolute, const QString& relative, const SkipRule& skip,
            std::vector<FileEntry>& out, int depth)
{
    if (depth > 256)
        return Error::platform(QStringLiteral("Folders nested too deeply below “%1”.").arg(QFileInfo(absolute).fileName()));
    const int fd = ::dup(directoryFd);
    if (fd < 0)
        return errnoError(errno, QStringLiteral("read folder"), absolute);
    std::unique_ptr<DIR, DirCloser> listing(::fdopendir(fd));
    if (!listing) {
        const int error = errno;
        ::close(fd);
        return errnoError(error, QStringLiteral("read folder"), absolute);
    }
    ::rewinddir(listing.get());
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing.get());
        if (entry == nullptr) {
            if (errno != 0)
                return errnoError(errno, QStringLiteral("read folder"), absolute);
            break;
        }
        const QByteArray rawName(entry->d_name);
        if (rawName == "." || rawName == "..")
            continue;
        const QString name = QFile::decodeName(rawName);
        const QString childRelative = relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
        const QString childAbsolute = absolute + QLatin1Char('/') + name;
        if (skip && skip(childRelative, name))
            continue;
        struct stat info {};
        if (::fstatat(directoryFd, rawName.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return errnoError(errno, QStringLiteral("read"), childAbsolute);
        if (S_ISREG(info.st_mode)) {
            out.push_back({ childRelative, static_cast<qint64>(info.st_size) });
        } else if (S_ISDIR(info.st_mode)) {
            const int child = ::openat(directoryFd, rawName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0)
                return errnoError(errno, QStringLiteral("read folder"), childAbsolute);
            Status status = walk(child, childAbsolute, childRelative, skip, out, depth + 1);
            ::close(child);
            if (!status)
                return status;
        }
    }
    return {};
}

const QStringList kDatabaseSideFiles = { QStringLiteral("metadata.db-journal"), QStringLiteral("metadata.db-wal"),
                                         QStringLiteral("metadata.db-shm") };

bool isUnder(const QString& relative, const QString& top)
{
    return relative == top || (relative.startsWith(top) && relative.size() > top.size() && relative.at(top.size()) == QLatin1Char('/'));
}

} // namespace

QString join(const QString& folder, const QString& name)
{
    return folder + QLatin1Char('/') + name;
}

bool exists(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

void removeTree(const QString& path)
{
    QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

bool isTransientFaceFile(const QString& name)
{
    return name.startsWith(QLatin1String(".faceauth-")) && name.endsWith(QLatin1String(".tmp"));
}

bool skipInVault(const QString& relative, const QString& name)
{
    if (isUnder(relative, QStringLiteral("tmp")) || isTransientFaceFile(name))
        return true;
    for (const QString& entry : StagedRestore::liveOnlyEntries())
        if (isUnder(relative, entry))
            return true;
    return kDatabaseSideFiles.contains(relative);
}

Result<std::vector<FileEntry>> listFiles(const QString& root, const SkipRule& skip)
{
    const QByteArray native = QFile::encodeName(root);
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errnoError(errno, QStringLiteral("read folder"), root);
    std::vector<FileEntry> files;
    Status status = walk(fd, root, QString(), skip, files, 0);
    ::close(fd);
    if (!status)
        return status.error();
    std::sort(files.begin(), files.end(), [](const FileEntry& a, const FileEntry& b) { return a.relativePath < b.relativePath; });
    return files;
}

Result<qint64> treeSize(const QString& root)
{
    auto files = listFiles(root, {});
    if (!files)
        return files.error();
    qint64 total = 0;
    for (const FileEntry& file : *files)
        total += file.size;
    return total;
}

Result<QByteArray> sha256Of(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errnoError(errno, QStringLiteral("read"), path);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        ::close(fd);
        return Error::platform(QStringLiteral("SHA-256 is unavailable."));
    }
    static constexpr std::size_t kChunk = 1 << 20;
    const auto buffer = std::make_unique<unsigned char[]>(kChunk);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.get(), kChunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            ::close(fd);
            return errnoError(error, QStringLiteral("read"), path);
        }
        if (n == 0)
            break;
        EVP_DigestUpdate(context.get(), buffer.get(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), reinterpret_cast<unsigned char*>(digest.data()), &length);
    digest.truncate(static_cast<qsizetype>(length));
    return digest;
}

Status compareTrees(const QString& original, const QString& copy, const SkipRule& skip,
                    const QString& exceptFile)
{
    auto left = listFiles(original, skip);
    if (!left)
        return left.error();
    auto right = listFiles(copy, skip);
    if (!right)
        return right.error();
    if (left->size() != right->size())
        return Error::platform(QStringLiteral("The copied vault does not match the original size."));
    for (std::size_t i = 0; i < left->size(); ++i) {
        const auto& a = (*left)[i];
        const auto& b = (*right)[i];
        if (a.relativePath != b.relativePath)
            return Error::platform(QStringLiteral("The copied vault does not match the original size."));
        if (a.relativePath != exceptFile && a.size != b.size)
            return Error::platform(a.relativePath + QStringLiteral(" was not copied correctly."));
    }
    // Hashing is the slow part: every core takes the next file, and each side of a pair is
    // hashed by its own thread. The first mismatch stops everyone.
    std::atomic<std::size_t> next { 0 };
    std::atomic<bool> failed { false };
    std::mutex failureLock;
    QString failure;
    const auto work = [&] {
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= left->size() || failed.load())
                return;
            const QString& name = (*left)[i].relativePath;
            if (name == exceptFile)
                continue;
            // A large file's two sides in parallel; small ones are not worth a thread.
            const bool large = (*left)[i].size >= (qint64(1) << 20);
            std::future<Result<QByteArray>> digestB;
            if (large)
                digestB = std::async(std::launch::async, [&] { return sha256Of(copy + QLatin1Char('/') + name); });
            auto digestA = sha256Of(original + QLatin1Char('/') + name);
            auto b = large ? digestB.get() : sha256Of(copy + QLatin1Char('/') + name);
            if (!digestA || !b || *digestA != *b) {
                std::lock_guard guard(failureLock);
                if (!failed.exchange(true))
                    failure = name;
                return;
            }
        }
    };
    const unsigned workers = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    std::vector<std::thread> threads;
    for (unsigned w = 1; w < workers; ++w)
        threads.emplace_back(work);
    work();
    for (std::thread& thread : threads)
        thread.join();
    if (failed)
        return Error::platform(failure + QStringLiteral(" was not copied correctly."));
    return {};
}

Status copyWithTool(const QString& from, const QString& to)
{
    QProcess process;
    process.setProgram(QStringLiteral("cp"));
    process.setArguments({ QStringLiteral("-a"), QStringLiteral("--"), from, to });
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(-1))
        return Error::platform(process.errorString());
    process.waitForFinished(-1);
    const int status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (status != 0 || !(QFileInfo::exists(to) || QFileInfo(to).isSymLink()))
        return Error::platform(QStringLiteral("cp exited with status %1.").arg(status));
    return {};
}

namespace {

struct Connection {
    sqlite3* db = nullptr;
    ~Connection()
    {
        if (db != nullptr)
            sqlite3_close_v2(db);
    }
};

Error sqliteError(sqlite3* db, const QString& what)
{
    const QString detail = db != nullptr ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
    return Error::platform(what + QStringLiteral(": ") + detail);
}

Result<qint64> countRows(sqlite3* db)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM objects", -1, &statement, nullptr) != SQLITE_OK)
        return sqliteError(db, QStringLiteral("The database could not be read"));
    qint64 rows = -1;
    if (sqlite3_step(statement) == SQLITE_ROW)
        rows = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    if (rows < 0)
        return sqliteError(db, QStringLiteral("The database could not be read"));
    return rows;
}

Status exec(sqlite3* db, const char* sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        return sqliteError(db, QStringLiteral("The database could not be copied"));
    return {};
}

} // namespace

Result<DatabaseCopy> copyDatabase(const QString& source, const QString& destination)
{
    Connection from;
    const QByteArray nativeSource = QFile::encodeName(source);
    if (sqlite3_open_v2(nativeSource.constData(), &from.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK)
        return sqliteError(from.db, QStringLiteral("The database could not be opened"));
    sqlite3_busy_timeout(from.db, 5000);
    // One read transaction: the row count and the pages copied come from the same state.
    if (auto begun = exec(from.db, "BEGIN"); !begun)
        return begun.error();
    auto rows = countRows(from.db);
    if (!rows)
        return rows.error();

    const QByteArray nativeDestination = QFile::encodeName(destination);
    const int fd = ::open(nativeDestination.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errnoError(errno, QStringLiteral("write"), destination);
    ::close(fd);
    Connection to;
    if (sqlite3_open_v2(nativeDestination.constData(), &to.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr)
        != SQLITE_OK)
        return sqliteError(to.db, QStringLiteral("The database copy could not be created"));
    sqlite3_backup* backup = sqlite3_backup_init(to.db, "main", from.db, "main");
    if (backup == nullptr)
        return sqliteError(to.db, QStringLiteral("The database could not be copied"));
    const int stepped = sqlite3_backup_step(backup, -1);
    const int finished = sqlite3_backup_finish(backup);
    if (stepped != SQLITE_DONE || finished != SQLITE_OK)
        return sqliteError(to.db, QStringLiteral("The database could not be copied"));
    // A copy of a write-ahead-log database would keep that mode; a backup is one file.
    if (auto mode = exec(to.db, "PRAGMA journal_mode=DELETE"); !mode)
        return mode.error();
    (void)exec(from.db, "ROLLBACK");
    return DatabaseCopy { *rows };
}

Status checkDatabase(const QString& path, std::optional<qint64> expectedRows)
{
    Connection db;
    const QByteArray native = QFile::encodeName(path);
    if (sqlite3_open_v2(native.constData(), &db.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK)
        return sqliteError(db.db, QStringLiteral("metadata.db could not be opened"));
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db.db, "PRAGMA integrity_check", -1, &statement, nullptr) != SQLITE_OK)
        return sqliteError(db.db, QStringLiteral("metadata.db could not be checked"));
    QStringList answers;
    while (sqlite3_step(statement) == SQLITE_ROW)
        answers << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    if (answers != QStringList { QStringLiteral("ok") })
        return Error::platform(QStringLiteral("metadata.db failed its integrity check."));
    auto rows = countRows(db.db);
    if (!rows)
        return rows.error();
    if (expectedRows && *rows != *expectedRows)
        return Error::platform(QStringLiteral("metadata.db does not hold every item."));
    return {};
}

Status flushFileSystem(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errnoError(errno, QStringLiteral("open"), path);
    const int rc = ::syncfs(fd);
    const int error = errno;
    ::close(fd);
    if (rc != 0)
        return errnoError(error, QStringLiteral("flush"), path);
    return {};
}

std::optional<qint64> availableSpace(const QString& path)
{
    struct statvfs info {};
    const QByteArray native = QFile::encodeName(path);
    if (::statvfs(native.constData(), &info) != 0)
        return std::nullopt;
    return static_cast<qint64>(info.f_bavail) * static_cast<qint64>(info.f_frsize);
}

} // namespace Quillbox::BackupFiles
