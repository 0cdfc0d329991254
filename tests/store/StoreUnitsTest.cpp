// The file service's units built on their own over a vault and its database, with a clock
// of the test's choosing instead of the service and the system time.
#include "StoreFixture.h"
#include "fakes/FakeClock.h"

#include "Quillbox/Core/crypto/CryptoEngine.h"
#include "Quillbox/Core/store/ItemImport.h"
#include "Quillbox/Core/store/ItemNames.h"
#include "Quillbox/Core/store/ItemOperations.h"
#include "Quillbox/Core/store/VaultIntegrity.h"

#include <chrono>

using namespace Quillbox;
using Quillbox::Testing::StoreTest;

namespace {

class StoreUnitsTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        if (HasFatalFailure())
            return;
        m_names = std::make_unique<ItemNames>(*m_vault, CryptoEngine::shared());
        m_operations = std::make_unique<ItemOperations>(*m_vault, *m_db, *m_names, m_clock);
    }

    void writeFile(const QString& path)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("left over");
    }

    FakeClock m_clock { QDateTime(QDate(2030, 5, 1), QTime(9, 30), Qt::UTC) };
    std::unique_ptr<ItemNames> m_names;
    std::unique_ptr<ItemOperations> m_operations;
};

} // namespace

// Every time a row carries comes from the clock the units were given: created, imported,
// trashed an hour later. Emptying the Trash says how many rows went and takes the payload.
TEST_F(StoreUnitsTest, OperationsAndImportStampRowsWithTheirClock)
{
    ItemImport import(*m_vault, *m_db, *m_names, *m_operations, CryptoEngine::shared(), m_clock);
    const QDateTime start = m_clock.now();
    auto reports = m_operations->createFolder(QStringLiteral("Reports"), std::nullopt);
    ASSERT_TRUE(reports.ok());
    const QString original = makeFile(QStringLiteral("q1.txt"), "figures");
    auto imported = import.importFile(original, reports->id);
    ASSERT_TRUE(imported.ok()) << qPrintable(imported.error().message());
    EXPECT_FALSE(QFile::exists(original));
    const QUuid ids[] = { reports->id, imported->object.id };
    for (const QUuid& id : ids) {
        EXPECT_EQ(row(id).createdAt, start);
        EXPECT_EQ(row(id).modifiedAt, start);
    }

    m_clock.advance(std::chrono::hours(1));
    ASSERT_TRUE(m_operations->moveToTrash(*reports).ok());
    for (const QUuid& id : ids) {
        EXPECT_TRUE(row(id).isInTrash);
        EXPECT_EQ(row(id).createdAt, start);
        EXPECT_EQ(row(id).modifiedAt, start.addSecs(3600));
    }
    m_names->forgetNames(); // the names below are opened from the rows, not the cache
    EXPECT_EQ(m_names->displayName(row(imported->object.id)), QStringLiteral("q1.txt"));

    auto emptied = m_operations->emptyTrash();
    ASSERT_TRUE(emptied.ok());
    EXPECT_EQ(*emptied, 2U);
    EXPECT_FALSE(QFile::exists(payloadPath(imported->object)));
    emptied = m_operations->emptyTrash();
    ASSERT_TRUE(emptied.ok());
    EXPECT_EQ(*emptied, 0U);
}

// The sweeps judge age by their clock, not by waiting: a leftover written a moment ago
// stays until the clock has moved past the minimum age, and a payload a row names stays
// whatever its age.
TEST_F(StoreUnitsTest, SweepsJudgeAgeByTheirClock)
{
    FakeClock clock(QDateTime::currentDateTimeUtc().addSecs(-1));
    VaultIntegrity integrity(*m_vault, *m_db, *m_names, clock);
    const VaultObject kept = importBytes(QStringLiteral("kept.txt"), "kept");
    const QString id = uuidText(QUuid::createUuid());
    const QString orphan = QDir(objectsDir()).filePath(id);
    const QString partial = QDir(objectsDir()).filePath(QLatin1Char('.') + id + QStringLiteral(".partial"));
    writeFile(orphan);
    writeFile(partial);

    EXPECT_EQ(integrity.removeOrphanedPayloads(3600), 0);
    EXPECT_EQ(integrity.removeAbandonedPartials(3600), 0);
    EXPECT_TRUE(QFile::exists(orphan));
    EXPECT_TRUE(QFile::exists(partial));

    clock.advance(std::chrono::hours(2));
    EXPECT_EQ(integrity.removeOrphanedPayloads(3600), 1);
    EXPECT_EQ(integrity.removeAbandonedPartials(3600), 1);
    EXPECT_FALSE(QFile::exists(orphan));
    EXPECT_FALSE(QFile::exists(partial));
    EXPECT_TRUE(QFile::exists(payloadPath(kept)));

    const IntegrityReport report = integrity.verifyIntegrity();
    EXPECT_EQ(report.objectsChecked, 1);
    EXPECT_EQ(report.payloadsChecked, 1);
    EXPECT_TRUE(report.failures.isEmpty()) << qPrintable(report.failures.join(QLatin1Char('\n')));
}
