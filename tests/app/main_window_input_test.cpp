// The main window under a user's hands: dismissing sheets, the keyboard, a trashed folder
// opened from the Trash, long names and names that look like markup.
#include "MainWindowFixture.h"

#include "Quillbox/Features/app/ui/RootWindow.h"

#include <QDialog>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <QTreeWidget>

using namespace Quillbox;
using namespace Quillbox::Testing;

namespace {

// Adds row lookup and selection helpers to MainWindowTest; each test shows the window with view()
// after any items it adds directly through files.
class MainWindowInputTest : public MainWindowTest {
protected:
    // Returns the first row whose column 0 text matches name exactly, or null when none does,
    // since value(0) on an empty list gives a default pointer.
    QTreeWidgetItem* row(const QString& name)
    {
        auto* list = find<QTreeWidget>(QStringLiteral("itemList"));
        return list->findItems(name, Qt::MatchExactly).value(0);
    }

    // Makes name the only selected row and lets the controller see the change. An ASSERT in this
    // void helper returns only from the helper, so the test goes on after a missing row.
    void selectRow(const QString& name)
    {
        QTreeWidgetItem* item = row(name);
        ASSERT_NE(item, nullptr) << name.toStdString();
        find<QTreeWidget>(QStringLiteral("itemList"))->clearSelection();
        item->setSelected(true);
        settle();
    }

    // What a tooltip shows: tooltips are read as rich text.
    static QString shownToolTip(const QString& toolTip)
    {
        // Parsing the tooltip as HTML and reading plain text back gives what the user sees, so an
        // escaped name compares equal to the raw name.
        QTextDocument document;
        document.setHtml(toolTip);
        return document.toPlainText();
    }
};

TEST_F(MainWindowInputTest, EveryWayOfDismissingANameSheetCancelsIt)
{
    view();
    // The cases cover each of the three dismissals on each of the two sheets.
    enum class Sheet { newFolder, rename };
    enum class Dismissal { escapeKey, closeButton, cancelButton };
    struct Case {
        const char* what;
        Sheet sheet;
        Dismissal dismissal;
    };
    const Case cases[] = {
        { "New Folder, Escape", Sheet::newFolder, Dismissal::escapeKey },
        { "New Folder, close button", Sheet::newFolder, Dismissal::closeButton },
        { "New Folder, Cancel", Sheet::newFolder, Dismissal::cancelButton },
        { "Rename, Escape", Sheet::rename, Dismissal::escapeKey },
        { "Rename, close button", Sheet::rename, Dismissal::closeButton },
        { "Rename, Cancel", Sheet::rename, Dismissal::cancelButton },
    };
    // Each case types a name first, so a dismissal that submitted would leave an item named "Typed
    // Name" behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString name;
        if (c.sheet == Sheet::newFolder) {
            find<QToolButton>(QStringLiteral("newFolderButton"))->click();
            name = QStringLiteral("newFolderSheet");
        } else {
            // The rename sheet opens from the context menu of notes.txt; the title ends in a
            // single ellipsis character.
            contextAction(QStringLiteral("notes.txt"), QStringLiteral("Rename\u2026"));
            name = QStringLiteral("renameSheet");
        }
        auto* sheet = shownWindow<QDialog>(name);
        ASSERT_NE(sheet, nullptr);
        auto* field = sheet->findChild<QLineEdit*>(QStringLiteral("nameField"));
        field->setText(QStringLiteral("Typed Name"));
        switch (c.dismissal) {
        case Dismissal::escapeKey:
            QTest::keyClick(field, Qt::Key_Escape);
            break;
        case Dismissal::closeButton:
            // close() is what the window's title-bar close does.
            sheet->close();
            break;
        case Dismissal::cancelButton:
            sheet->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
            break;
        }
        settle();
        // After each dismissal the controller's sheet flag, typed name and rename target are
        // cleared, not just the window hidden.
        EXPECT_FALSE(controller().showNewFolderSheet());
        EXPECT_TRUE(controller().newFolderName().isEmpty());
        EXPECT_FALSE(controller().renameTarget().has_value());
        // Whatever redraws the window next, the sheet stays away.
        selectRow(QStringLiteral("Quarterly Report.pdf"));
        // The search is reset at the end of each case, so the next case finds its rows again.
        controller().setSearchText(QStringLiteral(" "));
        settle();
        EXPECT_TRUE(secondaryWindows(true).isEmpty());
        EXPECT_FALSE(itemNamed(QStringLiteral("Typed Name")).has_value());
        controller().setSearchText(QString());
    }
    // No rename dismissal renamed notes.txt.
    EXPECT_TRUE(itemNamed(QStringLiteral("notes.txt")).has_value());
}

TEST_F(MainWindowInputTest, RenameActsOnTheItemItWasOpenedFor)
{
    view();
    selectRow(QStringLiteral("notes.txt"));
    contextAction(QStringLiteral("notes.txt"), QStringLiteral("Rename\u2026"));
    auto* sheet = shownWindow<QDialog>(QStringLiteral("renameSheet"));
    ASSERT_NE(sheet, nullptr);
    // Another item is selected while the sheet is up.
    controller().selectItem(itemNamed(QStringLiteral("Quarterly Report.pdf"))->id);
    sheet->findChild<QLineEdit*>(QStringLiteral("nameField"))->setText(QStringLiteral("groceries.txt"));
    // The rename goes to notes.txt, the item the sheet was opened for, and Quarterly Report.pdf,
    // selected meanwhile, keeps its name.
    sheet->findChild<QPushButton*>(QStringLiteral("submitButton"))->click();
    settle();
    EXPECT_TRUE(itemNamed(QStringLiteral("groceries.txt")).has_value());
    EXPECT_FALSE(itemNamed(QStringLiteral("notes.txt")).has_value());
    EXPECT_TRUE(itemNamed(QStringLiteral("Quarterly Report.pdf")).has_value());

    // The item went away while its sheet was open: nothing else is renamed.
    contextAction(QStringLiteral("groceries.txt"), QStringLiteral("Rename\u2026"));
    sheet = shownWindow<QDialog>(QStringLiteral("renameSheet"));
    ASSERT_NE(sheet, nullptr);
    // The item is deleted through files while its rename sheet is still up.
    ASSERT_TRUE(files.deletePermanently(*itemNamed(QStringLiteral("groceries.txt"))));
    sheet->findChild<QLineEdit*>(QStringLiteral("nameField"))->setText(QStringLiteral("other.txt"));
    sheet->findChild<QPushButton*>(QStringLiteral("submitButton"))->click();
    settle();
    EXPECT_FALSE(itemNamed(QStringLiteral("other.txt")).has_value());
    // files.items() holds two items after the deletion.
    EXPECT_EQ(files.items().size(), 2);
}

TEST_F(MainWindowInputTest, KeyboardOpensTrashesImportsAndClearsTheSearch)
{
    view();
    // Shortcuts reach a widget only when its window is active, so the window is activated before
    // any key is sent.
    activate();
    auto* list = find<QTreeWidget>(QStringLiteral("itemList"));
    list->setFocus();

    // Return opens the selected file.
    selectRow(QStringLiteral("notes.txt"));
    QTest::keyClick(list, Qt::Key_Return);
    // The open finishes later; the wait ends when opened has one entry and the controller is idle.
    ASSERT_TRUE(waitUntil([&] { return opened->size() == 1 && !controller().isWorking(); }));

    // Delete moves it to the Trash without asking, like the menu.
    selectRow(QStringLiteral("notes.txt"));
    QTest::keyClick(list, Qt::Key_Delete);
    settle();
    EXPECT_FALSE(itemNamed(QStringLiteral("notes.txt")).has_value());
    EXPECT_TRUE(secondaryWindows(true).isEmpty());

    // In the Trash, Delete asks first.
    selectSection(SidebarSection::trash);
    list->setFocus();
    selectRow(QStringLiteral("notes.txt"));
    QTest::keyClick(list, Qt::Key_Delete);
    auto* confirm = shownWindow<QMessageBox>(QStringLiteral("deleteConfirmDialog"));
    ASSERT_NE(confirm, nullptr);
    // Escape closes the confirmation as a refusal, so the item stays in the Trash.
    QTest::keyClick(confirm, Qt::Key_Escape);
    settle();
    EXPECT_TRUE(itemNamed(QStringLiteral("notes.txt")).has_value()) << "Escape kept it";

    // Ctrl+I and Ctrl+Shift+N work in All Files.
    selectSection(SidebarSection::allFiles);
    // Before sending shortcuts the window is activated again and the test asserts it is the active
    // window.
    activate();
    ASSERT_EQ(QApplication::activeWindow(), window.get());
    int panels = 0;
    controller().panels.pickImportFiles = [&](auto) { ++panels; };
    list->setFocus();
    QTest::keyClick(list, Qt::Key_I, Qt::ControlModifier);
    EXPECT_EQ(panels, 1);
    QTest::keyClick(list, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    auto* sheet = shownWindow<QDialog>(QStringLiteral("newFolderSheet"));
    ASSERT_NE(sheet, nullptr);
    // Escape dismisses the new folder sheet so it does not linger into the next steps.
    QTest::keyClick(sheet->findChild<QLineEdit*>(QStringLiteral("nameField")), Qt::Key_Escape);
    settle();

    // Return on a folder goes into it.
    list->setFocus();
    selectRow(QStringLiteral("Travel Plans"));
    QTest::keyClick(list, Qt::Key_Return);
    // folderID is the fixture's id checked after entering Travel Plans; the folder opens later,
    // hence the five-second wait.
    ASSERT_TRUE(waitUntil([&] { return files.currentFolderID() == folderID; }, 5000));

    // Escape clears the search.
    auto* search = find<QLineEdit>(QStringLiteral("searchField"));
    search->setFocus();
    // keyClicks types into the field, so the controller's search text follows the field's edits.
    QTest::keyClicks(search, QStringLiteral("tick"));
    settle();
    EXPECT_EQ(controller().searchText(), QStringLiteral("tick"));
    // Escape clears both the controller's search text and the field itself.
    QTest::keyClick(search, Qt::Key_Escape);
    settle();
    EXPECT_TRUE(controller().searchText().isEmpty());
    EXPECT_TRUE(search->text().isEmpty());

    // The Vault menu lists the window's commands with their keys; the Lock buttons name theirs.
    auto* menu = window->findChild<QMenu*>(QStringLiteral("vaultMenu"));
    ASSERT_NE(menu, nullptr);
    QStringList entries;
    // Separators are skipped; each entry joins the title and the shortcut in PortableText, so the
    // modifier names read the same on every platform.
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator())
            entries << action->text() + QLatin1Char('|') + action->shortcut().toString(QKeySequence::PortableText);
    }
    EXPECT_EQ(entries, (QStringList { QStringLiteral("Import\u2026|Ctrl+I"), QStringLiteral("New Folder|Ctrl+Shift+N"),
                                      QStringLiteral("Settings\u2026|Ctrl+,"), QStringLiteral("Lock Vault|Ctrl+L"),
                                      QStringLiteral("Quit|Ctrl+Q") }));
    auto* quit = window->findChild<QAction*>(QStringLiteral("quitAction"));
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(find<QToolButton>(QStringLiteral("toolbarLockButton"))->toolTip(), QStringLiteral("Lock Vault (Ctrl+L)"));
    EXPECT_EQ(find<QToolButton>(QStringLiteral("sidebarLockButton"))->toolTip(), QStringLiteral("Lock Vault (Ctrl+L)"));
    // Triggering Quit hides the window once events settle.
    quit->trigger();
    settle();
    EXPECT_FALSE(window->isVisible());
}

TEST_F(MainWindowInputTest, AFolderOpenedFromTheTrashIsReadOnly)
{
    view();
    // The folder is trashed through its context menu, then reopened from the Trash by a double
    // click.
    contextAction(QStringLiteral("Travel Plans"), QStringLiteral("Move to Trash"));
    selectSection(SidebarSection::trash);
    auto* list = find<QTreeWidget>(QStringLiteral("itemList"));
    ASSERT_NE(row(QStringLiteral("Travel Plans")), nullptr);
    emit list->itemDoubleClicked(row(QStringLiteral("Travel Plans")), 0);
    ASSERT_TRUE(waitUntil([&] { return files.currentFolderID() == folderID; }, 5000));
    settle();

    EXPECT_TRUE(controller().isInTrashedFolder());
    EXPECT_FALSE(find<QToolButton>(QStringLiteral("newFolderButton"))->isEnabled());
    EXPECT_FALSE(find<QToolButton>(QStringLiteral("importButton"))->isEnabled());
    EXPECT_TRUE(find<QWidget>(QStringLiteral("trashedFolderNotice"))->isVisible());
    EXPECT_EQ(find<QPushButton>(QStringLiteral("breadcrumbRoot"))->text(), QStringLiteral("Trash"));
    // What lies inside can be opened and exported, nothing more (and so Delete does nothing).
    auto inside = files.collectSubtree(files.breadcrumb().last());
    ASSERT_TRUE(inside);
    ASSERT_EQ(inside->size(), 2u);
    QStringList titles;
    for (const ItemActionEntry& entry : controller().contextActions(inside->back()))
        titles << entry.title;
    EXPECT_EQ(titles, (QStringList { QStringLiteral("Open"), QStringLiteral("Export Unencrypted Copy\u2026") }));

    // No key gets round it either.
    int panels = 0;
    controller().panels.pickImportFiles = [&](auto) { ++panels; };
    activate();
    // Both shortcuts and the controller's own startImport and beginNewFolder are tried; none opens
    // a picker or a sheet, and both menu actions stay disabled.
    QTest::keyClick(find<QTreeWidget>(QStringLiteral("itemList")), Qt::Key_I, Qt::ControlModifier);
    QTest::keyClick(find<QTreeWidget>(QStringLiteral("itemList")), Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    controller().startImport();
    controller().beginNewFolder();
    settle();
    EXPECT_EQ(panels, 0);
    EXPECT_FALSE(controller().showNewFolderSheet());
    EXPECT_TRUE(secondaryWindows(true).isEmpty());
    EXPECT_FALSE(window->findChild<QAction*>(QStringLiteral("importAction"))->isEnabled());
    EXPECT_FALSE(window->findChild<QAction*>(QStringLiteral("newFolderAction"))->isEnabled());

    // The root of the breadcrumb leads back to the Trash.
    find<QPushButton>(QStringLiteral("breadcrumbRoot"))->click();
    settle();
    EXPECT_EQ(controller().selectedSection(), SidebarSection::trash);
    EXPECT_FALSE(find<QWidget>(QStringLiteral("trashedFolderNotice"))->isVisible());

    // Restored, the folder takes new items again.
    contextAction(QStringLiteral("Travel Plans"), QStringLiteral("Restore"));
    selectSection(SidebarSection::allFiles);
    // list is the same tree widget found earlier, reused after the section change.
    emit list->itemDoubleClicked(row(QStringLiteral("Travel Plans")), 0);
    ASSERT_TRUE(waitUntil([&] { return files.currentFolderID() == folderID; }, 5000));
    settle();
    // Back under All Files, the folder takes new folders again and the breadcrumb root reads All
    // Files.
    EXPECT_TRUE(find<QToolButton>(QStringLiteral("newFolderButton"))->isEnabled());
    EXPECT_EQ(find<QPushButton>(QStringLiteral("breadcrumbRoot"))->text(), QStringLiteral("All Files"));
}

TEST_F(MainWindowInputTest, LongNamesStayInsideTheirColumns)
{
    // The longest name a Linux file system takes.
    const QString longName = QString(251, QLatin1Char('n')) + QStringLiteral(".txt");
    // Items are added through files before view(), so the first render already holds them.
    ASSERT_EQ(files.importFilesNow({ sourceFile(longName, QByteArrayLiteral("long")) }, std::nullopt).imported, 1);
    auto folder = files.createFolder(QString(255, QLatin1Char('f')), std::nullopt);
    ASSERT_TRUE(folder);
    view();
    selectRow(longName);
    settle();

    auto* detail = find<QScrollArea>(QStringLiteral("detailColumn"));
    // No horizontal scroll bar, and content no wider than the viewport, mean the detail column
    // wraps rather than scrolls.
    EXPECT_FALSE(detail->horizontalScrollBar()->isVisible());
    EXPECT_LE(detail->widget()->width(), detail->viewport()->width());
    auto* name = find<QLabel>(QStringLiteral("detailName"));
    EXPECT_EQ(name->text(), longName);
    EXPECT_LE(name->width(), detail->viewport()->width());
    // A height above two font lines means the name wrapped onto more than two lines.
    EXPECT_GT(name->height(), 2 * QFontMetrics(name->font()).height()) << "wrapped over several lines";
    // Each detail button must be at least as wide as its size hint, so the wrapped name never
    // squeezes a label.
    for (QPushButton* button : detail->findChildren<QPushButton*>()) {
        EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString() << " keeps its label";
    }
    EXPECT_EQ(shownToolTip(row(longName)->toolTip(0)), longName);

    // In a message box the name wraps instead of running off the edge.
    const QString missing = sources.filePath(QString(250, QLatin1Char('m')));
    // The picker hook hands the path straight to the import's callback.
    controller().panels.pickImportFiles = [&](auto chosen) { chosen({ missing }); };
    controller().startImport();
    auto* alert = shownWindow<QMessageBox>(QStringLiteral("errorAlert"));
    ASSERT_NE(alert, nullptr);
    // settle lets the box lay itself out before widths are read.
    settle();
    // qt_msgbox_informativelabel is the object name QMessageBox gives its informative text label.
    auto* informative = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(informative, nullptr);
    // Zero-width spaces (U+200B) are removed before comparing, since the text carries break points
    // for wrapping.
    EXPECT_TRUE(informative->text().remove(QChar(0x200B)).startsWith(QString(250, QLatin1Char('m')) + QStringLiteral(": ")));
    // The label's minimum width fits inside its width, and the whole alert fits the screen's
    // available width.
    EXPECT_LE(informative->minimumSizeHint().width(), informative->width()) << "nothing is cut off";
    EXPECT_LE(alert->width(), alert->screen()->availableGeometry().width());
    alert->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
    settle();

    // Inside the long-named folder: the title and the breadcrumb are shortened, whole in tooltips.
    controller().openItem(*folder);
    ASSERT_TRUE(waitUntil([&] { return files.currentFolderID() == folder->id; }, 5000));
    settle();
    auto* crumb = find<QPushButton>(QStringLiteral("breadcrumb_0"));
    // The breadcrumb text is shortened below 255 characters, while its tooltip, read as plain
    // text, holds the whole name.
    EXPECT_LT(crumb->text().size(), 255);
    EXPECT_EQ(shownToolTip(crumb->toolTip()), QString(255, QLatin1Char('f')));
    auto* title = find<QLabel>(QStringLiteral("windowTitleLabel"));
    // The title keeps the whole name yet stays within filesView's width, and the window grows no
    // wider than its default size.
    EXPECT_EQ(title->text(), QString(255, QLatin1Char('f')));
    EXPECT_LE(title->width(), find<QWidget>(QStringLiteral("filesView"))->width());
    EXPECT_TRUE(find<QLineEdit>(QStringLiteral("searchField"))->isVisible());
    EXPECT_LE(window->width(), RootWindow::defaultSize(LaunchMode::normal, false).width());
}

TEST_F(MainWindowInputTest, NamesThatLookLikeMarkupShowVerbatim)
{
    // File names cannot hold "/", so no closing tags; Qt takes the tags as markup all the same.
    const QString names[] = {
        QStringLiteral("<h1>Vault damaged.txt"),
        QStringLiteral("<img src=\"file:%2Fdev%2Fnull\">.txt"),
        QStringLiteral("&amp; co.txt"),
        QStringLiteral("<b>bold.txt"),
    };
    // Names starting with "<" are asserted to look like markup to Qt, so showing them verbatim
    // shows that plain text is used.
    for (const QString& name : names) {
        if (name.startsWith(QLatin1Char('<'))) {
            ASSERT_TRUE(Qt::mightBeRichText(name)) << name.toStdString();
        }
    }
    // Every name is imported before view(), so the list holds them all.
    for (const QString& name : names)
        ASSERT_EQ(files.importFilesNow({ sourceFile(name, QByteArrayLiteral("x")) }, std::nullopt).imported, 1);
    view();
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        selectRow(name);
        auto* label = find<QLabel>(QStringLiteral("detailName"));
        ASSERT_NE(label, nullptr);
        // The detail label keeps the raw text in PlainText format; the tooltip, read as rich text,
        // still gives back the raw name.
        EXPECT_EQ(label->text(), name);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(shownToolTip(row(name)->toolTip(0)), name);
    }

    // An import error names the file: verbatim in the box's informative text.
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        // The "gone " prefix gives a path that differs from the imported sources, so the import
        // fails for it.
        const QString missing = sources.filePath(QStringLiteral("gone ") + name);
        // missing is captured by reference; the lambda runs inside startImport while missing is
        // still alive.
        controller().panels.pickImportFiles = [&](auto chosen) { chosen({ missing }); };
        controller().startImport();
        auto* alert = shownWindow<QMessageBox>(QStringLiteral("errorAlert"));
        ASSERT_NE(alert, nullptr);
        // Both the box and its informative label use PlainText, so the name shows as typed.
        EXPECT_EQ(alert->textFormat(), Qt::PlainText);
        auto* informative = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        ASSERT_NE(informative, nullptr);
        EXPECT_EQ(informative->textFormat(), Qt::PlainText);
        EXPECT_TRUE(informative->text().startsWith(QStringLiteral("gone ") + name + QStringLiteral(": ")));
        alert->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
        settle();
    }
}

TEST_F(MainWindowInputTest, MessagesAreWideEnoughAndIconsShareOneSize)
{
    view();
    contextAction(QStringLiteral("notes.txt"), QStringLiteral("Export Unencrypted Copy\u2026"));
    auto* warning = shownWindow<QMessageBox>(QStringLiteral("exportWarningDialog"));
    ASSERT_NE(warning, nullptr);
    settle();
    auto* informative = warning->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(informative, nullptr);
    // horizontalAdvance gives the text's width on one line; at most twice the label's width means
    // no more than two lines once wrapped.
    const int textWidth = QFontMetrics(informative->font()).horizontalAdvance(informative->text());
    EXPECT_LE(textWidth, 2 * informative->width()) << "a one-line message takes at most two lines";
    // Escape dismisses the export warning, and the controller drops its flag.
    QTest::keyClick(warning, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(controller().showExportWarning());

    auto* sidebar = find<QListWidget>(QStringLiteral("sidebar"));
    for (int i = 0; i < sidebar->count(); ++i) {
        // actualSize returns the requested size only when the icon can fill it, so an icon with a
        // smaller image fails the check.
        EXPECT_EQ(sidebar->item(i)->icon().actualSize(sidebar->iconSize()), sidebar->iconSize())
            << sidebar->item(i)->text().toStdString();
    }
    // The two view mode buttons are held to the same rule as the sidebar icons.
    for (const char* name : { "listModeButton", "gridModeButton" }) {
        auto* button = find<QToolButton>(QString::fromLatin1(name));
        EXPECT_EQ(button->icon().actualSize(button->iconSize()), button->iconSize()) << name;
    }
}

// Each time the desktop cannot open a file the window says so, whether the answer comes at
// once (nothing handles the type) or later (the opener failed), and the decrypted copy is
// gone by then.
TEST_F(MainWindowInputTest, NothingToOpenOrRevealWithIsSaidInOneLine)
{
    view();
    auto* list = find<QTreeWidget>(QStringLiteral("itemList"));
    // Double-clicks notes.txt and waits until one more copy is recorded and the controller is
    // idle.
    const auto openNotes = [&] {
        const int before = int(opened->size());
        emit list->itemDoubleClicked(list->findItems(QStringLiteral("notes.txt"), Qt::MatchExactly).value(0), 0);
        EXPECT_TRUE(waitUntil([&] { return opened->size() == before + 1 && !controller().isWorking(); }));
        settle();
    };
    struct Case {
        const char* what;
        Error error;
        bool later;
        QString message;
    };
    // The second case repeats the first, so a second failure of the same kind must be reported
    // too.
    const Case cases[] = {
        { "no application", Error(FileOpenError::noApplication), false,
          QStringLiteral("No application on this computer can open \u201cnotes.txt\u201d.") },
        { "again", Error(FileOpenError::noApplication), false,
          QStringLiteral("No application on this computer can open \u201cnotes.txt\u201d.") },
        { "the opener failed", Error::withMessage(FileOpenError::openerFailed, QStringLiteral("xdg-open exited with status 4.")), true,
          QStringLiteral("\u201cnotes.txt\u201d could not be opened: xdg-open exited with status 4.") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // hold makes the opener answer later; failWith is set only for an immediate answer, so the
        // held case fails through answer().
        openerScript->hold = c.later;
        openerScript->failWith = c.later ? std::nullopt : std::optional<Error>(c.error);
        openNotes();
        if (c.later) {
            // While the opener holds, no alert is shown yet.
            EXPECT_EQ(shownWindow<QMessageBox>(QStringLiteral("errorAlert")), nullptr);
            // answer delivers the error; settle lets the alert appear.
            openerScript->answer(c.error);
            settle();
        }
        auto* alert = shownWindow<QMessageBox>(QStringLiteral("errorAlert"));
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->informativeText(), c.message);
        // In every case the decrypted copy is gone and no temporary export remains.
        EXPECT_FALSE(QFile::exists(opened->last()));
        EXPECT_TRUE(files.temporaryExports().isEmpty());
        alert->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
        settle();
    }
    // The opener script is reset so the reveal check below is not affected by it.
    openerScript->hold = false;
    openerScript->failWith.reset();

    // With revealSucceeds false, Show in Finder fails; the alert must name the missing file
    // manager on one line.
    revealSucceeds = false;
    selectSection(SidebarSection::storage);
    find<QPushButton>(QStringLiteral("showInFinderButton"))->click();
    auto* alert = shownWindow<QMessageBox>(QStringLiteral("errorAlert"));
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->informativeText().startsWith(QStringLiteral("No file manager is available to show \u201c")));
    EXPECT_FALSE(alert->informativeText().contains(QLatin1Char('\n')));
}

} // namespace
