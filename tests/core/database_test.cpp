/*
 * Exercises DatabaseManager against a fresh TempVault per test, whose database file is metadata.db
 * in the vault folder. Rows come from make and go through the insert, update, fetch, delete, stats
 * and transaction calls, and the tests check what comes back and in what order. Rows, triggers and
 * schema objects the API would never write are put in through rawExec on a second SQLite
 * connection. That needs the manager to have created its table first, hence the initialize()
 * calls, and the manager is then expected to decode such rows with fallbacks or to refuse the file
 * outright.
 */
#include "TempVault.h"

#include <QDir>
#include <QFile>

#include <algorithm>

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace Quillbox;
using Quillbox::Testing::TempVault;

namespace {

class Database : public ::testing::Test {
protected:
    DatabaseManager& db() { return *v.database; }
    QString dbPath() { return v.path(QStringLiteral("metadata.db")); }

    // Both the name and createdAt come from createdOffset, so rows can be told apart and ordered
    // by creation; modifiedOffset only moves modifiedAt. Every row has size 100, which the
    // expected storage figures rely on.
    VaultObject make(std::optional<QUuid> parent, qint64 createdOffset, qint64 modifiedOffset = 0)
    {
        VaultObject o;
        o.parentID = parent;
        o.name = QByteArray("sealed-") + QByteArray::number(createdOffset);
        o.createdAt = base.addSecs(createdOffset);
        o.modifiedAt = base.addSecs(modifiedOffset);
        o.size = 100;
        return o;
    }

    // Raw SQL on a second connection, for rows our API would never write.
    void rawExec(const char* sql)
    {
        // Opens metadata.db by path, apart from the manager, so these writes bypass its own
        // checks; an ASSERT failure here returns only from this helper, not from the test.
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(dbPath()).constData(), &raw), SQLITE_OK);
        char* message = nullptr;
        const int rc = sqlite3_exec(raw, sql, nullptr, nullptr, &message);
        // On failure SQLite's message is shown; sqlite3_free accepts null, so it runs on both
        // paths.
        EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
        sqlite3_free(message);
        sqlite3_close(raw);
    }

    // Keeps the rows' order, so comparing these vectors checks ordering as well as membership.
    static std::vector<QUuid> ids(const std::vector<VaultObject>& rows)
    {
        std::vector<QUuid> out;
        for (const auto& r : rows)
            out.push_back(r.id);
        return out;
    }

    TempVault v;
    // A fixed base instant keeps the dates from make reproducible across runs.
    QDateTime base = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
};

} // namespace

// Every listing of a vault with no rows is empty, lookups give an empty optional, stats equal
// zero, and deleting an empty list still succeeds.
TEST_F(Database, EmptyVault)
{
    EXPECT_TRUE(db().fetchAll(true)->empty());
    EXPECT_TRUE(db().fetchChildren(std::nullopt, true)->empty());
    EXPECT_TRUE(db().fetchFavorites()->empty());
    EXPECT_TRUE(db().fetchTrash()->empty());
    EXPECT_TRUE(db().fetchRecent()->empty());
    EXPECT_FALSE(db().fetchObject(QUuid::createUuid())->has_value());
    EXPECT_FALSE(db().fetchFirstObject()->has_value());
    EXPECT_EQ(*db().storageStats(), VaultStorageStats::zero());
    EXPECT_TRUE(db().deleteObjects({}).ok());
}

TEST_F(Database, EveryFieldSurvivesTheRoundTrip)
{
    VaultObject o = make(QUuid::createUuid(), 5, 9);
    o.type = VaultObjectType::folder;
    // 2^40 + 3 does not fit in 32 bits, so a truncating column or binding would show here.
    o.size = (qint64(1) << 40) + 3;
    // A tag containing a double quote checks that tags are escaped when stored as text.
    o.tags = { QStringLiteral("a"), QStringLiteral("b\"c") };
    o.isFavorite = true;
    o.isInTrash = true;
    // The 123 milliseconds check that sub-second precision survives storage.
    o.createdAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123LL, Qt::UTC);
    ASSERT_TRUE(db().insertObject(o).ok());
    auto back = db().fetchObject(o.id);
    ASSERT_TRUE(back.ok() && back->has_value());
    EXPECT_EQ(**back, o);

    VaultObject empty = make(std::nullopt, 1);
    empty.name = QByteArray(); // bound as a zero-length blob, never NULL
    ASSERT_TRUE(db().insertObject(empty).ok());
    EXPECT_EQ((*db().fetchObject(empty.id))->name, QByteArray());
    EXPECT_FALSE((*db().fetchObject(empty.id))->parentID.has_value());

    o.isFavorite = false;
    o.name = QByteArray("renamed");
    ASSERT_TRUE(db().updateObject(o).ok());
    EXPECT_EQ(**db().fetchObject(o.id), o);
    EXPECT_TRUE(db().updateObject(make(std::nullopt, 3)).ok()) << "updating an unknown id changes nothing";

    auto duplicateId = make(std::nullopt, 2);
    duplicateId.id = o.id;
    // A second row may reuse neither the id nor the objectID; both collisions report executeFailed
    // with the same generic message.
    EXPECT_TRUE(db().insertObject(duplicateId).error().is(DatabaseError::executeFailed));
    auto duplicateObject = make(std::nullopt, 2);
    duplicateObject.objectID = o.objectID;
    EXPECT_EQ(db().insertObject(duplicateObject).error().message(), QStringLiteral("Failed to execute statement"));
}

// Trace of the expected orders: listings run by ascending createdAt, so at the root rootOld (10)
// comes before rootTrashed (20) and rootNew (30), and the trash lists trashedFav (6) before
// rootTrashed (20). Recent runs by descending modifiedAt: childFav (4), rootOld (3), rootNew (1).
// Rows in the trash are left out of favorites, recent and the first object. The three rows outside
// the trash give 3 × 100 = 300 in the stats.
TEST_F(Database, ListingsFilterAndOrder)
{
    const QUuid folder = QUuid::createUuid();
    auto rootNew = make(std::nullopt, 30, 1);
    auto rootOld = make(std::nullopt, 10, 3);
    auto rootTrashed = make(std::nullopt, 20, 2);
    rootTrashed.isInTrash = true;
    auto childFav = make(folder, 5, 4);
    childFav.isFavorite = true;
    auto trashedFav = make(folder, 6, 5);
    trashedFav.isFavorite = true;
    trashedFav.isInTrash = true;
    for (const auto& o : { rootNew, rootOld, rootTrashed, childFav, trashedFav })
        ASSERT_TRUE(db().insertObject(o).ok());

    EXPECT_EQ(ids(*db().fetchChildren(std::nullopt, false)), (std::vector { rootOld.id, rootNew.id }));
    EXPECT_EQ(ids(*db().fetchChildren(std::nullopt, true)), (std::vector { rootOld.id, rootTrashed.id, rootNew.id }));
    EXPECT_EQ(ids(*db().fetchChildren(folder, false)), (std::vector { childFav.id }));
    EXPECT_EQ(ids(*db().fetchAll(false)), (std::vector { childFav.id, rootOld.id, rootNew.id }));
    EXPECT_EQ(ids(*db().fetchFavorites()), (std::vector { childFav.id }));
    EXPECT_EQ(ids(*db().fetchTrash()), (std::vector { trashedFav.id, rootTrashed.id }));
    EXPECT_EQ(ids(*db().fetchRecent()), (std::vector { childFav.id, rootOld.id, rootNew.id }));
    EXPECT_EQ(ids(*db().fetchRecent(2)), (std::vector { childFav.id, rootOld.id }));
    EXPECT_EQ((*db().fetchFirstObject())->id, childFav.id);
    EXPECT_EQ(*db().storageStats(), (VaultStorageStats { 300, 3, 0 }));
}

TEST_F(Database, RecentListIsCappedAtOneHundred)
{
    // All 120 inserts run in one transaction; the lambda returns the first failing Status so the
    // transaction stops there.
    ASSERT_TRUE(db().transaction([&]() -> Status {
        for (int i = 0; i < 120; ++i) {
            if (auto s = db().insertObject(make(std::nullopt, i, i)); !s)
                return s;
        }
        return {};
    }).ok());
    auto recent = db().fetchRecent();
    // fetchRecent without an argument caps the list at 100, and its front is the latest
    // modification, offset 119.
    ASSERT_EQ(recent->size(), 100u);
    EXPECT_EQ(recent->front().modifiedAt, base.addSecs(119));
}

TEST_F(Database, ForeignRowsDecodeWithFallbacks)
{
    ASSERT_TRUE(db().initialize().ok());
    // Rows come back ordered by created_at 1, 2, 3; the fourth has a non-UUID id and is skipped.
    // Its sizes still count: 7 + 11 + 0 + 13 = 31.
    rawExec("INSERT INTO objects (id, parent_id, name, type, object_id, size, created_at, modified_at, tags) VALUES "
            "('0A1B2C3D-0000-4000-8000-000000000001', 'not-a-uuid', x'01', 'spreadsheet', 'o1', 7, 1, 1, 'not json'),"
            "('0a1b2c3d-0000-4000-8000-000000000002', NULL, x'', 'project', 'o2', 11, 2, 2, '[1,2]'),"
            "('0A1B2C3D-0000-4000-8000-000000000003', NULL, x'02', 'folder', 'o3', 0, 3, 3, NULL),"
            "('garbage', NULL, x'03', 'file', 'o4', 13, 4, 4, '[]');");
    auto rows = db().fetchAll(true);
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), 3u) << "the row whose id is not a UUID is invisible";
    EXPECT_EQ((*rows)[0].type, VaultObjectType::file) << "unknown kinds read as files";
    EXPECT_FALSE((*rows)[0].parentID.has_value()) << "an unparsable parent reads as the root";
    EXPECT_TRUE((*rows)[0].tags.isEmpty());
    EXPECT_EQ((*rows)[1].type, VaultObjectType::project);
    EXPECT_FALSE(VaultObject((*rows)[1]).isFolder());
    EXPECT_TRUE((*rows)[1].tags.isEmpty()) << "an array of numbers is not a list of strings";
    EXPECT_TRUE((*rows)[2].isFolder());
    EXPECT_EQ((*rows)[1].id, QUuid::fromString(QStringLiteral("0A1B2C3D-0000-4000-8000-000000000002"))) << "lower-case ids parse";
    // The hidden row still counts; projects count towards bytes only.
    EXPECT_EQ(*db().storageStats(), (VaultStorageStats { 31, 1, 1 })) << "kinds are counted by their stored text";
}

// Dates far beyond any real one (a damaged or crafted file) read as no date, never as an
// overflow.
TEST_F(Database, DatesOutsideAnyRealRangeReadAsNoDate)
{
    ASSERT_TRUE(db().initialize().ok());
    // 1e300 and -1e300 are far beyond any date, and 9.3e18 lies just above the largest signed
    // 64-bit integer (about 9.22e18); only the plain 1700000000 must decode.
    rawExec("INSERT INTO objects (id, parent_id, name, type, object_id, size, created_at, modified_at, tags) VALUES "
            "('0A1B2C3D-0000-4000-8000-000000000001', NULL, x'01', 'file', 'o1', 1, 1e300, -1e300, '[]'),"
            "('0A1B2C3D-0000-4000-8000-000000000002', NULL, x'02', 'file', 'o2', 1, 9.3e18, 1700000000, '[]');");
    auto rows = db().fetchAll(true);
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), 2u);
    // Rows are looked up by objectID because this test does not rely on their order; the
    // dereference assumes the row exists.
    const auto row = [&](const char* objectID) {
        return *std::find_if(rows->begin(), rows->end(), [&](const VaultObject& o) { return o.objectID == QLatin1String(objectID); });
    };
    EXPECT_FALSE(row("o1").createdAt.isValid());
    EXPECT_FALSE(row("o1").modifiedAt.isValid());
    EXPECT_FALSE(row("o2").createdAt.isValid());
    EXPECT_EQ(row("o2").modifiedAt, QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC));
}

TEST_F(Database, MultiRowDeleteIsAllOrNothing)
{
    auto a = make(std::nullopt, 1), b = make(std::nullopt, 2), c = make(std::nullopt, 3);
    for (const auto& o : { a, b, c })
        ASSERT_TRUE(db().insertObject(o).ok());
    // uuidText must give the same text the manager stores in the id column, or the trigger never
    // matches and the delete succeeds.
    const QByteArray trigger = "CREATE TRIGGER refuse BEFORE DELETE ON objects WHEN old.id = '" + uuidText(b.id).toLatin1()
        + "' BEGIN SELECT RAISE(ABORT, 'refused'); END;";
    rawExec(trigger.constData());
    // a is deleted before b raises the abort, so a failing batch that leaves three rows shows the
    // whole batch was undone.
    auto result = db().deleteObjects({ a.id, b.id, c.id });
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().is(DatabaseError::executeFailed));
    EXPECT_EQ(db().fetchAll(true)->size(), 3u) << "the first delete was rolled back";

    rawExec("DROP TRIGGER refuse;");
    ASSERT_TRUE(db().deleteObjects({ a.id, QUuid::createUuid(), c.id }).ok()) << "unknown ids are not an error";
    EXPECT_EQ(ids(*db().fetchAll(true)), (std::vector { b.id }));
}

// The database opens on first use rather than at construction; initialize() on an open database
// succeeds, and after close() the next fetch reopens the same file with the row still there.
TEST_F(Database, OpensLazilyOnceAndReopensAfterClose)
{
    EXPECT_FALSE(db().isOpen());
    ASSERT_TRUE(db().fetchAll(true).ok());
    ASSERT_TRUE(db().isOpen());
    EXPECT_EQ(*db().databasePath(), dbPath());
    ASSERT_TRUE(db().initialize().ok());
    ASSERT_TRUE(db().insertObject(make(std::nullopt, 1)).ok());
    db().close();
    EXPECT_FALSE(db().isOpen());
    EXPECT_EQ(db().fetchAll(true)->size(), 1u);
    EXPECT_TRUE(db().isOpen());
}

TEST_F(Database, FileThatIsNotADatabase)
{
    QFile file(dbPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 8192 bytes of 'x' carry no SQLite header, so opening must fail.
    file.write(QByteArray(8192, 'x'));
    file.close();
    auto opened = db().initialize();
    ASSERT_FALSE(opened.ok());
    EXPECT_TRUE(opened.error().domain() == "DatabaseError");
    auto rows = db().fetchChildren(std::nullopt, false);
    ASSERT_FALSE(rows.ok());
    // Later calls report the open failure again instead of running queries on the file.
    EXPECT_EQ(rows.error().message(), QStringLiteral("Failed to open database")) << "never run on a file that is not ours";
    EXPECT_FALSE(db().storageStats().ok());
    EXPECT_FALSE(db().insertObject(make(std::nullopt, 1)).ok());
}

TEST(DatabaseWithoutVault, ReportsNotInitialized)
{
    // The constructor takes a callable that supplies the database path; a nullopt result means no
    // vault, and every call then fails with this message.
    DatabaseManager db([]() -> std::optional<QString> { return std::nullopt; });
    auto rows = db.fetchAll(true);
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error().message(), QStringLiteral("Database not initialized"));
}

// metadata.db is outside input: a crafted vault folder must not bring triggers, views or
// tables of its own, nor be reached through a link.
TEST_F(Database, CraftedDatabasesAreRefusedBeforeAnythingRunsOnThem)
{
    struct Case {
        const char* what;
        const char* sql;
    };
    const Case cases[] = {
        { "a trigger", "CREATE TRIGGER spy AFTER INSERT ON objects BEGIN DELETE FROM objects; END;" },
        { "a view", "CREATE VIEW everything AS SELECT * FROM objects;" },
        { "another table", "CREATE TABLE extra (x);" },
        { "another index", "CREATE INDEX idx_extra ON objects(size);" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a good database made by the manager, closes it, adds one foreign
        // schema object, and expects reopening to fail and leave the manager closed.
        ASSERT_TRUE(db().initialize().ok());
        db().close();
        rawExec(c.sql);
        auto opened = db().initialize();
        ASSERT_FALSE(opened.ok());
        EXPECT_TRUE(opened.error().is(DatabaseError::openFailed));
        EXPECT_FALSE(db().isOpen());
        EXPECT_FALSE(db().fetchAll(true).ok());
        // Deleting the file makes the next case start from a fresh database.
        QFile::remove(dbPath());
    }
    // A table with other columns under our table's name.
    rawExec("CREATE TABLE objects (id TEXT PRIMARY KEY, evil TEXT);");
    // The file was removed above, so this creates a new database holding only the wrong objects
    // table.
    EXPECT_FALSE(db().initialize().ok());
    QFile::remove(dbPath());

    // A file behind a link, even to a real database of ours.
    ASSERT_TRUE(db().initialize().ok());
    db().close();
    const QString real = dbPath() + QStringLiteral(".real");
    ASSERT_TRUE(QFile::rename(dbPath(), real));
    // The link points at a genuine database of the manager, so only the link itself can be the
    // reason for refusal.
    ASSERT_TRUE(QFile::link(real, dbPath()));
    auto linked = db().initialize();
    ASSERT_FALSE(linked.ok());
    EXPECT_EQ(linked.error().message(), QStringLiteral("Failed to open database: “metadata.db” is reached through a symbolic link"));
    QFile::remove(dbPath());

    // A fresh file is created for the owner alone.
    ASSERT_TRUE(db().initialize().ok());
    // Neither group nor others may read a file the manager creates.
    EXPECT_EQ(QFileInfo(dbPath()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
}
