// The window follows what another process (the command-line tool, a second copy) does to
// the vault: a second database connection and file service on the same vault stand in
// for it, and the window's watcher is polled by hand.
#include "MainWindowFixture.h"

#include "Quillbox/Features/app/screens/VaultChangeWatcher.h"

#include <QAction>
#include <QFile>
#include <QSignalSpy>
#include <QToolButton>
#include <QTreeWidget>

using namespace Quillbox;
using namespace Quillbox::Testing;

namespace {

// Another process working on the same vault folder, with a connection of its own.
struct OtherProcess {
    // Members are built in declaration order: database, vault, files. The database's directory
    // lambda reads vault only when it is called, by which time vault exists.
    explicit OtherProcess(const QString& root)
        : database(std::make_unique<DatabaseManager>([this] { return vault->getVaultDirectory(); }))
        , vault(std::make_unique<VaultManager>([root]() -> std::optional<QString> { return root; }, *database))
        , files(*vault, *database)
    {
    }
    // Closes the second connection when this process goes away.
    ~OtherProcess() { database->close(); }

    // Reloads the top-level listing on every call so that it sees the latest state, and returns
    // the first object whose display name matches, or nullopt if none does.
    std::optional<VaultObject> item(const QString& name)
    {
        files.load(Listing::folder());
        for (const VaultObject& object : files.items()) {
            if (files.displayName(object) == name)
                return object;
        }
        return std::nullopt;
    }

    std::unique_ptr<DatabaseManager> database;
    std::unique_ptr<VaultManager> vault;
    FileManagerService files;
};

class OutsideChangesTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        other = std::make_unique<OtherProcess>(temp.root.path());
        // The second connection unlocks with the same password, so that it can write to the vault.
        ASSERT_TRUE(other->vault->unlockVault(kTestPassword));
    }

    // The first-column texts of the top-level rows, in order; the list is empty if the item list
    // is not found.
    QStringList rows()
    {
        QStringList names;
        auto* list = find<QTreeWidget>(QStringLiteral("itemList"));
        for (int i = 0; list && i < list->topLevelItemCount(); ++i)
            names << list->topLevelItem(i)->text(0);
        return names;
    }

    // Drives the watcher once by hand, then settles so that any reload it started reaches the
    // widgets.
    void poll()
    {
        controller().changeWatcher().poll();
        settle();
    }

    std::unique_ptr<OtherProcess> other;
};

TEST_F(OutsideChangesTest, TheListingAndTheDetailFollowAnotherProcess)
{
    view();
    ASSERT_TRUE(controller().changeWatcher().isRunning()) << "the window watches from the moment it shows";
    const QUuid notes = itemNamed(QStringLiteral("notes.txt"))->id;
    // Selects notes.txt so that each case can check what happens to the selection and to the
    // detail.
    controller().selectItem(notes);
    settle();

    struct Case {
        const char* what;
        std::function<void()> elsewhere;
        QStringList expectedRows;
        bool selectionStays;
    };
    // The cases build on one another: each expected list includes the earlier changes, and after
    // the rename the selected item is groceries.txt. In these expectations the folders come ahead
    // of the files.
    const Case cases[] = {
        { "rename",
          [&] { ASSERT_TRUE(other->files.rename(*other->item(QStringLiteral("notes.txt")), QStringLiteral("groceries.txt"))); },
          { QStringLiteral("Travel Plans"), QStringLiteral("groceries.txt"), QStringLiteral("Quarterly Report.pdf") }, true },
        { "new folder", [&] { ASSERT_TRUE(other->files.createFolder(QStringLiteral("Receipts"), std::nullopt)); },
          { QStringLiteral("Receipts"), QStringLiteral("Travel Plans"), QStringLiteral("groceries.txt"),
            QStringLiteral("Quarterly Report.pdf") },
          true },
        { "import",
          [&] {
              ASSERT_EQ(other->files.importFilesNow({ sourceFile(QStringLiteral("bill.txt"), QByteArrayLiteral("due")) }, std::nullopt)
                            .imported,
                        1);
          },
          { QStringLiteral("Receipts"), QStringLiteral("Travel Plans"), QStringLiteral("bill.txt"), QStringLiteral("groceries.txt"),
            QStringLiteral("Quarterly Report.pdf") },
          true },
        { "trash", [&] { ASSERT_TRUE(other->files.moveToTrash(*other->item(QStringLiteral("groceries.txt")))); },
          { QStringLiteral("Receipts"), QStringLiteral("Travel Plans"), QStringLiteral("bill.txt"),
            QStringLiteral("Quarterly Report.pdf") },
          false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QStringList before = rows();
        c.elsewhere();
        // The outside change stays invisible until the watcher is polled.
        EXPECT_EQ(rows(), before) << "nothing moves before the watcher looks";
        poll();
        EXPECT_EQ(rows(), c.expectedRows);
        // Only the trash case clears the selection.
        EXPECT_EQ(controller().selectedItemID() == notes, c.selectionStays);
        if (c.selectionStays)
            EXPECT_EQ(text(QStringLiteral("detailName")), QStringLiteral("groceries.txt")) << "the detail shows the new name";
        else
            EXPECT_NE(find<QLabel>(QStringLiteral("noSelectionLabel")), nullptr) << "a trashed item no longer shows as in the vault";
    }
}

TEST_F(OutsideChangesTest, OwnChangesAndAGoneFolder)
{
    view();
    // Counts the databaseChanged emissions from the window's watcher.
    QSignalSpy changes(&controller().changeWatcher(), &VaultChangeWatcher::databaseChanged);
    // This window's own changes reload by themselves; the watcher does not count them.
    ASSERT_TRUE(files.createFolder(QStringLiteral("Mine"), std::nullopt));
    poll();
    EXPECT_EQ(changes.count(), 0);

    // The folder shown is deleted elsewhere: the window goes back to the top.
    controller().openItem(*itemNamed(QStringLiteral("Travel Plans")));
    // This waits up to 5000 ms for the folder to open before deleting it elsewhere.
    ASSERT_TRUE(waitUntil([&] { return files.currentFolderID() == folderID; }, 5000));
    auto gone = other->item(QStringLiteral("Travel Plans"));
    ASSERT_TRUE(gone);
    ASSERT_TRUE(other->files.deletePermanently(*gone));
    poll();
    EXPECT_EQ(changes.count(), 1);
    // An empty current folder means the window is back at the top level.
    EXPECT_FALSE(files.currentFolderID().has_value());
    EXPECT_TRUE(rows().contains(QStringLiteral("notes.txt")));
    EXPECT_FALSE(rows().contains(QStringLiteral("Travel Plans")));
}

TEST_F(OutsideChangesTest, HiddenAppsAndBackupsAreWatchedToo)
{
    QTemporaryDir folder;
    const QString manifest = folder.filePath(QStringLiteral("manifest.bin"));
    int reloads = 0;
    bool backupRunning = false;
    // The watcher's stamp for hidden apps is the manifest file's stamp; each reload it triggers is
    // counted.
    shell.hiddenAppsStamp = [&] { return VaultChangeWatcher::fileStamp(manifest); };
    shell.reloadHiddenApps = [&] { ++reloads; };
    shell.isBackupRunning = [&] { return backupRunning; };
    view();
    // Counting starts after view(), so any reload made while the window is shown is left out.
    const int atStart = reloads;
    auto write = [&](const QByteArray& bytes) {
        // Written as the list is: a new file renamed over the old one.
        QFile file(manifest + QStringLiteral(".new"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        // The old file is removed first because QFile::rename fails when the target name already
        // exists.
        QFile::remove(manifest);
        ASSERT_TRUE(QFile::rename(manifest + QStringLiteral(".new"), manifest));
    };
    write("one");
    poll();
    EXPECT_EQ(reloads, atStart + 1);
    poll();
    EXPECT_EQ(reloads, atStart + 1) << "unchanged: not read again";
    write("two");
    poll();
    EXPECT_EQ(reloads, atStart + 2);
    // A deleted manifest counts as a change too and brings the third reload.
    QFile::remove(manifest);
    poll();
    EXPECT_EQ(reloads, atStart + 3);

    // While a backup or restore runs, New Folder and Import are off, in the menu too.
    auto* newFolder = find<QToolButton>(QStringLiteral("newFolderButton"));
    auto* import = find<QToolButton>(QStringLiteral("importButton"));
    ASSERT_TRUE(newFolder->isEnabled() && import->isEnabled());
    // The shell hook reads this flag, so the change takes effect at the next poll.
    backupRunning = true;
    poll();
    EXPECT_FALSE(newFolder->isEnabled());
    EXPECT_FALSE(import->isEnabled());
    EXPECT_FALSE(window->findChild<QAction*>(QStringLiteral("newFolderAction"))->isEnabled());
    // Called directly, bypassing the disabled button, to show that the controller itself opens no
    // sheet while a backup runs.
    controller().beginNewFolder();
    settle();
    EXPECT_TRUE(secondaryWindows(true).isEmpty()) << "no sheet, and so no error box, while the vault is copied";
    backupRunning = false;
    poll();
    EXPECT_TRUE(newFolder->isEnabled());
    EXPECT_TRUE(import->isEnabled());
}

} // namespace
