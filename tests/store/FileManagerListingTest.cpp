/*
 * Tests how the file manager service builds its listings. It covers the sort order shared by the
 * folder, favorites and recent views, which trashed rows each view shows, and the breadcrumb. It
 * also covers name decryption with its placeholders and caches, error reporting when queries fail,
 * and search across every folder. Each test seeds the store through the StoreTest fixture helpers
 * and calls load() or another service entry point. It then reads items(), breadcrumb(),
 * currentFolderID() or lastErrorMessage() back, which here always follow a load() or reload() of
 * the listing being checked.
 */
#include "StoreFixture.h"


using namespace Quillbox;
using Quillbox::Testing::StoreTest;

namespace {

// An empty subclass so these tests run under their own suite name while keeping the StoreTest
// helpers.
class ListingTest : public StoreTest {};

} // namespace

TEST_F(ListingTest, FoldersFirstThenNaturalCaseInsensitiveOrderInEveryListing)
{
    // Each file is favourited so that the favorites listing holds the same four files as the
    // folder and recent listings.
    for (const char* name : { "a10", "Banana", "a2", "apple" }) {
        VaultObject item = importBytes(QString::fromLatin1(name), "x");
        ASSERT_TRUE(m_service->toggleFavorite(item).ok());
    }
    // The two folders are favourited too, giving six items in all three listings.
    for (const char* name : { "Zeta", "alpha" })
        ASSERT_TRUE(m_service->toggleFavorite(folder(QString::fromLatin1(name))).ok());

    // Folders come before files, and names compare case-insensitively with digit runs taken by
    // value: "alpha" precedes "Zeta" despite the capital, "a2" precedes "a10" because 2 < 10, and
    // "apple" follows both because its second character is a letter, not a digit.
    const QStringList expected { QStringLiteral("alpha"), QStringLiteral("Zeta"), QStringLiteral("a2"),
                                 QStringLiteral("a10"), QStringLiteral("apple"), QStringLiteral("Banana") };
    // One expected order for all three listings shows the ordering does not depend on which query
    // produced the rows.
    for (const Listing& listing : { Listing::folder(), Listing::favorites(), Listing::recent() }) {
        m_service->load(listing);
        EXPECT_EQ(names(m_service->items()), expected);
        // A successful load leaves no error message behind.
        EXPECT_FALSE(m_service->lastErrorMessage().has_value());
    }
}

TEST_F(ListingTest, FolderListingHidesTrashedChildrenAndTrashShowsOnlySubtreeTops)
{
    const VaultObject trashedFolder = folder(QStringLiteral("Old"));
    importBytes(QStringLiteral("inside1"), "1", trashedFolder.id);
    importBytes(QStringLiteral("inside2"), "2", trashedFolder.id);
    const VaultObject kept = folder(QStringLiteral("Kept"));
    const VaultObject looseFile = importBytes(QStringLiteral("loose"), "3", kept.id);
    const VaultObject stays = importBytes(QStringLiteral("stays"), "4", kept.id);
    // Trashing the folder Old takes inside1 and inside2 with it, while trashing the loose file
    // leaves its sibling "stays" where it is.
    ASSERT_TRUE(m_service->moveToTrash(trashedFolder).ok());
    ASSERT_TRUE(m_service->moveToTrash(looseFile).ok());

    m_service->load(Listing::trash());
    // Only subtree tops are listed: inside1 and inside2 are trashed as well but appear only
    // through their folder Old.
    EXPECT_EQ(names(m_service->items()), (QStringList { QStringLiteral("Old"), QStringLiteral("loose") }));

    // The listing of Kept hides the trashed loose file, and Kept becomes the current folder.
    m_service->load(Listing::folder(kept.id));
    EXPECT_EQ(names(m_service->items()), QStringList { QStringLiteral("stays") });
    EXPECT_EQ(m_service->currentFolderID(), kept.id);

    // A folder opened from the Trash shows what went there with it.
    m_service->load(Listing::folder(trashedFolder.id));
    EXPECT_EQ(names(m_service->items()), (QStringList { QStringLiteral("inside1"), QStringLiteral("inside2") }));
}

TEST_F(ListingTest, BreadcrumbRunsFromRootAndSurvivesMissingAncestorsAndCycles)
{
    const VaultObject a = folder(QStringLiteral("A"));
    const VaultObject b = folder(QStringLiteral("B"), a.id);
    const VaultObject c = folder(QStringLiteral("C"), b.id);
    m_service->load(Listing::folder(c.id));
    EXPECT_EQ(names(m_service->breadcrumb()), (QStringList { QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C") }));

    // Deleting A's row straight from the database leaves B pointing at a parent that no longer
    // exists; the breadcrumb ends at B instead of failing.
    ASSERT_TRUE(m_db->deleteObject(a.id).ok());
    m_service->load(Listing::folder(c.id));
    EXPECT_EQ(names(m_service->breadcrumb()), (QStringList { QStringLiteral("B"), QStringLiteral("C") }));

    // B and C point at each other.
    VaultObject looped = row(b.id);
    // Giving B the parent C closes a loop, so the walk is cut off at kBreadcrumbLimit entries and
    // still reports no error.
    looped.parentID = c.id;
    ASSERT_TRUE(m_db->updateObject(looped).ok());
    m_service->load(Listing::folder(c.id));
    EXPECT_EQ(m_service->breadcrumb().size(), FileManagerService::kBreadcrumbLimit);
    EXPECT_FALSE(m_service->lastErrorMessage().has_value());

    // A listing that is not a folder has neither a breadcrumb nor a current folder.
    m_service->load(Listing::recent());
    EXPECT_TRUE(m_service->breadcrumb().isEmpty());
    EXPECT_FALSE(m_service->currentFolderID().has_value());
}

TEST_F(ListingTest, NamesAreLockedUnreadableOrCachedAndLockClearsEverything)
{
    const VaultObject good = importBytes(QStringLiteral("report.pdf"), "data");
    VaultObject damaged = importBytes(QStringLiteral("zzz"), "data");
    // Flipping bits in the last byte of the sealed name leaves a value that can no longer be
    // opened, so its display name must be the placeholder.
    damaged.name[damaged.name.size() - 1] = static_cast<char>(damaged.name.at(damaged.name.size() - 1) ^ 0x55);
    ASSERT_TRUE(m_db->updateObject(damaged).ok());

    // A fresh service has nothing cached: names come from the sealed bytes.
    m_service = std::make_unique<FileManagerService>(*m_vault, *m_db, std::make_unique<FakeFileOpener>(m_opened));
    m_service->load(Listing::folder());
    // The placeholder sorts like any name ("report.pdf" < "Unreadable item").
    EXPECT_EQ(names(m_service->items()), (QStringList { QStringLiteral("report.pdf"), QStringLiteral("Unreadable item") }));

    // Counting starts before lock(), and exactly one itemsChanged is expected over lock() and
    // clearSensitiveCaches() together.
    const auto itemsChanged = countEmissions(&FileManagerService::itemsChanged);
    m_vault->lock();
    // Cached names stay readable until the caches are cleared on lock.
    EXPECT_EQ(m_service->displayName(good), QStringLiteral("report.pdf"));
    m_service->clearSensitiveCaches();
    EXPECT_TRUE(m_service->items().isEmpty());
    EXPECT_EQ(*itemsChanged, 1);
    // With the vault locked and the caches gone, names fall back to the locked placeholder, yet
    // the current listing is kept so reload() can show it again after unlock.
    EXPECT_EQ(m_service->displayName(good), QStringLiteral("Locked item"));
    EXPECT_EQ(m_service->currentListing(), Listing::folder());

    ASSERT_TRUE(m_vault->unlockWithKey(*s_key).ok());
    m_service->reload();
    EXPECT_EQ(names(m_service->items()), (QStringList { QStringLiteral("report.pdf"), QStringLiteral("Unreadable item") }));
    // The placeholder is never cached: a repaired name is read next time.
    ASSERT_TRUE(m_db->updateObject(row(good.id)).ok());
    VaultObject repaired = row(damaged.id);
    // The new name is sealed with the fixture key, so displayName can open it once it is read from
    // the row.
    repaired.name = CryptoEngine::shared().encrypt("fixed", *s_key)->ciphertext;
    ASSERT_TRUE(m_db->updateObject(repaired).ok());
    // The name is read afresh rather than the earlier "Unreadable item" coming back from a cache.
    EXPECT_EQ(m_service->displayName(repaired), QStringLiteral("fixed"));
}

TEST_F(ListingTest, QueryFailureEmptiesTheListAndReportsTheMessage)
{
    importBytes(QStringLiteral("a"), "a");
    m_service->load(Listing::folder());
    ASSERT_EQ(m_service->items().size(), 1);

    // A DatabaseManager given a provider that returns no value fails its queries, here with
    // "Database not initialized".
    DatabaseManager broken([]() -> std::optional<QString> { return std::nullopt; });
    FileManagerService service(*m_vault, broken, std::make_unique<FakeFileOpener>(m_opened));
    service.load(Listing::trash());
    EXPECT_TRUE(service.items().isEmpty());
    EXPECT_EQ(service.lastErrorMessage(), QStringLiteral("Database not initialized"));
    // Storage stats read as zero when the query fails.
    EXPECT_EQ(service.storageStats(), VaultStorageStats::zero());
    // clearLastError() drops the stored message.
    service.clearLastError();
    EXPECT_FALSE(service.lastErrorMessage().has_value());
}

// Names anywhere in the vault, each with the folders above it; nothing from the Trash.
TEST_F(ListingTest, SearchAcrossFoldersFindsDeepNamesWithTheirPath)
{
    auto makeFolder = [this](const QString& name, std::optional<QUuid> parent) { return *m_service->createFolder(name, parent); };
    const VaultObject a = makeFolder(QStringLiteral("A"), std::nullopt);
    const VaultObject b = makeFolder(QStringLiteral("B"), a.id);
    const VaultObject c = makeFolder(QStringLiteral("C"), b.id);
    // This folder and report.txt are the only live names that contain "report" in any case.
    const VaultObject deep = *m_service->createFolder(QStringLiteral("Quarterly report"), c.id);
    ASSERT_TRUE(m_service->importFile(makeFile(QStringLiteral("report.txt"), "r"), std::nullopt).ok());
    const VaultObject binned = makeFolder(QStringLiteral("Binned"), std::nullopt);
    // A matching folder inside a trashed folder must be left out of the search.
    ASSERT_TRUE(m_service->createFolder(QStringLiteral("old REPORT"), binned.id).ok());
    ASSERT_TRUE(m_service->moveToTrash(binned).ok());

    // The mixed-case query shows that matching ignores case.
    QFuture<std::vector<PlacedItem>> search = m_service->searchAllFolders(QStringLiteral("rEpOrT"));
    // The search result arrives through a QFuture, so the loop keeps handling events, waiting up
    // to 50 ms each time, until the future reports it is finished.
    while (!search.isFinished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const std::vector<PlacedItem> hits = search.result();
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].item.id, deep.id); // folders first
    // folderPath joins the ancestor names from the root with "/", and folderIDs lists the same
    // ancestors in the same order.
    EXPECT_EQ(hits[0].folderPath, QStringLiteral("A/B/C"));
    EXPECT_EQ(hits[0].folderIDs, (std::vector<QUuid> { a.id, b.id, c.id }));
    // A file at the top of the vault has an empty path and an empty id list.
    EXPECT_EQ(m_service->displayName(hits[1].item), QStringLiteral("report.txt"));
    EXPECT_TRUE(hits[1].folderPath.isEmpty());
    EXPECT_TRUE(hits[1].folderIDs.empty());
}
