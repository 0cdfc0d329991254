/*
 * Drives the main window through its widgets and its controller, covering sidebar sections,
 * search, grid and list modes, trash, folders, import, name sheets, export, storage, hidden-app
 * launches, face setup and locking. Each test first calls view() and then finds widgets by object
 * name, so renaming an objectName breaks these tests. Where a change reaches the widgets later,
 * the test calls settle() or waitUntil() before reading them. The counts show the seeded vault: a
 * folder Travel Plans holding tickets.txt, plus two root files, notes.txt and Quarterly
 * Report.pdf.
 */
#include "MainWindowFixture.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

using namespace Quillbox;
using namespace Quillbox::Testing;

namespace {

// The table's count is the expected item-count label, and a non-empty empty field means the
// empty-state view must show that text; favorites counts one item because notes.txt is favorited
// just before the loop.
TEST_F(MainWindowTest, SectionsShowTheirCountsAndEmptyStates)
{
    view();
    EXPECT_EQ(text(QStringLiteral("windowTitleLabel")), QStringLiteral("All Files"));
    EXPECT_EQ(text(QStringLiteral("itemCountLabel")), QStringLiteral("3 items"));
    EXPECT_FALSE(find<QWidget>(QStringLiteral("breadcrumbBar"))->isVisible()) << "no bar at the root";
    EXPECT_FALSE(find<QWidget>(QStringLiteral("importProgress"))->isVisible());
    auto* list = find<QTreeWidget>(QStringLiteral("itemList"));
    ASSERT_EQ(list->topLevelItemCount(), 3);
    // Sorted by name alone, notes.txt and Quarterly Report.pdf would come before Travel Plans, so
    // Travel Plans in row 0 shows that folders are placed first.
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("Travel Plans")) << "folders first";
    EXPECT_EQ(text(QStringLiteral("noSelectionLabel")), QStringLiteral("Select an item to see details"));

    contextAction(QStringLiteral("notes.txt"), QStringLiteral("Add to Favorites"));
    struct Case {
        SidebarSection section;
        QString count;
        QString empty; // empty: items are shown
    };
    const Case cases[] = {
        { SidebarSection::favorites, QStringLiteral("1 item"), {} },
        { SidebarSection::trash, QStringLiteral("0 items"), QStringLiteral("Trash is empty") },
        { SidebarSection::allFiles, QStringLiteral("3 items"), {} },
    };
    for (const Case& c : cases) {
        selectSection(c.section);
        EXPECT_EQ(text(QStringLiteral("windowTitleLabel")), sectionTitle(c.section));
        EXPECT_EQ(text(QStringLiteral("itemCountLabel")), c.count);
        // Visibility must match whether the case expects a message, so an empty state shown over
        // items, or missing over an empty list, both fail.
        EXPECT_EQ(find<QWidget>(QStringLiteral("emptyState"))->isVisible(), !c.empty.isEmpty());
        if (!c.empty.isEmpty()) {
            EXPECT_EQ(text(QStringLiteral("emptyStateLabel")), c.empty);
        }
    }

    // The placeholders and the storage overview replace the files view.
    selectSection(SidebarSection::projects);
    EXPECT_EQ(text(QStringLiteral("projectsPlaceholderMessage")),
              QStringLiteral("Project workspaces are not available in this version."));
    selectSection(SidebarSection::tags);
    EXPECT_EQ(text(QStringLiteral("tagsPlaceholderMessage")), QStringLiteral("No tags have been added to items."));
    // The tags placeholder replaces the files view, so filesView must be hidden at this point.
    EXPECT_FALSE(find<QWidget>(QStringLiteral("filesView"))->isVisible());
    EXPECT_EQ(find<QListWidget>(QStringLiteral("sidebar"))->count(), 8);

    // Empty messages of the other sections, read from the controller.
    MainWindowController& c = controller();
    // These two sections are checked through the controller alone. Clearing the search keeps the
    // no-match text, which search produces, from standing in for the section's own empty message.
    c.selectSection(SidebarSection::recent);
    c.setSearchText(QString());
    EXPECT_EQ(c.emptyStateText(), QStringLiteral("No recent files"));
    c.selectSection(SidebarSection::favorites);
    EXPECT_EQ(c.emptyStateText(), QStringLiteral("No favorites yet"));
    EXPECT_EQ(c.emptyStateIcon(), QStringLiteral("tray"));
}

// Each setText replaces the previous text. Three blanks match all 3 items; REPORT matches
// Quarterly Report.pdf despite the case; t matches every root name, Travel Plans included through
// its capital T; s.t matches only notes.txt; tickets matches nothing because tickets.txt sits
// inside the folder.
TEST_F(MainWindowTest, SearchIgnoresBlankTextAndLetterCase)
{
    view();
    auto* search = find<QLineEdit>(QStringLiteral("searchField"));
    EXPECT_EQ(search->placeholderText(), QStringLiteral("Search"));
    struct Case {
        QString typed;
        QString count;
    };
    const Case cases[] = {
        { QStringLiteral("   "), QStringLiteral("3 items") },
        { QStringLiteral("REPORT"), QStringLiteral("1 item") },
        { QStringLiteral("t"), QStringLiteral("3 items") },
        { QStringLiteral("s.t"), QStringLiteral("1 item") },
        { QStringLiteral("tickets"), QStringLiteral("0 items") }, // inside the folder, not here
    };
    for (const Case& c : cases) {
        search->setText(c.typed);
        settle();
        EXPECT_EQ(text(QStringLiteral("itemCountLabel")), c.count) << c.typed.toStdString();
    }
    // This is left over from the last case, tickets, which matched nothing; the message is the
    // search's, not the section's.
    EXPECT_EQ(text(QStringLiteral("emptyStateLabel")), QStringLiteral("No matching items"));

    selectSection(SidebarSection::favorites);
    EXPECT_TRUE(search->text().isEmpty()) << "a section change clears the search";
}

// The preference is set before view(), so the window starts in grid mode with all 3 root items as
// cells. Switching to list through the picker changes the view only; the stored default stays
// grid.
TEST_F(MainWindowTest, GridDefaultComesFromThePreferenceAndThePickerLeavesIt)
{
    preferences.setDefaultView(QStringLiteral("grid"));
    view();
    auto* grid = find<QListWidget>(QStringLiteral("itemGrid"));
    EXPECT_TRUE(grid->isVisible());
    EXPECT_EQ(grid->count(), 3);
    EXPECT_TRUE(find<QToolButton>(QStringLiteral("gridModeButton"))->isChecked());

    find<QToolButton>(QStringLiteral("listModeButton"))->click();
    settle();
    EXPECT_TRUE(find<QTreeWidget>(QStringLiteral("itemList"))->isVisible());
    EXPECT_EQ(preferences.defaultView(), QStringLiteral("grid"));
}

// A long name takes two lines of a grid cell, the second elided in the middle so the
// extension stays; list rows are tall enough for accents above capitals.
TEST_F(MainWindowTest, LongNamesWrapThenElideAndRowsFitAccents)
{
    const QString longName = QStringLiteral("Ärger über Öl und Äpfel in den Jahresabschlüssen zweitausendvierundzwanzig.txt");
    // The long-named file is imported before view() so the grid is built with it. The assertion
    // requires exactly one imported file.
    ASSERT_EQ(files.importFilesNow({ sourceFile(longName, QByteArrayLiteral("x")) }, std::nullopt).imported, 1);
    preferences.setDefaultView(QStringLiteral("grid"));
    view();
    auto* grid = find<QListWidget>(QStringLiteral("itemGrid"));
    QListWidgetItem* cell = nullptr;
    // The cell is found by a tooltip containing the name, because its visible text is split and
    // elided.
    for (int i = 0; i < grid->count(); ++i) {
        if (grid->item(i)->toolTip().contains(QStringLiteral("Ärger")))
            cell = grid->item(i);
    }
    ASSERT_NE(cell, nullptr);
    const QStringList lines = cell->text().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2) << cell->text().toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Ärger")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(".txt"))) << lines[1].toStdString();
    // Every line must fit the cell width as measured with the grid's own font; wrapping and
    // elision exist to guarantee this.
    for (const QString& line : lines) {
        EXPECT_LE(grid->fontMetrics().horizontalAdvance(line), grid->gridSize().width()) << line.toStdString();
    }
    // A short name stays as it is.
    bool shortKept = false;
    for (int i = 0; i < grid->count(); ++i)
        shortKept = shortKept || grid->item(i)->text() == QStringLiteral("notes.txt");
    EXPECT_TRUE(shortKept);

    find<QToolButton>(QStringLiteral("listModeButton"))->click();
    settle();
    auto* list = find<QTreeWidget>(QStringLiteral("itemList"));
    ASSERT_GT(list->topLevelItemCount(), 0);
    const QRect row = list->visualItemRect(list->topLevelItem(0));
    // The row must be at least 4 pixels taller than the font height, so accents above capitals
    // such as Ä are not clipped.
    EXPECT_GE(row.height(), list->fontMetrics().height() + 4);
}

TEST_F(MainWindowTest, TrashRestoreDeleteAndEmpty)
{
    view();
    // The order is part of the expectation for a file in All Files, so adding or moving a menu
    // entry means updating this list.
    EXPECT_EQ(menuTitles(QStringLiteral("notes.txt")),
              (QStringList { QStringLiteral("Open"), QStringLiteral("Export Unencrypted Copy\u2026"),
                             QStringLiteral("Rename\u2026"), QStringLiteral("Move to\u2026"),
                             QStringLiteral("Add to Favorites"), QStringLiteral("--"),
                             QStringLiteral("Move to Trash") }));
    EXPECT_EQ(menuTitles(QStringLiteral("Travel Plans")).first(), QStringLiteral("Open Folder"));

    selectSection(SidebarSection::trash);
    auto* emptyTrash = find<QPushButton>(QStringLiteral("emptyTrashButton"));
    EXPECT_TRUE(emptyTrash->isVisible());
    // The button is shown in the trash section even while disabled, because the trash starts
    // empty.
    EXPECT_FALSE(emptyTrash->isEnabled()) << "nothing to empty";

    selectSection(SidebarSection::allFiles);
    contextAction(QStringLiteral("notes.txt"), QStringLiteral("Move to Trash"));
    contextAction(QStringLiteral("Quarterly Report.pdf"), QStringLiteral("Move to Trash"));
    // After two files are trashed, only Travel Plans remains at the root; the trash then holds the
    // 2 items.
    EXPECT_EQ(text(QStringLiteral("itemCountLabel")), QStringLiteral("1 item"));
    selectSection(SidebarSection::trash);
    EXPECT_EQ(text(QStringLiteral("itemCountLabel")), QStringLiteral("2 items"));
    EXPECT_TRUE(emptyTrash->isEnabled());
    // Inside the trash, the menu shrinks to these two actions.
    EXPECT_EQ(menuTitles(QStringLiteral("notes.txt")),
              (QStringList { QStringLiteral("Restore"), QStringLiteral("Delete Permanently") }));

    contextAction(QStringLiteral("notes.txt"), QStringLiteral("Restore"));
    EXPECT_EQ(text(QStringLiteral("itemCountLabel")), QStringLiteral("1 item"));

    // "Delete Permanently?" asks first; Cancel keeps the item.
    contextAction(QStringLiteral("Quarterly Report.pdf"), QStringLiteral("Delete Permanently"));
    QMessageBox* confirm = dialog(QStringLiteral("deleteConfirmDialog"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), QStringLiteral("Delete Permanently?"));
    EXPECT_EQ(confirm->informativeText(), QStringLiteral("This removes the encrypted data and cannot be undone."));
    confirm->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
    settle();
    EXPECT_EQ(text(QStringLiteral("itemCountLabel")), QStringLiteral("1 item"));
    // Cancelling must also clear the controller's pending delete, not just close the dialog.
    EXPECT_FALSE(controller().pendingDelete().has_value());

    emptyTrash->click();
    QMessageBox* empty = dialog(QStringLiteral("emptyTrashDialog"));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->text(), QStringLiteral("Empty Trash?"));
    EXPECT_EQ(empty->informativeText(), QStringLiteral("All items in the trash will be permanently deleted."));
    empty->findChild<QPushButton*>(QStringLiteral("emptyTrashConfirmButton"))->click();
    settle();
    // Emptying removes Quarterly Report.pdf, the only item left in the trash, and disables the
    // button again.
    EXPECT_EQ(text(QStringLiteral("itemCountLabel")), QStringLiteral("0 items"));
    EXPECT_FALSE(emptyTrash->isEnabled());
    EXPECT_EQ(files.storageStats().fileCount, 2) << "notes.txt restored, tickets.txt in its folder";
}

// Double-clicking a folder from favorites must switch the section to All Files and enter that
// folder. waitUntil allows up to 5000 ms for the current folder to change.
TEST_F(MainWindowTest, FolderFromFavoritesOpensInAllFilesWithBreadcrumbAndUp)
{
    view();
    contextAction(QStringLiteral("Travel Plans"), QStringLiteral("Add to Favorites"));
    selectSection(SidebarSection::favorites);
    auto* list = find<QTreeWidget>(QStringLiteral("itemList"));
    ASSERT_EQ(list->topLevelItemCount(), 1);
    emit list->itemDoubleClicked(list->topLevelItem(0), 0);
    ASSERT_TRUE(waitUntil([&] { return files.currentFolderID() == folderID; }, 5000));
    settle();
    EXPECT_EQ(controller().selectedSection(), SidebarSection::allFiles);
    EXPECT_EQ(text(QStringLiteral("windowTitleLabel")), QStringLiteral("Travel Plans"));
    EXPECT_EQ(text(QStringLiteral("itemCountLabel")), QStringLiteral("1 item"));
    ASSERT_TRUE(find<QWidget>(QStringLiteral("breadcrumbBar"))->isVisible());
    // The first crumb names the opened folder, not the root.
    EXPECT_EQ(find<QPushButton>(QStringLiteral("breadcrumb_0"))->text(), QStringLiteral("Travel Plans"));

    // Selecting shows the detail column.
    list->topLevelItem(0)->setSelected(true);
    settle();
    EXPECT_EQ(text(QStringLiteral("detailName")), QStringLiteral("tickets.txt"));
    EXPECT_EQ(text(QStringLiteral("detailKind")), QStringLiteral("Encrypted file"));
    EXPECT_EQ(text(QStringLiteral("detailSize")), QStringLiteral("1 KB"));
    EXPECT_EQ(text(QStringLiteral("detailStatus")), QStringLiteral("In Vault"));
    EXPECT_EQ(text(QStringLiteral("detailFavorite")), QStringLiteral("No"));

    // One level up from Travel Plans is the root, where the breadcrumb bar hides again.
    find<QToolButton>(QStringLiteral("upButton"))->click();
    settle();
    EXPECT_FALSE(files.currentFolderID().has_value());
    EXPECT_EQ(text(QStringLiteral("windowTitleLabel")), QStringLiteral("All Files"));
    EXPECT_FALSE(find<QWidget>(QStringLiteral("breadcrumbBar"))->isVisible());
    // Calling goUp at the root must leave the current folder unset.
    controller().goUp(); // at the root: nothing
    EXPECT_FALSE(files.currentFolderID().has_value());
}

TEST_F(MainWindowTest, ImportRunsInTheBackgroundAndReportsFailures)
{
    view();
    // 3 << 20 is 3 × 1,048,576 = 3,145,728 bytes of 'p'. The second path points at a file that was
    // never written.
    const QString good = sourceFile(QStringLiteral("photo.jpg"), QByteArray(3 << 20, 'p'));
    const QString missing = sources.filePath(QStringLiteral("gone.txt"));
    // This stub stands in for the open panel and answers with both paths at once.
    controller().panels.pickImportFiles = [&](auto chosen) { chosen({ good, missing }); };
    auto* importButton = find<QToolButton>(QStringLiteral("importButton"));
    importButton->click();
    // Import is still running right after the click, so the progress bar and the disabled button
    // can be checked before the alert appears.
    EXPECT_TRUE(files.isImporting());
    EXPECT_TRUE(find<QProgressBar>(QStringLiteral("importProgress"))->isVisible());
    EXPECT_EQ(find<QProgressBar>(QStringLiteral("importProgress"))->format(), QStringLiteral("Importing\u2026"));
    EXPECT_FALSE(importButton->isEnabled());

    QMessageBox* alert = dialog(QStringLiteral("errorAlert"));
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("Import completed with errors"));
    // The alert lists the failing file by name, followed by its reason.
    EXPECT_TRUE(alert->informativeText().startsWith(QStringLiteral("gone.txt: ")));
    alert->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
    settle();
    EXPECT_FALSE(controller().showError());
    // Three seeded root items plus photo.jpg make 4 items; the missing file adds nothing.
    EXPECT_EQ(text(QStringLiteral("itemCountLabel")), QStringLiteral("4 items"));
    EXPECT_FALSE(QFile::exists(good)) << "the original is removed after import";
    EXPECT_TRUE(importButton->isEnabled());

    // A cancelled open panel does nothing.
    controller().panels.pickImportFiles = [](auto) {}; // cancelled: no call back
    importButton->click();
    EXPECT_FALSE(files.isImporting());
}

TEST_F(MainWindowTest, NewFolderAndRenameSheets)
{
    view();
    find<QToolButton>(QStringLiteral("newFolderButton"))->click();
    auto* sheet = dialog<QDialog>(QStringLiteral("newFolderSheet"));
    ASSERT_NE(sheet, nullptr);
    auto* name = sheet->findChild<QLineEdit*>(QStringLiteral("nameField"));
    auto* create = sheet->findChild<QPushButton*>(QStringLiteral("submitButton"));
    EXPECT_EQ(name->placeholderText(), QStringLiteral("Folder name"));
    EXPECT_EQ(create->text(), QStringLiteral("Create"));
    // Create starts disabled because the name field is empty.
    EXPECT_FALSE(create->isEnabled());
    name->setText(QStringLiteral("  \n "));
    EXPECT_FALSE(create->isEnabled()) << "blank names cannot be submitted";
    // Return on a blank name must not submit; the sheet flag stays set.
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_TRUE(controller().showNewFolderSheet());
    name->setText(QStringLiteral("Receipts"));
    create->click();
    settle();
    EXPECT_FALSE(controller().showNewFolderSheet());
    // The stored name is reset, so the next sheet opens empty.
    EXPECT_TRUE(controller().newFolderName().isEmpty());
    EXPECT_TRUE(itemNamed(QStringLiteral("Receipts")).has_value());

    contextAction(QStringLiteral("notes.txt"), QStringLiteral("Rename\u2026"));
    auto* rename = dialog<QDialog>(QStringLiteral("renameSheet"));
    ASSERT_NE(rename, nullptr);
    auto* field = rename->findChild<QLineEdit*>(QStringLiteral("nameField"));
    EXPECT_EQ(field->text(), QStringLiteral("notes.txt")) << "starts from the current name";
    field->setText(QStringLiteral("shopping.txt"));
    rename->findChild<QPushButton*>(QStringLiteral("submitButton"))->click();
    settle();
    EXPECT_FALSE(controller().renameTarget().has_value());
    EXPECT_TRUE(itemNamed(QStringLiteral("shopping.txt")).has_value());

    // A name the service refuses ends in the error alert, over the sheet that still holds
    // what was typed; corrected there, it goes through.
    contextAction(QStringLiteral("shopping.txt"), QStringLiteral("Rename\u2026"));
    rename = dialog<QDialog>(QStringLiteral("renameSheet"));
    ASSERT_NE(rename, nullptr);
    field = rename->findChild<QLineEdit*>(QStringLiteral("nameField"));
    field->setText(QStringLiteral("a/b"));
    rename->findChild<QPushButton*>(QStringLiteral("submitButton"))->click();
    QMessageBox* alert = dialog(QStringLiteral("errorAlert"));
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("Error"));
    EXPECT_FALSE(alert->informativeText().isEmpty());
    alert->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
    settle();
    // After the alert is dismissed, the sheet is still open with a/b in the field, and the rename
    // target is still held for the retry.
    ASSERT_TRUE(rename->isVisible()) << "the refused name stays in the open sheet";
    EXPECT_EQ(field->text(), QStringLiteral("a/b"));
    EXPECT_TRUE(controller().renameTarget().has_value());
    field->setText(QStringLiteral("a-b.txt"));
    // Return in the field submits the same way the button does.
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    EXPECT_FALSE(controller().renameTarget().has_value());
    EXPECT_TRUE(itemNamed(QStringLiteral("a-b.txt")).has_value());
    // No secondary window may remain once the corrected rename goes through, neither the sheet nor
    // the alert.
    EXPECT_TRUE(secondaryWindows(true).isEmpty());
}

TEST_F(MainWindowTest, ExportWarnsThenWritesThePlainCopy)
{
    view();
    QTemporaryDir outside;
    QString proposed;
    // This stub records the name proposed to the panel and answers with that name inside a
    // temporary directory outside the vault.
    controller().panels.chooseExportLocation = [&](const QString& name, auto chosen) {
        proposed = name;
        chosen(outside.filePath(name));
    };
    contextAction(QStringLiteral("notes.txt"), QStringLiteral("Export Unencrypted Copy\u2026"));
    QMessageBox* warning = dialog(QStringLiteral("exportWarningDialog"));
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->text(), QStringLiteral("Export Unencrypted Copy?"));
    EXPECT_EQ(warning->informativeText(),
              QStringLiteral("This saves a decrypted copy outside QELT Vault. It will be visible in the file manager and is no "
                             "longer protected by your vault."));
    // Cancel: no panel.
    warning->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
    settle();
    // Cancelling the warning must never reach the panel, so no name was proposed.
    EXPECT_TRUE(proposed.isEmpty());

    contextAction(QStringLiteral("notes.txt"), QStringLiteral("Export Unencrypted Copy\u2026"));
    warning = dialog(QStringLiteral("exportWarningDialog"));
    ASSERT_NE(warning, nullptr);
    warning->findChild<QPushButton*>(QStringLiteral("exportButton"))->click();
    const QString exported = outside.filePath(QStringLiteral("notes.txt"));
    // The file is written after the panel answers, so the test waits both for the controller to
    // finish and for the file to appear.
    ASSERT_TRUE(waitUntil([&] { return !controller().isWorking() && QFile::exists(exported); }));
    EXPECT_EQ(proposed, QStringLiteral("notes.txt"));
    QFile file(exported);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The exported copy holds the plain seeded text of notes.txt.
    EXPECT_EQ(file.readAll(), QByteArrayLiteral("remember the milk"));
}

TEST_F(MainWindowTest, StorageOverviewShowsTotalsAndTheRealLocation)
{
    const QByteArray oldHome = qgetenv("HOME");
    // HOME is pointed at the test root so the location label can abbreviate the vault path with a
    // tilde; the old value is put back at the end.
    qputenv("HOME", temp.root.path().toUtf8());
    view();
    selectSection(SidebarSection::storage);
    EXPECT_TRUE(find<QWidget>(QStringLiteral("storageOverview"))->isVisible());
    EXPECT_EQ(text(QStringLiteral("storageFilesValue")), QStringLiteral("3"));
    EXPECT_EQ(text(QStringLiteral("storageFoldersValue")), QStringLiteral("1"));
    EXPECT_EQ(text(QStringLiteral("vaultLocationLabel")), QStringLiteral("Vault data: ~/Quillbox"));
    find<QPushButton>(QStringLiteral("showInFinderButton"))->click();
    // revealed records each path the reveal button handed over; one click yields exactly the vault
    // directory.
    EXPECT_EQ(revealed, QStringList { temp.directory() });
    // A folder created directly through the service appears only after refresh, which takes the
    // folder count from 1 to 2.
    ASSERT_TRUE(files.createFolder(QStringLiteral("More"), std::nullopt));
    find<QPushButton>(QStringLiteral("refreshStorageButton"))->click();
    settle();
    EXPECT_EQ(text(QStringLiteral("storageFoldersValue")), QStringLiteral("2"));
    qputenv("HOME", oldHome);
}

// The app was in the list when its link came and is gone by the unlock (restored or
// deleted in the meantime).
TEST_F(MainWindowTest, HiddenAppLaunchRequestForAnUnknownApp)
{
    const QUuid app = QUuid::createUuid();
    bool listed = true;
    // listed lets the test make the app disappear after the link has been accepted.
    shell.hasHiddenApp = [&](const QUuid& id) { return listed && id == app; };
    view();
    const QUrl url(QStringLiteral("qeltvault://launch?app=") + uuidText(app));
    window->openURL(url);
    settle();
    // Even though the window is already unlocked, the link locks it and keeps the app's id pending
    // until the next unlock.
    ASSERT_EQ(window->currentScreen(), RootScreen::locked) << "every launch needs a fresh unlock";
    EXPECT_EQ(state->pendingHiddenAppLaunchID(), app);
    // From here on, hasHiddenApp answers false, as if the app had been restored or deleted before
    // the unlock.
    listed = false;

    auto* field = find<QLineEdit>(QStringLiteral("passwordField"));
    QTest::keyClicks(field, kTestPassword);
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return window->currentScreen() == RootScreen::main; }));
    settle();
    // The pending id is consumed by the unlock even though the launch cannot happen; the section
    // still switches to hidden apps.
    EXPECT_FALSE(state->pendingHiddenAppLaunchID().has_value());
    EXPECT_EQ(controller().selectedSection(), SidebarSection::hiddenApps);
    QMessageBox* alert = dialog(QStringLiteral("errorAlert"));
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("Hidden App Not Found"));
    EXPECT_EQ(alert->informativeText(),
              QStringLiteral("This app is no longer hidden in QELT Vault. It may have been restored or deleted."));
}

TEST_F(MainWindowTest, HiddenAppLaunchFailureIsReported)
{
    const QUuid app = QUuid::createUuid();
    QList<QUuid> launched;
    shell.hasHiddenApp = [&](const QUuid& id) { return id == app; };
    // This stub records the id and fails at once with a platform error whose text must become the
    // alert message.
    shell.launchHiddenApp = [&](const QUuid& id, QObject*, std::function<void(Status)> done) {
        launched << id;
        done(Error::platform(QStringLiteral("The application is damaged.")));
    };
    // The id is set before view(), so starting the window consumes it and launches exactly once.
    state->setPendingHiddenAppLaunchID(app); // pending from before the unlock
    view();
    EXPECT_EQ(launched, QList<QUuid> { app });
    EXPECT_EQ(controller().selectedHiddenAppID(), app);
    EXPECT_EQ(controller().selectedSection(), SidebarSection::hiddenApps);
    EXPECT_EQ(controller().errorTitle(), QStringLiteral("Couldn't Open App"));
    EXPECT_EQ(controller().errorMessage(), QStringLiteral("The application is damaged."));

    // Leaving the section forgets the selected app.
    selectSection(SidebarSection::allFiles);
    EXPECT_FALSE(controller().selectedHiddenAppID().has_value());
}

TEST_F(MainWindowTest, FaceSetupHandOver)
{
    // Without the model the request is dropped and the face buttons are disabled.
    state->setPendingFaceSetup(true);
    view();
    EXPECT_FALSE(state->pendingFaceSetup());
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("faceCardButton"))->isEnabled());
    EXPECT_FALSE(find<QToolButton>(QStringLiteral("toolbarFaceButton"))->isEnabled());
    EXPECT_TRUE(scheduled.empty());

    // With it, the sheet opens after the short pause, once.
    shell.isFaceModelAvailable = [] { return true; };
    bool opened = false;
    QObject::connect(&controller(), &MainWindowController::changed, &controller(), [&] {
        opened = opened || controller().showFaceEnrollment();
    });
    state->setPendingFaceSetup(true);
    ASSERT_EQ(scheduled.size(), 1u);
    EXPECT_EQ(scheduled.front().milliseconds, 350);
    EXPECT_FALSE(opened);
    // The sheet opens only when the scheduled callback runs, and the pending flag is cleared by
    // then.
    runScheduled();
    EXPECT_TRUE(opened);
    EXPECT_FALSE(state->pendingFaceSetup());
    EXPECT_EQ(find<QToolButton>(QStringLiteral("toolbarFaceButton"))->text(), QStringLiteral("Set Up Face Unlock"));
}

TEST_F(MainWindowTest, LockErasesTemporaryCopiesAndReturnsToTheLockScreen)
{
    view();
    auto* list = find<QTreeWidget>(QStringLiteral("itemList"));
    QTreeWidgetItem* notes = list->findItems(QStringLiteral("notes.txt"), Qt::MatchExactly).value(0);
    ASSERT_NE(notes, nullptr);
    emit list->itemDoubleClicked(notes, 0);
    // The test waits until the decrypted temporary copy has been handed to opened and the
    // controller is idle.
    ASSERT_TRUE(waitUntil([&] { return opened->size() == 1 && !controller().isWorking(); }));
    const QString copy = opened->first();
    EXPECT_TRUE(QFile::exists(copy));

    auto* lockAction = window->findChild<QAction*>(QStringLiteral("lockVaultAction"));
    EXPECT_TRUE(lockAction->isEnabled());
    find<QToolButton>(QStringLiteral("toolbarLockButton"))->click();
    settle();
    EXPECT_EQ(window->currentScreen(), RootScreen::locked);
    EXPECT_FALSE(temp.vault->isUnlocked());
    // Locking deletes the temporary copy, empties the file listing and disables the lock action,
    // besides locking the vault.
    EXPECT_FALSE(QFile::exists(copy));
    EXPECT_TRUE(files.items().isEmpty()) << "listings are forgotten";
    EXPECT_FALSE(lockAction->isEnabled());
}

} // namespace
