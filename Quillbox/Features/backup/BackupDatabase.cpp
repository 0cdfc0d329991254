/*
 * Copies the metadata database with SQLite's online backup API and checks such a copy.
 * copyDatabase works inside one read transaction on the read-only source: it counts the rows of
 * objects, creates the destination as a new owner-only file, copies every page into it in one
 * backup step and switches the copy to a rollback journal. checkDatabase runs SQLite's integrity
 * check on a copy, counts its rows and gathers the object_id and size of each file row. It fails
 * when the count differs from an expected one. The local helpers turn SQLite failures into
 * platform errors that carry SQLite's own message.
 */
#include "BackupFiles.h"
#include "BackupFilesDetail.h"

#include "Quillbox/Core/store/DatabaseManager.h"

#include <QFile>

#include <sqlite3.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

// SQLite's online backup of the metadata database and the check of a copied one.
namespace Quillbox::BackupFiles {

using namespace detail;

namespace {

// Closes its handle when it goes out of scope, so each early return releases the connection.
// sqlite3_open_v2 usually hands back a handle even when opening fails, so that handle is closed
// too.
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
    // A null handle means SQLite could not allocate a connection, so there is no message to ask it
    // for.
    const QString detail = db != nullptr ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
    return Error::platform(what + QStringLiteral(": ") + detail);
}

Result<qint64> countRows(sqlite3* db)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM objects", -1, &statement, nullptr) != SQLITE_OK)
        return sqliteError(db, QStringLiteral("The database could not be read"));
    // Stays -1 unless a row came back, so a step that fails or yields nothing is reported as an
    // error once the statement is finalized.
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
    // Waits up to 5000 ms on a locked source before a statement gives up with a busy error.
    sqlite3_busy_timeout(from.db, 5000);
    // One read transaction: the row count and the pages copied come from the same state.
    if (auto begun = exec(from.db, "BEGIN"); !begun)
        return begun.error();
    auto rows = countRows(from.db);
    if (!rows)
        return rows.error();

    const QByteArray nativeDestination = QFile::encodeName(destination);
    // O_EXCL makes this fail if anything, a link included, already has the name. The empty file is
    // made with mode 0600, so the copy is owner-only, and SQLite then opens it without a create
    // flag.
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
    // -1 copies all remaining pages in one step, which must end with SQLITE_DONE. Finish is called
    // whatever the step returned, because it frees the backup object.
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

Result<DatabaseSummary> checkDatabase(const QString& path, std::optional<qint64> expectedRows)
{
    DatabaseSummary summary;
    Status read = DatabaseManager::readOtherDatabase(path, [&](sqlite3* db) -> Status {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) != SQLITE_OK)
            return sqliteError(db, QStringLiteral("metadata.db could not be checked"));
        QStringList answers;
        int rc = SQLITE_ROW;
        // At most ten answers are kept. The size test runs after sqlite3_step, so when the cap
        // stops the loop rc is still SQLITE_ROW, which the test below accepts.
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW && answers.size() < 10)
            answers << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW)
            return sqliteError(db, QStringLiteral("metadata.db could not be checked"));
        // A sound database answers with exactly one row reading ok; any other text, or more than
        // one row, is a failure.
        if (answers != QStringList { QStringLiteral("ok") })
            return Error::platform(QStringLiteral("metadata.db failed its integrity check."));
        auto rows = countRows(db);
        if (!rows)
            return rows.error();
        summary.rows = *rows;
        if (sqlite3_prepare_v2(db, "SELECT object_id, size FROM objects WHERE type = 'file'", -1, &statement, nullptr) != SQLITE_OK)
            return sqliteError(db, QStringLiteral("metadata.db could not be read"));
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            // A NULL object_id becomes an empty string rather than being skipped.
            summary.payloads.push_back({ text != nullptr ? QString::fromUtf8(text) : QString(), sqlite3_column_int64(statement, 1) });
        }
        sqlite3_finalize(statement);
        if (rc != SQLITE_DONE)
            return sqliteError(db, QStringLiteral("metadata.db could not be read"));
        return {};
    });
    if (!read)
        return read.error();
    // With no expected count, any row count passes.
    if (expectedRows && summary.rows != *expectedRows)
        return Error::platform(QStringLiteral("metadata.db does not hold every item."));
    return summary;
}

} // namespace Quillbox::BackupFiles
