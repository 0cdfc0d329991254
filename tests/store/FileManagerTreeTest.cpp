/*
 * Tests the service operations that change the vault tree: name checking, creating and renaming
 * with sealed names, moving to and restoring from the Trash, permanent deletion, emptying the
 * Trash and moves between folders. Tests read rows straight from the database through fixture
 * helpers to see what each call stored. Some install SQLite triggers through execSql so that a
 * chosen update or delete aborts part-way. Failures are checked both for their error kind or
 * message and for the rows and payload files they leave unchanged.
 */
#include "StoreFixture.h"


using namespace Quillbox;
using Quillbox::Testing::StoreTest;

namespace {

// Adds two row probes: inTrash reads the stored trash flag, and exists asks the database whether
// the row is still there.
class TreeTest : public StoreTest {
protected:
    bool inTrash(const VaultObject& item) { return row(item.id).isInTrash; }
    bool exists(const VaultObject& item) { return m_db->fetchObject(item.id)->has_value(); }
};

// The one message checkName gives for every refused case below, whatever the reason.
const QString kInvalidName = QStringLiteral("Names cannot be empty or contain “/”, “\\”, or “:”.");

} // namespace

TEST(NameCheckTest, TrimsAndRefusesWhatCannotBeAName)
{
    struct Case {
        QString input;
        std::optional<QString> accepted;
    };
    const QString emoji = QStringLiteral("\U0001F600"); // one character, two UTF-16 units
    // Whitespace at either end, tabs, newlines and an em space included, is trimmed before
    // checking. All-space input therefore becomes empty and " .. " becomes "..", both refused;
    // "..." and ".hidden" pass. Length counts characters, not UTF-16 units: 255 emoji (510 units)
    // pass, and 256 emoji fail just as 256 x do.
    const Case cases[] = {
        { QStringLiteral("  Reports  "), QStringLiteral("Reports") },
        { QStringLiteral("\n\tReports\u2003"), QStringLiteral("Reports") },
        { QString(255, u'x'), QString(255, u'x') },
        { emoji.repeated(255), emoji.repeated(255) },
        { QString(256, u'x'), std::nullopt },
        { emoji.repeated(256), std::nullopt },
        { QString(), std::nullopt },
        { QStringLiteral("    "), std::nullopt },
        { QStringLiteral("."), std::nullopt },
        { QStringLiteral(".."), std::nullopt },
        { QStringLiteral(" .. "), std::nullopt },
        { QStringLiteral("a/b"), std::nullopt },
        { QStringLiteral("a\\b"), std::nullopt },
        { QStringLiteral("a:b"), std::nullopt },
        { QStringLiteral("...") , QStringLiteral("...") },
        { QStringLiteral(".hidden"), QStringLiteral(".hidden") },
    };
    for (const Case& c : cases) {
        // Only the first 20 characters label the trace, which keeps the long cases readable.
        SCOPED_TRACE(qPrintable(c.input.left(20)));
        auto checked = FileManagerService::checkName(c.input);
        if (c.accepted) {
            ASSERT_TRUE(checked.ok());
            // An accepted name comes back trimmed, not as it was given.
            EXPECT_EQ(*checked, *c.accepted);
        } else {
            ASSERT_FALSE(checked.ok());
            EXPECT_TRUE(checked.error().is(FileManagerError::invalidName));
            EXPECT_EQ(checked.error().message(), kInvalidName);
        }
    }
}

TEST_F(TreeTest, CreateAndRenameSealNamesAndNeedTheKey)
{
    // The stored name is the trimmed one, sealed with the vault key; a folder gets size 0 and no
    // payload file.
    const VaultObject reports = folder(QStringLiteral("  Reports  "));
    EXPECT_EQ(reports.type, VaultObjectType::folder);
    EXPECT_EQ(reports.size, 0);
    EXPECT_EQ(*CryptoEngine::shared().decryptFull(row(reports.id).name, *s_key), QByteArray("Reports"));
    EXPECT_FALSE(QFile::exists(payloadPath(reports)));

    // A refused rename gives the same invalid-name message as creation.
    auto refused = m_service->rename(reports, QStringLiteral("a:b"));
    EXPECT_EQ(refused.error().message(), kInvalidName);
    ASSERT_TRUE(m_service->rename(reports, QStringLiteral("Reports 2024")).ok());
    EXPECT_EQ(*CryptoEngine::shared().decryptFull(row(reports.id).name, *s_key), QByteArray("Reports 2024"));

    // A row deleted meanwhile: the rename succeeds, changes no row, and updates the cache.
    const VaultObject gone = folder(QStringLiteral("Gone"));
    ASSERT_TRUE(m_db->deleteObject(gone.id).ok());
    ASSERT_TRUE(m_service->rename(gone, QStringLiteral("Renamed")).ok());
    EXPECT_FALSE(exists(gone));
    EXPECT_EQ(m_service->displayName(gone), QStringLiteral("Renamed"));

    // With the vault locked, calls that have to seal a name fail with the locked message.
    m_vault->lock();
    const QString locked = QStringLiteral("The vault is locked. Unlock it and try again.");
    EXPECT_EQ(m_service->createFolder(QStringLiteral("X"), std::nullopt).error().message(), locked);
    EXPECT_EQ(m_service->rename(reports, QStringLiteral("Y")).error().message(), locked);
    // Flags need no key.
    EXPECT_TRUE(m_service->toggleFavorite(reports).ok());
    EXPECT_TRUE(row(reports.id).isFavorite);
    // A second toggle clears the flag again.
    EXPECT_TRUE(m_service->toggleFavorite(reports).ok());
    EXPECT_FALSE(row(reports.id).isFavorite);
}

TEST_F(TreeTest, TrashAndRestoreWholeSubtreesOrSingleItems)
{
    const VaultObject top = folder(QStringLiteral("Top"));
    const VaultObject middle = folder(QStringLiteral("Middle"), top.id);
    const VaultObject leaf = importBytes(QStringLiteral("leaf.txt"), "leaf", middle.id);
    const VaultObject sibling = importBytes(QStringLiteral("sibling.txt"), "s", top.id);

    // Trashing the top folder flags every row below it, grandchildren included, not only direct
    // children.
    ASSERT_TRUE(m_service->moveToTrash(top).ok());
    for (const VaultObject& item : { top, middle, leaf, sibling })
        EXPECT_TRUE(inTrash(item));
    m_service->load(Listing::trash());
    // Only the top of the trashed subtree is listed.
    EXPECT_EQ(names(m_service->items()), QStringList { QStringLiteral("Top") });

    // One file out of the trashed folder: the folder stays in the trash.
    ASSERT_TRUE(m_service->restore(leaf).ok());
    EXPECT_FALSE(inTrash(leaf));
    EXPECT_TRUE(inTrash(middle));
    // The restored file shows up in the recent listing, while its trashed parent folders and
    // sibling do not.
    m_service->load(Listing::recent());
    EXPECT_EQ(names(m_service->items()), QStringList { QStringLiteral("leaf.txt") });

    // Restoring the top folder brings back the whole subtree, including Middle, which was still
    // trashed after the single restore.
    ASSERT_TRUE(m_service->restore(top).ok());
    for (const VaultObject& item : { top, middle, leaf, sibling })
        EXPECT_FALSE(inTrash(item));
}

// A failure half-way through a subtree must not leave the folder half in the trash.
TEST_F(TreeTest, TrashingIsAllOrNothing)
{
    const VaultObject top = folder(QStringLiteral("Top"));
    const VaultObject child = importBytes(QStringLiteral("child"), "c", top.id);
    const VaultObject grandchild = folder(QStringLiteral("grandchild"), top.id);
    // The trigger aborts only the update of the grandchild row, so trashing fails on one row of
    // the subtree while the others could be updated.
    const QByteArray sql = "CREATE TRIGGER refuse BEFORE UPDATE ON objects WHEN NEW.id = '" + uuidText(grandchild.id).toLatin1()
        + "' BEGIN SELECT RAISE(ABORT, 'no'); END;";
    execSql(sql.constData());
    auto trashed = m_service->moveToTrash(top);
    ASSERT_FALSE(trashed.ok());
    // The SQLite abort reaches the caller as the database layer's generic statement error.
    EXPECT_EQ(trashed.error().message(), QStringLiteral("Failed to execute statement"));
    // None of the three rows is left in the Trash after the failure.
    for (const VaultObject& item : { top, child, grandchild })
        EXPECT_FALSE(inTrash(item));
}

TEST_F(TreeTest, SubtreesAreCollectedOnceEvenWithCycles)
{
    const VaultObject a = folder(QStringLiteral("A"));
    const VaultObject b = folder(QStringLiteral("B"), a.id);
    const VaultObject c = folder(QStringLiteral("C"), b.id);
    // Giving A the parent C turns A, B, C into a loop.
    VaultObject looped = row(a.id);
    looped.parentID = c.id;
    ASSERT_TRUE(m_db->updateObject(looped).ok());
    // The walk still returns each of the three folders once, with the starting item first.
    auto subtree = m_service->collectSubtree(looped);
    ASSERT_TRUE(subtree.ok());
    ASSERT_EQ(subtree->size(), 3u);
    EXPECT_EQ(subtree->front().id, a.id);
    // Deleting the looped subtree leaves fetchAll(true) with no row at all.
    ASSERT_TRUE(m_service->deletePermanently(looped).ok());
    EXPECT_TRUE(m_db->fetchAll(true)->empty());
}

TEST_F(TreeTest, EmptyTrashDeletesTrashedSubtreesWithTheirPayloads)
{
    const VaultObject old = folder(QStringLiteral("Old"));
    const VaultObject inside = importBytes(QStringLiteral("inside"), "12345", old.id);
    const VaultObject loose = importBytes(QStringLiteral("loose"), "123");
    const VaultObject kept = importBytes(QStringLiteral("kept"), "1234567");
    ASSERT_TRUE(m_service->moveToTrash(old).ok());
    ASSERT_TRUE(m_service->moveToTrash(loose).ok());
    // Restored alone, but still below a trashed folder: it goes with the folder.
    ASSERT_TRUE(m_service->restore(inside).ok());
    // Stats count only items outside the Trash: inside (5 bytes) and kept (7 bytes) make 12 bytes
    // and two items.
    EXPECT_EQ(m_service->storageStats(), (VaultStorageStats { 5 + 7, 2, 0 }));

    // Emptying removes Old's subtree together with the restored inside, plus loose, leaving only
    // kept.
    ASSERT_TRUE(m_service->emptyTrash().ok());
    EXPECT_EQ(m_db->fetchAll(true)->size(), 1u);
    EXPECT_TRUE(exists(kept));
    for (const VaultObject& item : { inside, loose })
        EXPECT_FALSE(QFile::exists(payloadPath(item)));
    EXPECT_TRUE(QFile::exists(payloadPath(kept)));
    // Only kept is counted now: 7 bytes, one item.
    EXPECT_EQ(m_service->storageStats(), (VaultStorageStats { 7, 1, 0 }));

    // A second call finds the Trash already empty and emits no itemsChanged.
    const auto reloaded = countEmissions(&FileManagerService::itemsChanged);
    ASSERT_TRUE(m_service->emptyTrash().ok());
    EXPECT_EQ(*reloaded, 0);
}

// Rows go before payloads, so a delete that fails leaves every item whole; and a payload
// name from the database is never followed outside the objects folder.
TEST_F(TreeTest, FailedDeleteKeepsContentsAndPayloadNamesStayInsideTheVault)
{
    const VaultObject file = importBytes(QStringLiteral("file"), "contents");
    // The trigger makes every delete of an objects row abort.
    execSql("CREATE TRIGGER refuse BEFORE DELETE ON objects BEGIN SELECT RAISE(ABORT, 'no'); END;");
    ASSERT_FALSE(m_service->deletePermanently(file).ok());
    EXPECT_TRUE(exists(file));
    // The payload still opens after the failed delete.
    EXPECT_EQ(*m_service->decryptContents(file), QByteArray("contents"));
    execSql("DROP TRIGGER refuse;");

    const QString outside = makeFile(QStringLiteral("victim"), "not yours");
    VaultObject forged = importBytes(QStringLiteral("forged"), "x");
    // The stored objectID becomes a relative path that leads out of the objects folder to a file
    // beside it.
    forged.objectID = QDir(objectsDir()).relativeFilePath(outside);
    ASSERT_TRUE(m_db->updateObject(forged).ok());
    // A payload name that leads outside is reported as file not found instead of being read.
    EXPECT_TRUE(m_service->decryptContents(forged).error().is(FileManagerError::fileNotFound));
    // Deletion reports success, and the outside file is untouched.
    ASSERT_TRUE(m_service->deletePermanently(forged).ok());
    EXPECT_TRUE(QFile::exists(outside));
}

// A move changes the parent link and nothing else: the payload keeps its bytes, the name
// its sealed form; moves that would loop or land in the Trash are refused and change nothing.
TEST_F(TreeTest, MovesChangeOnlyTheParentAndRefuseLoopsAndTheTrash)
{
    const VaultObject top = folder(QStringLiteral("Top"));
    const VaultObject middle = folder(QStringLiteral("Middle"), top.id);
    const VaultObject deep = folder(QStringLiteral("Deep"), middle.id);
    const VaultObject other = folder(QStringLiteral("Other"));
    const VaultObject binned = folder(QStringLiteral("Binned"));
    const VaultObject binnedChild = folder(QStringLiteral("Binned child"), binned.id);
    const VaultObject file = importBytes(QStringLiteral("notes.txt"), "some notes", top.id);
    ASSERT_TRUE(m_service->moveToTrash(binned).ok());

    // The sealed payload bytes are captured before the move so they can be compared afterwards.
    QFile payload(payloadPath(file));
    ASSERT_TRUE(payload.open(QIODevice::ReadOnly));
    const QByteArray sealed = payload.readAll();
    payload.close();
    const VaultObject before = row(file.id);

    ASSERT_TRUE(m_service->moveItem(file, deep.id).ok());
    VaultObject after = row(file.id);
    EXPECT_EQ(after.parentID, std::optional<QUuid>(deep.id));
    // Copying the old parent back makes the equality below cover only the columns the move must
    // not touch.
    after.parentID = before.parentID;
    EXPECT_EQ(after, before); // every other column as it was
    ASSERT_TRUE(payload.open(QIODevice::ReadOnly));
    EXPECT_EQ(payload.readAll(), sealed);
    // The payload still opens with the row as it now stands.
    EXPECT_EQ(*m_service->decryptContents(row(file.id)), QByteArray("some notes"));

    // The whole folder goes with its contents; to the top of the vault and back.
    ASSERT_TRUE(m_service->moveItem(middle, other.id).ok());
    // Deep's parent is still Middle: only the moved folder's own row changes.
    EXPECT_EQ(row(deep.id).parentID, std::optional<QUuid>(middle.id));
    // An empty destination moves the item to the top of the vault.
    ASSERT_TRUE(m_service->moveItem(middle, std::nullopt).ok());
    EXPECT_EQ(row(middle.id).parentID, std::nullopt);
    // Middle returns under Top so the refusals below see the chain Top, Middle, Deep.
    ASSERT_TRUE(m_service->moveItem(middle, top.id).ok());

    // A name that is already there is allowed, as for a rename.
    const VaultObject twin = importBytes(QStringLiteral("notes.txt"), "twin", top.id);
    // twin moves into Deep beside the earlier notes.txt without conflict.
    ASSERT_TRUE(m_service->moveItem(twin, deep.id).ok());

    struct Refusal {
        const char* what;
        VaultObject item;
        std::optional<QUuid> destination;
        FileManagerError error;
    };
    // Loops are caught when the destination lies several levels below the item. Trashed sources
    // and destinations, including those inside trashed folders, are read-only. A file or an
    // unknown id is not a usable destination.
    const Refusal refusals[] = {
        { "into itself", top, top.id, FileManagerError::moveIntoItself },
        { "into its child", top, middle.id, FileManagerError::moveIntoItself },
        { "three levels down", top, deep.id, FileManagerError::moveIntoItself },
        { "into a trashed folder", file, binned.id, FileManagerError::readOnlyLocation },
        { "into a folder inside a trashed one", file, binnedChild.id, FileManagerError::readOnlyLocation },
        { "an item in the Trash", binnedChild, other.id, FileManagerError::readOnlyLocation },
        { "into a file", middle, twin.id, FileManagerError::destinationUnavailable },
        { "into a folder that is gone", file, QUuid::createUuid(), FileManagerError::destinationUnavailable },
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        // Each refused move must leave the row exactly as it was read before the attempt.
        const VaultObject unchanged = row(refusal.item.id);
        auto moved = m_service->moveItem(refusal.item, refusal.destination);
        ASSERT_FALSE(moved.ok());
        EXPECT_TRUE(moved.error().is(refusal.error)) << qPrintable(moved.error().message());
        EXPECT_EQ(row(refusal.item.id), unchanged);
    }
    // A destination whose folder row is gone still takes items: its path just ends there.
    const VaultObject lostParent = folder(QStringLiteral("Lost parent"));
    const VaultObject orphan = folder(QStringLiteral("Orphan"), lostParent.id);
    ASSERT_TRUE(m_db->deleteObject(lostParent.id).ok());
    ASSERT_TRUE(m_service->moveItem(twin, orphan.id).ok());
    EXPECT_EQ(row(twin.id).parentID, std::optional<QUuid>(orphan.id));

    // A restored child of a trashed folder is not in the Trash itself, but still lies inside it.
    ASSERT_TRUE(m_service->restore(binnedChild).ok());
    // The refusal also leaves file where the earlier move put it, in Deep.
    EXPECT_TRUE(m_service->moveItem(file, binnedChild.id).error().is(FileManagerError::readOnlyLocation));
    EXPECT_EQ(row(file.id).parentID, std::optional<QUuid>(deep.id));
}
