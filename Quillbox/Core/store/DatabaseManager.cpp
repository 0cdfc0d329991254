/*
 * Keeps one SQLite connection to metadata.db in the directory the DirectoryProvider returns, and
 * maps rows of its objects table to VaultObject through the DatabaseRows helpers. initialize()
 * takes a shared FolderLock on the folder, opens the file without following links, and hardens the
 * connection. It then checks that the file holds nothing beyond what kSchema creates before
 * applying kSchema. Public methods take m_lock and open the database on demand through
 * ensureOpen(); prepare() and execute() expect that lock already held. transaction() sets
 * m_inTransaction so that deleteObjects() inside its work joins the outer transaction instead of
 * beginning its own. readOtherDatabase() opens some other file read-only, with the same schema
 * check and a work budget, before handing the connection to the caller's work.
 */
#include "DatabaseManager.h"
#include "DatabaseRows.h"

#include "../common/FileUtil.h"
#include "../vault/VaultManager.h"
#include "../vault/VaultManifest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QTimeZone>

#include <QSet>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <memory>
#include <unistd.h>

namespace Quillbox {

using namespace DatabaseRows;

QString ErrorTraits<DatabaseError>::describe(DatabaseError e)
{
    // Every enumerator has its text; a value outside the enum falls through to an empty string.
    switch (e) {
    case DatabaseError::notInitialized:
        return QStringLiteral("Database not initialized");
    case DatabaseError::openFailed:
        return QStringLiteral("Failed to open database");
    case DatabaseError::prepareFailed:
        return QStringLiteral("Failed to prepare statement");
    case DatabaseError::executeFailed:
        return QStringLiteral("Failed to execute statement");
    case DatabaseError::queryFailed:
        return QStringLiteral("Failed to query database");
    }
    return {};
}

namespace {

// Run in order by every initialize(); IF NOT EXISTS makes each statement a no-op on a file that
// already has it. The same list builds expectedSchema(), so changing any statement's text changes
// what counts as ours, and existing files with the old text would then be refused. Adding a new
// statement is different: files made before it still pass, since they only lack an entry.
constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS objects (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    parent_id TEXT,\n"
    "    name BLOB NOT NULL,\n"
    "    type TEXT NOT NULL,\n"
    "    object_id TEXT UNIQUE NOT NULL,\n"
    "    size INTEGER DEFAULT 0,\n"
    "    created_at REAL NOT NULL,\n"
    "    modified_at REAL NOT NULL,\n"
    "    tags TEXT,\n"
    "    is_favorite INTEGER DEFAULT 0,\n"
    "    is_in_trash INTEGER DEFAULT 0,\n"
    "    encryption_version INTEGER DEFAULT 1\n"
    ");",
    "CREATE INDEX IF NOT EXISTS idx_parent ON objects(parent_id);",
    "CREATE INDEX IF NOT EXISTS idx_trash ON objects(is_in_trash);",
    "CREATE INDEX IF NOT EXISTS idx_type ON objects(type);",
    "CREATE INDEX IF NOT EXISTS idx_favorite ON objects(is_favorite);",
};

// FULLMUTEX makes SQLite serialise use of the connection internally; initialize() adds NOFOLLOW on
// top of these flags.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
static_assert(kOpenFlags == 0x10006);

QByteArray selectPrefix()
{
    return QByteArray("SELECT ") + DatabaseManager::objectColumns;
}

} // namespace

DatabaseManager& DatabaseManager::shared()
{
    // The lambda asks VaultManager each time initialize() runs, so a changed vault folder is
    // picked up on the next open.
    static DatabaseManager instance([] { return VaultManager::shared().getVaultDirectory(); });
    return instance;
}

DatabaseManager::DatabaseManager(DirectoryProvider vaultDirectory)
    : m_vaultDirectory(std::move(vaultDirectory))
{
}

DatabaseManager::~DatabaseManager()
{
    // Closing also releases the folder lock.
    close();
}

Status DatabaseManager::initialize()
{
    std::lock_guard guard(m_lock);
    // Both a missing provider and a provider with no folder give notInitialized.
    const std::optional<QString> directory = m_vaultDirectory ? m_vaultDirectory() : std::nullopt;
    if (!directory)
        return DatabaseError::notInitialized;
    if (auto made = FileUtil::makePrivatePath(*directory); !made)
        return made.error();
    const QString path = QDir(*directory).filePath(QStringLiteral("metadata.db"));
    // Reopening the same path is a no-op. A different path closes the old connection first, so
    // only one is ever held.
    if (m_db != nullptr) {
        if (m_databasePath == path)
            return {};
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        m_databasePath.reset();
    }
    // Without locks on this file system the database still opens, as it always did.
    if (m_folderLock.tryLock(*directory, FolderLock::Mode::shared) == FolderLock::Outcome::busy)
        return Error::withMessage(DatabaseError::openFailed, restoreUnderway);
    const QByteArray native = QFile::encodeName(path);
    // Created by us, for the owner alone (SQLite would use 0644 less the umask); its
    // journal takes the same mode.
    if (const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); fd >= 0)
        ::close(fd);
    sqlite3* handle = nullptr;
    // No link anywhere on the path: the vault manager hands out its folder with the
    // user's own links resolved, so a link here is one planted in the vault.
    const int rc = sqlite3_open_v2(native.constData(), &handle, kOpenFlags | SQLITE_OPEN_NOFOLLOW, nullptr);
    // sqlite3_open_v2 can return a handle even when it fails, so the handle is read for its
    // extended code and then closed.
    if (rc != SQLITE_OK || handle == nullptr) {
        const bool link = handle != nullptr && sqlite3_extended_errcode(handle) == SQLITE_CANTOPEN_SYMLINK;
        if (handle != nullptr)
            sqlite3_close_v2(handle);
        // Every failure after the lock is taken releases it again, so the shared lock is never
        // held without an open database.
        m_folderLock.release();
        if (link)
            return Error::withMessage(DatabaseError::openFailed,
                                      QStringLiteral("Failed to open database: “metadata.db” is reached through a symbolic link"));
        return DatabaseError::openFailed;
    }
    // The file is outside input: a crafted vault folder must not bring triggers, views or
    // functions of its own, nor let SQL corrupt the file's structure.
    int applied = 0;
    // Each setting is read back through applied, so a SQLite build that ignores either one makes
    // the open fail instead of running without it.
    if (sqlite3_db_config(handle, SQLITE_DBCONFIG_DEFENSIVE, 1, &applied) != SQLITE_OK || applied != 1
        || sqlite3_db_config(handle, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &applied) != SQLITE_OK || applied != 0) {
        sqlite3_close_v2(handle);
        m_folderLock.release();
        return DatabaseError::openFailed;
    }
    m_db = handle;
    m_databasePath = path;
    // Waits up to 5000 ms for another connection's lock before a statement reports busy.
    sqlite3_busy_timeout(m_db, 5000);
    // The check comes before kSchema is applied, so a foreign file is refused before anything is
    // added to it. A brand-new empty file passes because the objects table is not required here.
    if (auto known = checkSchema(); !known) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        m_databasePath.reset();
        m_folderLock.release();
        return known;
    }
    // Creates the table and any index that is still missing.
    for (const char* statement : kSchema) {
        if (auto status = execute(statement); !status)
            return status;
    }
    return {};
}

namespace {


std::optional<QSet<QString>> schemaOf(sqlite3* db)
{
    sqlite3_stmt* raw = nullptr;
    // Every row of sqlite_schema is compared, including SQLite's own automatic indexes.
    if (sqlite3_prepare_v2(db, "SELECT type, name, tbl_name, sql FROM sqlite_schema;", -1, &raw, nullptr) != SQLITE_OK)
        return std::nullopt;
    Statement statement(raw);
    QSet<QString> entries;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
        QStringList fields;
        for (int column = 0; column < 4; ++column)
            fields.append(sqlite3_column_type(statement.get(), column) == SQLITE_NULL ? QStringLiteral("<null>")
                                                                                       : columnText(statement.get(), column));
        // One string per object: its four columns joined by the 0x1F unit separator, with NULL
        // spelled "<null>" so it differs from empty text. For example:
        // index␟idx_parent␟objects␟CREATE INDEX IF NOT EXISTS idx_parent ON objects(parent_id).
        entries.insert(fields.join(QChar(0x1F)));
    }
    // A step that ends in an error gives nullopt, which schemaIsOurs treats as not ours.
    if (rc != SQLITE_DONE)
        return std::nullopt;
    return entries;
}

// What this program creates, exactly as SQLite records it: built once in memory.
const std::optional<QSet<QString>>& expectedSchema()
{
    // Built once, on the first call, from an in-memory database; a failure is kept too, and then
    // every schema check fails.
    static const std::optional<QSet<QString>> expected = [] () -> std::optional<QSet<QString>> {
        sqlite3* memory = nullptr;
        if (sqlite3_open_v2(":memory:", &memory, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            sqlite3_close_v2(memory);
            return std::nullopt;
        }
        for (const char* statement : kSchema) {
            if (sqlite3_exec(memory, statement, nullptr, nullptr, nullptr) != SQLITE_OK) {
                sqlite3_close_v2(memory);
                return std::nullopt;
            }
        }
        auto entries = schemaOf(memory);
        sqlite3_close_v2(memory);
        return entries;
    }();
    return expected;
}

// A new file is empty, and a vault from before an index existed lacks it; anything else —
// another table, a changed column, a trigger or a view — is not ours.
bool schemaIsOurs(sqlite3* db, bool requireObjects)
{
    const auto& expected = expectedSchema();
    const auto found = schemaOf(db);
    if (!expected || !found)
        return false;
    bool hasObjects = false;
    // The found entries must be a subset of the expected ones. A file missing only idx_favorite
    // passes, while one with an extra trigger, or a table whose SQL text differs, fails.
    for (const QString& entry : *found) {
        if (!expected->contains(entry))
            return false;
        // Matches the type and name fields, with their separators, of the objects table's entry.
        hasObjects = hasObjects || entry.startsWith(QStringLiteral("table") + QChar(0x1F) + QStringLiteral("objects") + QChar(0x1F));
    }
    // Only readOtherDatabase() passes requireObjects as true; there an empty file is refused.
    return hasObjects || !requireObjects;
}

} // namespace

Status DatabaseManager::checkSchema()
{
    // Expects m_db already set; initialize() calls it straight after the handle is stored.
    if (!schemaIsOurs(m_db, false))
        return DatabaseError::openFailed;
    return {};
}

// The connection passed to work is read-only, immutable and bounded. The file must be a regular
// file, reached without a link, and must hold the objects table and nothing foreign. Error
// messages start with the file's name.
Status DatabaseManager::readOtherDatabase(const QString& path, const std::function<Status(sqlite3*)>& work)
{
    const QString name = QFileInfo(path).fileName();
    const auto refused = [&name](const QString& why) {
        return Error::withMessage(DatabaseError::openFailed, name + QLatin1Char(' ') + why);
    };
    // Looked at without following a link and without blocking on a pipe: only a regular
    // file is a database.
    struct stat info {};
    const QByteArray native = QFile::encodeName(path);
    // lstat does not follow a final link, and S_ISREG turns away links, pipes, devices and
    // directories before SQLite touches the path.
    if (::lstat(native.constData(), &info) != 0)
        return refused(QStringLiteral("could not be opened."));
    if (!S_ISREG(info.st_mode))
        return refused(QStringLiteral("is not a regular file."));
    // immutable=1: the file is read as it is; a journal or write-ahead log placed beside it
    // is never applied, and nothing is written or locked.
    QByteArray uri = QUrl::fromLocalFile(path).toEncoded(QUrl::FullyEncoded) + "?immutable=1";
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(uri.constData(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW, nullptr);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)> db(raw, &sqlite3_close_v2);
    if (rc != SQLITE_OK)
        return refused(QStringLiteral("could not be opened."));
    int applied = 0;
    if (sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, &applied) != SQLITE_OK || applied != 1
        || sqlite3_db_config(db.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &applied) != SQLITE_OK || applied != 0)
        return refused(QStringLiteral("could not be opened."));
    // Every statement's work is bounded by the size of the file: ten thousand steps of
    // SQLite's machine per page, and ten million over that. A file that somehow still asks
    // for more is cut off and refused.
    struct Budget {
        qint64 left = 0;
    } budget { 1000 + info.st_size / 4096 };
    sqlite3_progress_handler(
        db.get(), 10000,
        [](void* context) -> int {
            auto* b = static_cast<Budget*>(context);
            // A non-zero return makes SQLite interrupt the running statement.
            return --b->left < 0 ? 1 : 0;
        },
        &budget);
    if (!schemaIsOurs(db.get(), true))
        return refused(QStringLiteral("holds tables, views or triggers that QELT Vault does not create."));
    Status done = work(db.get());
    // A failure is only reworded when the budget ran out; otherwise the work's own status is
    // returned unchanged.
    if (!done && budget.left < 0)
        return refused(QStringLiteral("asks for more work than a vault's database needs."));
    return done;
}

// Safe to call repeatedly; each call also clears the path and releases the folder lock.
void DatabaseManager::close()
{
    std::lock_guard guard(m_lock);
    if (m_db != nullptr)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_databasePath.reset();
    m_folderLock.release();
}

bool DatabaseManager::isOpen() const
{
    std::lock_guard guard(m_lock);
    return m_db != nullptr;
}

std::optional<QString> DatabaseManager::databasePath() const
{
    std::lock_guard guard(m_lock);
    return m_databasePath;
}

// Called with m_lock held. It opens the database on first use, or again after close().
Status DatabaseManager::ensureOpen()
{
    if (m_db != nullptr)
        return {};
    return initialize();
}

// The caller wraps the returned statement in Statement. On failure the statement is finalised
// here, which SQLite allows for a null pointer.
Result<sqlite3_stmt*> DatabaseManager::prepare(const QByteArray& sql)
{
    if (m_db == nullptr)
        return DatabaseError::notInitialized;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.constData(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK
        || statement == nullptr) {
        sqlite3_finalize(statement);
        return DatabaseError::prepareFailed;
    }
    return statement;
}

// Only a statement that finishes with SQLITE_DONE succeeds, so one that returns rows counts as a
// failure. It is used for the schema and for BEGIN, COMMIT and ROLLBACK.
Status DatabaseManager::execute(const char* sql)
{
    auto prepared = prepare(QByteArray(sql));
    if (!prepared)
        return prepared.error();
    Statement statement(*prepared);
    if (sqlite3_step(statement.get()) != SQLITE_DONE)
        return DatabaseError::executeFailed;
    return {};
}

// The bind callback is always invoked, so callers must pass one.
Status DatabaseManager::runWrite(const char* sql, const std::function<void(sqlite3_stmt*)>& bind)
{
    std::lock_guard guard(m_lock);
    if (auto open = ensureOpen(); !open)
        return open;
    auto prepared = prepare(QByteArray(sql));
    if (!prepared)
        return prepared.error();
    Statement statement(*prepared);
    bind(statement.get());
    if (sqlite3_step(statement.get()) != SQLITE_DONE)
        return DatabaseError::executeFailed;
    return {};
}

// bind may be empty. Rows that decodeRow rejects are left out without failing the query.
Result<std::vector<VaultObject>> DatabaseManager::fetch(const QByteArray& sql, const std::function<void(sqlite3_stmt*)>& bind)
{
    std::lock_guard guard(m_lock);
    if (auto open = ensureOpen(); !open)
        return open.error();
    auto prepared = prepare(sql);
    if (!prepared)
        return prepared.error();
    Statement statement(*prepared);
    if (bind)
        bind(statement.get());
    sqlite3_reset(statement.get());
    std::vector<VaultObject> rows;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
        if (auto row = decodeRow(statement.get()))
            rows.push_back(std::move(*row));
    }
    // A query that stops on an error (the file changed under us, a busy timeout, I/O) must
    // not pass for a short or empty result.
    if (rc != SQLITE_DONE)
        return DatabaseError::queryFailed;
    return rows;
}

Result<std::vector<VaultObject>> DatabaseManager::fetchChildren(const std::optional<QUuid>& parent, bool includeTrash)
{
    // Example, with no parent and trash excluded: WHERE parent_id IS NULL AND is_in_trash = 0
    // ORDER BY created_at ASC. IS NULL is needed because parent_id = NULL never matches.
    QByteArray sql = selectPrefix() + " FROM objects WHERE " + (parent ? "parent_id = ?" : "parent_id IS NULL")
        + (includeTrash ? "" : " AND is_in_trash = 0") + " ORDER BY created_at ASC;";
    return fetch(sql, [&](sqlite3_stmt* s) {
        if (parent)
            bindText(s, 1, uuidText(*parent));
    });
}

Result<std::vector<VaultObject>> DatabaseManager::fetchAll(bool includeTrash)
{
    QByteArray sql = selectPrefix() + " FROM objects" + (includeTrash ? "" : " WHERE is_in_trash = 0") + " ORDER BY created_at ASC;";
    return fetch(sql, {});
}

Result<std::vector<VaultObject>> DatabaseManager::fetchFavorites()
{
    // Favourites in the trash are left out, newest change first.
    return fetch(selectPrefix() + " FROM objects WHERE is_favorite = 1 AND is_in_trash = 0 ORDER BY modified_at DESC;", {});
}

Result<std::vector<VaultObject>> DatabaseManager::fetchTrash()
{
    return fetch(selectPrefix() + " FROM objects WHERE is_in_trash = 1 ORDER BY modified_at DESC;", {});
}

Result<std::vector<VaultObject>> DatabaseManager::fetchRecent(int limit)
{
    // The limit is bound as a parameter; SQLite reads a negative LIMIT as no limit.
    return fetch(selectPrefix() + " FROM objects WHERE is_in_trash = 0 ORDER BY modified_at DESC LIMIT ?;",
                 [&](sqlite3_stmt* s) { sqlite3_bind_int(s, 1, limit); });
}

Result<std::optional<VaultObject>> DatabaseManager::fetchObject(const QUuid& id)
{
    auto rows = fetch(selectPrefix() + " FROM objects WHERE id = ? LIMIT 1;", [&](sqlite3_stmt* s) { bindText(s, 1, uuidText(id)); });
    if (!rows)
        return rows.error();
    // No matching row is success with an empty optional; only a failed query is an error.
    if (rows->empty())
        return std::optional<VaultObject>();
    return std::optional<VaultObject>(std::move(rows->front()));
}

Result<std::optional<VaultObject>> DatabaseManager::fetchFirstObject()
{
    // The oldest object by created_at, trash included.
    auto rows = fetch(selectPrefix() + " FROM objects ORDER BY created_at ASC LIMIT 1;", {});
    if (!rows)
        return rows.error();
    if (rows->empty())
        return std::optional<VaultObject>();
    return std::optional<VaultObject>(std::move(rows->front()));
}

Status DatabaseManager::insertObject(const VaultObject& object)
{
    // Parameter 1 is the id, and bindFields fills parameters 2 to 12 in the column order listed
    // here.
    return runWrite("INSERT INTO objects (id, parent_id, name, type, object_id, size, created_at, modified_at, tags, "
                    "is_favorite, is_in_trash, encryption_version)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);",
                    [&](sqlite3_stmt* s) {
                        bindText(s, 1, uuidText(object.id));
                        bindFields(s, 2, object);
                    });
}

Status DatabaseManager::updateObject(const VaultObject& object)
{
    return runWrite("UPDATE objects SET\n    parent_id = ?, name = ?, type = ?, object_id = ?, size = ?, created_at = ?,\n"
                    "    modified_at = ?, tags = ?, is_favorite = ?, is_in_trash = ?, encryption_version = ?\nWHERE id = ?;",
                    [&](sqlite3_stmt* s) {
                        // The same bindFields fills parameters 1 to 11 here, so the SET list must
                        // keep that order, with the id last at 12.
                        bindFields(s, 1, object);
                        bindText(s, 12, uuidText(object.id));
                    });
}

Status DatabaseManager::deleteObjects(const std::vector<QUuid>& ids)
{
    // An empty list succeeds without opening the database.
    if (ids.empty())
        return {};
    std::lock_guard guard(m_lock);
    if (auto open = ensureOpen(); !open)
        return open;
    // Inside transaction() the caller's transaction already makes this all-or-nothing.
    const bool ownTransaction = !m_inTransaction;
    if (ownTransaction) {
        if (auto begun = execute("BEGIN IMMEDIATE;"); !begun)
            return begun;
    }
    // One prepared DELETE is reused: each id resets it and clears its bindings. An id with no row
    // still finishes with SQLITE_DONE, so unknown ids are not an error.
    Status failure = [&]() -> Status {
        auto prepared = prepare(QByteArray("DELETE FROM objects WHERE id = ?;"));
        if (!prepared)
            return prepared.error();
        Statement statement(*prepared);
        for (const QUuid& id : ids) {
            sqlite3_reset(statement.get());
            sqlite3_clear_bindings(statement.get());
            bindText(statement.get(), 1, uuidText(id));
            if (sqlite3_step(statement.get()) != SQLITE_DONE)
                return DatabaseError::executeFailed;
        }
        statement.reset();
        return ownTransaction ? execute("COMMIT;") : Status();
    }();
    // failure holds the batch's status. When it is an error, a transaction begun here is rolled
    // back. Inside transaction(), the error goes back to its work, and transaction() rolls back if
    // work returns it.
    if (!failure) {
        if (ownTransaction)
            (void)execute("ROLLBACK;");
        return failure;
    }
    return {};
}

Status DatabaseManager::deleteObject(const QUuid& id)
{
    return deleteObjects({ id });
}

// A nested call just runs work inside the outer transaction. The outermost one begins with BEGIN
// IMMEDIATE, commits only if work succeeded, and rolls back if either work or COMMIT failed.
Status DatabaseManager::transaction(const std::function<Status()>& work)
{
    std::lock_guard guard(m_lock);
    if (auto open = ensureOpen(); !open)
        return open;
    if (m_inTransaction)
        return work();
    if (auto begun = execute("BEGIN IMMEDIATE;"); !begun)
        return begun;
    m_inTransaction = true;
    Status result = work();
    // Cleared before COMMIT, so the flag is down again whatever the outcome.
    m_inTransaction = false;
    if (result)
        result = execute("COMMIT;");
    if (!result)
        (void)execute("ROLLBACK;");
    return result;
}

Result<VaultStorageStats> DatabaseManager::storageStats()
{
    std::lock_guard guard(m_lock);
    if (auto open = ensureOpen(); !open)
        return open.error();
    // COALESCE turns the NULL sums of an empty table into zeros. Objects in the trash are left out
    // of all three figures.
    auto prepared = prepare(QByteArray("SELECT\n    COALESCE(SUM(size), 0),\n"
                                       "    COALESCE(SUM(CASE WHEN type = 'file' THEN 1 ELSE 0 END), 0),\n"
                                       "    COALESCE(SUM(CASE WHEN type = 'folder' THEN 1 ELSE 0 END), 0)\n"
                                       "FROM objects WHERE is_in_trash = 0;"));
    if (!prepared)
        return prepared.error();
    Statement statement(*prepared);
    if (sqlite3_step(statement.get()) != SQLITE_ROW)
        return DatabaseError::queryFailed;
    VaultStorageStats stats;
    stats.usedBytes = sqlite3_column_int64(statement.get(), 0);
    stats.fileCount = sqlite3_column_int(statement.get(), 1);
    stats.folderCount = sqlite3_column_int(statement.get(), 2);
    return stats;
}

std::optional<qint64> DatabaseManager::dataVersion()
{
    // Does not wait: when another thread holds the lock, or nothing is open, it returns nullopt.
    // It never opens the database itself.
    std::unique_lock guard(m_lock, std::try_to_lock);
    if (!guard.owns_lock() || m_db == nullptr)
        return std::nullopt;
    auto prepared = prepare(QByteArray("PRAGMA data_version;"));
    if (!prepared)
        return std::nullopt;
    Statement statement(*prepared);
    if (sqlite3_step(statement.get()) != SQLITE_ROW)
        return std::nullopt;
    // SQLite changes this value when another connection commits to the file, so comparing two
    // readings shows whether the file changed in between.
    return sqlite3_column_int64(statement.get(), 0);
}

} // namespace Quillbox
