// The file list as a desktop file list: "Move to…", drags onto folders and breadcrumbs,
// files and folders dropped in from outside, drags out to the desktop, type icons and the
// search over every folder.
#include "MainWindowFixture.h"

#include "Quillbox/Features/app/ui/FilesView.h"

#include <QDialog>
#include <QDir>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

using namespace Quillbox;
using namespace Quillbox::Testing;

namespace {

// The item-data role from which the test reads the theme icon name of a row.
constexpr int kIconNameRole = Qt::UserRole + 2;

class FilesDesktopTest : public MainWindowTest {
protected:
    QTreeWidget* list() { return find<QTreeWidget>(QStringLiteral("itemList")); }
    FilesView* filesView() { return find<FilesView>(QStringLiteral("filesView")); }

    // The first row whose text matches exactly, or nullptr when there is none: value(0) on an
    // empty list gives a null pointer.
    QTreeWidgetItem* row(const QString& name) { return list()->findItems(name, Qt::MatchExactly).value(0); }

    // A drop of `data` onto the row named `target` (none: the empty space below the rows),
    // as the window system delivers it: enter, move, drop.
    bool dropOnList(QMimeData* data, const QString& target)
    {
        QWidget* viewport = list()->viewport();
        // The default point is the middle of the viewport's width, 4 px above its bottom edge,
        // below the rows. For a 400×300 viewport that is (200, 296).
        QPoint point(viewport->width() / 2, viewport->height() - 4);
        if (!target.isEmpty()) {
            QTreeWidgetItem* item = row(target);
            // This uses EXPECT rather than ASSERT because the helper returns a value; a missing
            // row still fails the test and counts as a refused drop.
            EXPECT_NE(item, nullptr) << target.toStdString();
            if (!item)
                return false;
            point = list()->visualItemRect(item).center();
        }
        return deliverDrop(viewport, point, data);
    }

    // The events are sent synchronously in the order enter, move, drop. The helper returns false
    // as soon as the widget refuses one of them. Settling before reading the drop result lets any
    // work the drop queued finish first.
    static bool deliverDrop(QWidget* widget, const QPoint& point, QMimeData* data)
    {
        const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent enter(point, actions, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &enter);
        if (!enter.isAccepted())
            return false;
        QDragMoveEvent move(point, actions, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &move);
        if (!move.isAccepted())
            return false;
        QDropEvent drop(QPointF(point), actions, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &drop);
        settle();
        return drop.isAccepted();
    }

    // Reads the stored, still-encrypted payload at objects/<objectID> under the vault directory.
    // Tests compare it before and after an operation to show the bytes were not rewritten.
    QByteArray payloadOf(const VaultObject& item)
    {
        QFile payload(QDir(*temp.vault->getVaultDirectory()).filePath(QStringLiteral("objects/") + item.objectID));
        EXPECT_TRUE(payload.open(QIODevice::ReadOnly));
        return payload.readAll();
    }

    // Dereferences both layers of fetchObject's result without checking, so the id must exist in
    // the database.
    VaultObject rowOf(const QUuid& id) { return **temp.database->fetchObject(id); }
};

TEST_F(FilesDesktopTest, MoveToChooserOffersFoldersAndMovesWithoutReencrypting)
{
    view();
    // Receipts is created under the fixture's folder, which the expected chooser titles show to be
    // Travel Plans.
    auto sub = files.createFolder(QStringLiteral("Receipts"), folderID);
    ASSERT_TRUE(sub);
    files.load(Listing::folder());
    settle();
    const VaultObject notes = *itemNamed(QStringLiteral("notes.txt"));
    const QByteArray sealed = payloadOf(notes);

    // A folder is never offered itself or what lies inside it.
    contextAction(QStringLiteral("Travel Plans"), QStringLiteral("Move to\u2026"));
    auto* chooser = dialog<QDialog>(QStringLiteral("moveChooser"));
    ASSERT_NE(chooser, nullptr);
    auto* destinations = chooser->findChild<QListWidget*>(QStringLiteral("moveDestinations"));
    // Only "All Files" remains once Travel Plans itself and the Receipts folder inside it are left
    // out.
    ASSERT_EQ(destinations->count(), 1);
    EXPECT_EQ(destinations->item(0)->text(), QStringLiteral("All Files"));
    chooser->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
    settle();
    // Cancelling must clear the pending move target, not just close the dialog.
    EXPECT_FALSE(controller().files().moveTarget().has_value());

    contextAction(QStringLiteral("notes.txt"), QStringLiteral("Move to\u2026"));
    chooser = dialog<QDialog>(QStringLiteral("moveChooser"));
    ASSERT_NE(chooser, nullptr);
    destinations = chooser->findChild<QListWidget*>(QStringLiteral("moveDestinations"));
    QStringList titles;
    for (int i = 0; i < destinations->count(); ++i)
        titles << destinations->item(i)->text();
    EXPECT_EQ(titles, (QStringList { QStringLiteral("All Files"), QStringLiteral("Travel Plans"),
                                     QStringLiteral("Travel Plans/Receipts") }));
    // Row 2 is "Travel Plans/Receipts" in the list checked just above.
    destinations->setCurrentRow(2);
    chooser->findChild<QPushButton*>(QStringLiteral("moveButton"))->click();
    settle();
    EXPECT_FALSE(controller().files().moveTarget().has_value());
    EXPECT_FALSE(itemNamed(QStringLiteral("notes.txt")).has_value()) << "gone from the listing shown";
    VaultObject moved = rowOf(notes.id);
    EXPECT_EQ(moved.parentID, std::optional<QUuid>(sub->id));
    // The payload bytes are identical, so the move changed only the database row and did not
    // re-encrypt the file.
    EXPECT_EQ(payloadOf(moved), sealed);
    // Putting the old parent back makes the whole-row comparison prove that nothing but the parent
    // changed.
    moved.parentID = notes.parentID;
    EXPECT_EQ(moved, notes);
    EXPECT_TRUE(secondaryWindows(true).isEmpty());
}

TEST_F(FilesDesktopTest, DragsOntoFolderRowsAndBreadcrumbsMoveItems)
{
    view();
    const VaultObject notes = *itemNamed(QStringLiteral("notes.txt"));
    const VaultObject travel = *itemNamed(QStringLiteral("Travel Plans"));

    // Onto a file or the empty space: nothing to move into.
    std::unique_ptr<QMimeData> data(filesView()->dragDataFor(notes));
    // A file row and the empty space are both refused, so no move and no import starts.
    EXPECT_FALSE(dropOnList(data.get(), QStringLiteral("Quarterly Report.pdf")));
    EXPECT_FALSE(dropOnList(data.get(), QString()));
    // A folder onto itself: refused before anything is asked of the vault.
    std::unique_ptr<QMimeData> folderData(filesView()->dragDataFor(travel));
    EXPECT_FALSE(dropOnList(folderData.get(), QStringLiteral("Travel Plans")));
    // The folder's drag data has no uri-list, so it cannot be dropped onto the desktop as files.
    EXPECT_FALSE(folderData->hasFormat(QStringLiteral("text/uri-list"))) << "folders are not exported by dragging";

    // The drag under way is the latest one the window started.
    data.reset(filesView()->dragDataFor(notes));
    // Dropping onto a folder row is accepted and moves the file into that folder without the
    // import confirmation.
    ASSERT_TRUE(dropOnList(data.get(), QStringLiteral("Travel Plans")));
    settle();
    EXPECT_FALSE(controller().files().showDropConfirm()) << "a move, not an import";
    EXPECT_EQ(rowOf(notes.id).parentID, std::optional<QUuid>(travel.id));
    EXPECT_FALSE(controller().showError());

    // Inside the folder, the breadcrumb's "All Files" takes it back to the top.
    controller().files().openItem(travel);
    settle();
    auto* root = find<QPushButton>(QStringLiteral("breadcrumbRoot"));
    ASSERT_NE(root, nullptr);
    const std::optional<VaultObject> inside = itemNamed(QStringLiteral("notes.txt"));
    ASSERT_TRUE(inside.has_value());
    data.reset(filesView()->dragDataFor(*inside));
    // The breadcrumb button is itself a drop target; the drop is delivered straight to it.
    ASSERT_TRUE(deliverDrop(root, root->rect().center(), data.get()));
    settle();
    // A parent of nullopt means the top level, "All Files".
    EXPECT_EQ(rowOf(notes.id).parentID, std::nullopt);

    // The grid drags and takes drops as the list does.
    auto* grid = find<QListWidget>(QStringLiteral("itemGrid"));
    EXPECT_TRUE(grid->dragEnabled());
    EXPECT_TRUE(grid->viewport()->acceptDrops());

    // Data from another program carrying our format is not a move.
    QMimeData foreign;
    // This data carries the item format with a real id but was not made by dragDataFor. It matches
    // no drag the window started, so it is refused and the file stays where it is.
    foreign.setData(QStringLiteral("application/x-qeltvault-item"), notes.id.toString(QUuid::WithoutBraces).toLatin1());
    controller().files().goToRoot();
    settle();
    EXPECT_FALSE(dropOnList(&foreign, QStringLiteral("Travel Plans")));
    EXPECT_EQ(rowOf(notes.id).parentID, std::nullopt);
}

TEST_F(FilesDesktopTest, DroppedFilesAndFoldersImportAfterTheConfirmation)
{
    view();
    const QString loose = sourceFile(QStringLiteral("dropped.txt"), QByteArrayLiteral("dropped"));
    const QString tree = sources.filePath(QStringLiteral("Album"));
    ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/Inner")));
    // A 2048-byte file two folders deep, to show that a dropped folder is imported with its whole
    // tree.
    sourceFile(QStringLiteral("Album/Inner/pic.png"), QByteArray(2048, 'p'));

    QMimeData data;
    data.setUrls({ QUrl::fromLocalFile(loose), QUrl::fromLocalFile(tree) });
    // Cancelled: nothing happens to the originals.
    ASSERT_TRUE(dropOnList(&data, QString()));
    QMessageBox* confirm = dialog(QStringLiteral("dropConfirmDialog"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), QStringLiteral("Import Dropped Items?"));
    EXPECT_TRUE(confirm->informativeText().contains(QStringLiteral("originals are securely removed")));
    confirm->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
    settle();
    EXPECT_FALSE(controller().files().showDropConfirm());
    // After Cancel the original file is still on disk.
    EXPECT_TRUE(QFile::exists(loose));

    // Onto a folder row: into that folder, the tree with it.
    ASSERT_TRUE(dropOnList(&data, QStringLiteral("Travel Plans")));
    confirm = dialog(QStringLiteral("dropConfirmDialog"));
    ASSERT_NE(confirm, nullptr);
    confirm->findChild<QPushButton*>(QStringLiteral("importButton"))->click();
    // The import runs in the background, so the test waits up to 10000 ms for it to finish and for
    // the original to be removed.
    ASSERT_TRUE(waitUntil([&] { return !files.isImporting() && !QFile::exists(loose); }, 10000));
    settle();
    EXPECT_FALSE(controller().showError()) << controller().errorMessage().toStdString();
    // The dropped folder tree is removed along with the loose file.
    EXPECT_FALSE(QFileInfo::exists(tree));

    controller().files().openItem(*itemNamed(QStringLiteral("Travel Plans")));
    settle();
    QStringList names;
    for (const VaultObject& item : files.items())
        names << files.displayName(item);
    // Both dropped items land in Travel Plans next to its existing tickets.txt.
    EXPECT_EQ(names, (QStringList { QStringLiteral("Album"), QStringLiteral("dropped.txt"), QStringLiteral("tickets.txt") }));
    controller().files().openItem(*itemNamed(QStringLiteral("Album")));
    settle();
    controller().files().openItem(*itemNamed(QStringLiteral("Inner")));
    settle();
    const std::optional<VaultObject> picture = itemNamed(QStringLiteral("pic.png"));
    ASSERT_TRUE(picture.has_value());
    // The nested file decrypts back to its original 2048 bytes.
    EXPECT_EQ(*files.decryptContents(*picture), QByteArray(2048, 'p'));
}

TEST_F(FilesDesktopTest, DraggingOutWritesAPlainCopyOnlyWhenTheDropAsks)
{
    view();
    const VaultObject notes = *itemNamed(QStringLiteral("notes.txt"));
    std::unique_ptr<QMimeData> data(filesView()->dragDataFor(notes));
    // Asking what is offered writes nothing.
    EXPECT_TRUE(data->hasUrls());
    EXPECT_TRUE(data->formats().contains(QStringLiteral("text/uri-list")));

    // Reading the URLs is what writes the plain copy, which then appears in a folder outside the
    // vault.
    const QList<QUrl> urls = data->urls();
    ASSERT_EQ(urls.size(), 1);
    ASSERT_TRUE(urls.first().isLocalFile());
    const QString path = urls.first().toLocalFile();
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("notes.txt"));
    const QString vault = QDir(*temp.vault->getVaultDirectory()).canonicalPath();
    // The trailing slash keeps a sibling folder whose name merely starts with the vault's path
    // from counting as inside it.
    EXPECT_FALSE(QFileInfo(path).canonicalFilePath().startsWith(vault + QLatin1Char('/'))) << path.toStdString();
    QFile copy(path);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArrayLiteral("remember the milk"));
    // The folder two levels above the copy holds a single entry, so each drag gets one folder of
    // its own.
    EXPECT_EQ(QFileInfo(QFileInfo(path).absolutePath()).absoluteDir().entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 1);
    // A second read of the URLs returns the same path instead of writing another copy.
    EXPECT_EQ(data->urls(), urls) << "one copy per drag";
    EXPECT_TRUE(files.temporaryExports().isEmpty()) << "not a copy in the vault's temporary folder";

    // The copies go with the window (a lock takes it down).
    const QString dragFolder = QFileInfo(QFileInfo(path).absolutePath()).absolutePath();
    controller().sidebar().lock();
    settle();
    EXPECT_FALSE(QFileInfo::exists(dragFolder));
}

TEST_F(FilesDesktopTest, FilesShowTheirTypeIconsFromTheTheme)
{
    view();
    EXPECT_EQ(row(QStringLiteral("notes.txt"))->data(0, kIconNameRole).toString(), QStringLiteral("text-plain"));
    EXPECT_EQ(row(QStringLiteral("Quarterly Report.pdf"))->data(0, kIconNameRole).toString(), QStringLiteral("application-pdf"));
    EXPECT_EQ(row(QStringLiteral("Travel Plans"))->data(0, kIconNameRole).toString(), QStringLiteral("folder"));
    struct Case {
        const char* name;
        const char* icon;
    };
    // The cases cover an upper-case extension, a double extension, an audio type and a name with
    // no extension, which falls back to the generic binary icon.
    for (const Case& c : { Case { "photo.JPG", "image-jpeg" }, Case { "song.mp3", "audio-mpeg" },
                           Case { "archive.tar.gz", "application-x-compressed-tar" }, Case { "no extension", "application-octet-stream" } }) {
        EXPECT_EQ(FilesViewController::typeIconName(QString::fromUtf8(c.name)), QString::fromUtf8(c.icon)) << c.name;
    }
}

TEST_F(FilesDesktopTest, AllFoldersSearchFindsADeepNameAndRevealsIt)
{
    auto a = files.createFolder(QStringLiteral("A"), std::nullopt);
    auto b = files.createFolder(QStringLiteral("B"), a->id);
    auto c = files.createFolder(QStringLiteral("C"), b->id);
    // The file sits three folders deep, at A/B/C, and is imported straight into C.
    ASSERT_EQ(files.importFilesNow({ sourceFile(QStringLiteral("deep budget.xlsx"), "x") }, c->id).imported, 1);
    view();
    settle();

    auto* search = find<QLineEdit>(QStringLiteral("searchField"));
    // Upper-case query text; the later hit on "deep budget.xlsx" shows the match ignores case.
    search->setText(QStringLiteral("BUDGET"));
    settle();
    // Without the toggle, only the current folder, the top level, is searched, and the file is not
    // there.
    EXPECT_EQ(text(QStringLiteral("itemCountLabel")), QStringLiteral("0 items")) << "only this folder without the toggle";
    auto* toggle = find<QToolButton>(QStringLiteral("allFoldersToggle"));
    ASSERT_TRUE(toggle->isVisible());
    EXPECT_EQ(toggle->text(), QStringLiteral("All Folders"));
    toggle->click();
    // The all-folders search runs in the background, so the test waits for it to end before
    // reading the count.
    ASSERT_TRUE(waitUntil([&] { return !controller().files().isSearching(); }));
    settle();
    EXPECT_EQ(text(QStringLiteral("itemCountLabel")), QStringLiteral("1 item"));
    QTreeWidgetItem* hit = row(QStringLiteral("deep budget.xlsx"));
    ASSERT_NE(hit, nullptr);
    // Column 4 shows each hit's location, written as a path that starts from "All Files".
    EXPECT_FALSE(list()->isColumnHidden(4));
    EXPECT_EQ(hit->text(4), QStringLiteral("All Files/A/B/C"));

    // Choosing it opens its folder with it selected.
    emit list()->itemDoubleClicked(hit, 0);
    settle();
    EXPECT_EQ(files.currentFolderID(), std::optional<QUuid>(c->id));
    ASSERT_TRUE(controller().files().selectedItem().has_value());
    EXPECT_EQ(files.displayName(*controller().files().selectedItem()), QStringLiteral("deep budget.xlsx"));
    // Revealing the item ends the search: the text is cleared, the toggle is unchecked and the
    // location column is hidden again.
    EXPECT_TRUE(search->text().isEmpty());
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_TRUE(list()->isColumnHidden(4));
}

} // namespace
