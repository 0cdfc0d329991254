// Locking while the unlocked screens have something open, and work that finishes after
// the lock: nothing may crash, stay on screen, answer a dialog or drop a report.
#include "MainWindowFixture.h"

#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

using namespace Quillbox;
using namespace Quillbox::Testing;
using namespace std::chrono_literals;

namespace {

// An empty subclass of the fixture, so these tests run under a suite name of their own.
class LockWithOpenWindowsTest : public MainWindowTest {};

// The four ways the vault can be locked; every case below is run against each of them.
enum class LockPath { toolbarButton, menuCommand, autoLock, launchLink };

// Gives each lock path the label that the scoped trace uses, so a failure names both the open
// window and the path that locked it.
const char* pathName(LockPath path)
{
    switch (path) {
    case LockPath::toolbarButton:
        return "Lock button";
    case LockPath::menuCommand:
        return "Lock Vault menu command";
    case LockPath::autoLock:
        return "auto-lock";
    case LockPath::launchLink:
        return "launch link";
    }
    // Reached only for a value outside the four enumerators.
    return "";
}

TEST_F(LockWithOpenWindowsTest, EveryKindOfWindowClosesCleanlyOnEveryLockPath)
{
    // A one-minute auto-lock limit, so that advancing the clock by 61 seconds in the auto-lock
    // path crosses it.
    preferences.setAutoLockMinutes(1);
    // A launch link locks an open vault only for an app of the hidden-app list.
    const QUuid hiddenApp = QUuid::createUuid();
    // The shell hook answers true only for the identifier made just above, so only a link naming
    // that app locks the vault.
    shell.hasHiddenApp = [&](const QUuid& id) { return id == hiddenApp; };
    view();
    // Puts the window up and returns its name; typed text must never be acted on.
    struct Case {
        const char* what;
        std::function<QString()> open;
    };
    // Nine cases against four paths make 36 rounds; the lock in each round must dismiss whatever
    // the case opened.
    const Case cases[] = {
        { "import panel", [&] {
             find<QToolButton>(QStringLiteral("importButton"))->click();
             return QStringLiteral("importPanel");
         } },
        { "export warning", [&] {
             contextAction(QStringLiteral("notes.txt"), QStringLiteral("Export Unencrypted Copy\u2026"));
             return QStringLiteral("exportWarningDialog");
         } },
        { "export save panel", [&] {
             contextAction(QStringLiteral("notes.txt"), QStringLiteral("Export Unencrypted Copy\u2026"));
             // The save panel is reached only through the warning, so its export button is clicked
             // only when the warning actually showed; otherwise the "did not open" assertion stops
             // the test.
             auto* warning = shownWindow<QMessageBox>(QStringLiteral("exportWarningDialog"));
             if (warning != nullptr)
                 warning->findChild<QPushButton*>(QStringLiteral("exportButton"))->click();
             return QStringLiteral("exportPanel");
         } },
        { "new folder sheet", [&] {
             find<QToolButton>(QStringLiteral("newFolderButton"))->click();
             // Text is typed into the sheet so the final checks can prove that no folder named
             // "Typed" was created by the lock.
             if (auto* sheet = shownWindow<QDialog>(QStringLiteral("newFolderSheet")))
                 sheet->findChild<QLineEdit*>(QStringLiteral("nameField"))->setText(QStringLiteral("Typed"));
             return QStringLiteral("newFolderSheet");
         } },
        { "rename sheet", [&] {
             contextAction(QStringLiteral("notes.txt"), QStringLiteral("Rename\u2026"));
             if (auto* sheet = shownWindow<QDialog>(QStringLiteral("renameSheet")))
                 sheet->findChild<QLineEdit*>(QStringLiteral("nameField"))->setText(QStringLiteral("Typed"));
             return QStringLiteral("renameSheet");
         } },
        { "delete confirmation", [&] {
             // The file is moved to the Trash only while it is still listed, so later rounds reuse
             // the copy the first round put there, because no lock ever confirms the permanent
             // delete.
             if (itemNamed(QStringLiteral("Quarterly Report.pdf")))
                 contextAction(QStringLiteral("Quarterly Report.pdf"), QStringLiteral("Move to Trash"));
             selectSection(SidebarSection::trash);
             contextAction(QStringLiteral("Quarterly Report.pdf"), QStringLiteral("Delete Permanently"));
             return QStringLiteral("deleteConfirmDialog");
         } },
        { "empty trash confirmation", [&] {
             selectSection(SidebarSection::trash);
             find<QPushButton>(QStringLiteral("emptyTrashButton"))->click();
             return QStringLiteral("emptyTrashDialog");
         } },
        { "error alert", [&] {
             // The reveal is made to fail only for this one click, which shows the error alert; it
             // is reset at once so that no other case sees a failing reveal.
             revealSucceeds = false;
             selectSection(SidebarSection::storage);
             find<QPushButton>(QStringLiteral("showInFinderButton"))->click();
             revealSucceeds = true;
             return QStringLiteral("errorAlert");
         } },
        { "context menu", [&] {
             auto* list = find<QTreeWidget>(QStringLiteral("itemList"));
             // Row 1 is the second top-level item; the context-menu request is emitted directly at
             // its centre instead of simulating a right click.
             const QRect row = list->visualItemRect(list->topLevelItem(1));
             emit list->customContextMenuRequested(row.center());
             return QStringLiteral("itemContextMenu");
         } },
    };
    const LockPath paths[] = { LockPath::toolbarButton, LockPath::menuCommand, LockPath::autoLock, LockPath::launchLink };

    // The first round starts from the vault unlocked by view(); every later round must unlock
    // again because the round before it locked the vault.
    int round = 0;
    for (const Case& c : cases) {
        for (const LockPath path : paths) {
            SCOPED_TRACE(std::string(c.what) + " / " + pathName(path));
            if (round++ > 0)
                unlockAgain();
            const QString name = c.open();
            ASSERT_NE(shownWindow(name), nullptr) << "did not open";

            switch (path) {
            case LockPath::toolbarButton:
                find<QToolButton>(QStringLiteral("toolbarLockButton"))->click();
                break;
            case LockPath::menuCommand:
                window->findChild<QAction*>(QStringLiteral("lockVaultAction"))->trigger();
                break;
            case LockPath::autoLock:
                // The clock is a fake, so auto-lock is checked explicitly after moving it 61
                // seconds, one second past the limit.
                clock->advance(61s);
                state->evaluateAutoLock();
                break;
            case LockPath::launchLink:
                // The link names the hidden app, which is the only kind of launch link that locks
                // an open vault.
                window->openURL(QUrl(QStringLiteral("qeltvault://launch?app=") + uuidText(hiddenApp)));
                // Clears the launch left pending by the link, so that it does not carry over into
                // the next round's unlock.
                state->setPendingHiddenAppLaunchID(std::nullopt);
                break;
            }
            // Nothing of the unlocked vault is left on screen at once, and once the deferred
            // deletions ran, no window of it is left at all.
            EXPECT_EQ(window->currentScreen(), RootScreen::locked);
            EXPECT_TRUE(secondaryWindows(true).isEmpty());
            // settle() lets the deferred deletions run between the check for visible windows and
            // the check for any windows at all.
            settle();
            EXPECT_TRUE(secondaryWindows(false).isEmpty());
            EXPECT_FALSE(temp.vault->isUnlocked());
        }
    }

    // No dialog was answered on the user's behalf.
    unlockAgain();
    selectSection(SidebarSection::allFiles);
    // notes.txt is still present under its own name, so none of the rename, export or delete
    // rounds acted on it.
    EXPECT_TRUE(itemNamed(QStringLiteral("notes.txt")).has_value());
    EXPECT_FALSE(itemNamed(QStringLiteral("Typed")).has_value());
    selectSection(SidebarSection::trash);
    // The one item in the Trash is the report, still there after four delete-confirmation rounds
    // and four empty-trash rounds.
    EXPECT_EQ(files.items().size(), 1) << "still in the Trash, neither deleted nor emptied";
}

TEST_F(LockWithOpenWindowsTest, OpenAndExportFinishingAfterTheLockLeaveNoPlaintext)
{
    view();
    QTemporaryDir outside;
    const QString exported = outside.filePath(QStringLiteral("notes.txt"));
    // The export location chooser answers at once with a path outside the vault, so no panel is
    // needed.
    controller().panels.chooseExportLocation = [&](const QString&, auto chosen) { chosen(exported); };
    // An export and an open start, and the vault locks before either reports back.
    controller().beginExport(*itemNamed(QStringLiteral("notes.txt")));
    controller().confirmExport();
    controller().openItem(*itemNamed(QStringLiteral("Quarterly Report.pdf")));
    ASSERT_TRUE(controller().isWorking());
    find<QToolButton>(QStringLiteral("toolbarLockButton"))->click();
    ASSERT_EQ(window->currentScreen(), RootScreen::locked);

    // The futures finish after their window has gone: nothing to crash on, and no
    // decrypted temporary copy survives.
    settle();
    // This waits up to 10000 ms for the temporary exports to go. The list is then checked once
    // more, after queued events have run, so that a completion delivered late is also covered.
    ASSERT_TRUE(waitUntil([&] { return files.temporaryExports().isEmpty(); }, 10000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(files.temporaryExports().isEmpty());
    // Every path recorded as opened must be gone from disk, not only dropped from the list.
    for (const QString& copy : *opened)
        EXPECT_FALSE(QFile::exists(copy)) << copy.toStdString();
}

TEST_F(LockWithOpenWindowsTest, ImportReportOfABatchStoppedByALockShowsAfterTheNextUnlock)
{
    view();
    // The first file is 24 MiB (24 << 20 bytes), large enough that the import is still running
    // when the lock is clicked; the two small files come after it.
    const QStringList paths {
        sourceFile(QStringLiteral("first.bin"), QByteArray(24 << 20, 'a')),
        sourceFile(QStringLiteral("second.txt"), QByteArrayLiteral("two")),
        sourceFile(QStringLiteral("third.txt"), QByteArrayLiteral("three")),
    };
    // The import picker answers at once with all three paths, as one batch.
    controller().panels.pickImportFiles = [&](auto chosen) { chosen(paths); };
    find<QToolButton>(QStringLiteral("importButton"))->click();
    ASSERT_TRUE(files.isImporting());
    find<QToolButton>(QStringLiteral("toolbarLockButton"))->click();
    ASSERT_EQ(window->currentScreen(), RootScreen::locked);

    ASSERT_TRUE(waitUntil([&] { return !files.isImporting(); }));
    settle();
    EXPECT_TRUE(secondaryWindows(true).isEmpty()) << "nothing is shown over the lock screen";
    ASSERT_TRUE(state->pendingImportReport().has_value()) << "the report outlives the window";
    EXPECT_TRUE(state->pendingImportReport()->stoppedByLock);

    unlockAgain();
    // The report that was kept while the vault was locked is shown as an error alert on the next
    // unlock.
    auto* alert = shownWindow<QMessageBox>(QStringLiteral("errorAlert"));
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), MainWindowController::importStoppedTitle);
    const QString message = alert->informativeText();
    EXPECT_TRUE(message.startsWith(MainWindowController::importStoppedText));
    // Either both later files are listed under the not-attempted heading, or the lock caught the
    // batch at the second file, which then appears as a failure line of the form "second.txt:
    // reason".
    EXPECT_TRUE(message.contains(MainWindowController::notAttemptedHeading + QStringLiteral("\nsecond.txt\nthird.txt"))
                || message.contains(QStringLiteral("second.txt:")))
        << message.toStdString();
    EXPECT_FALSE(state->pendingImportReport().has_value()) << "shown once";
    // Files the batch never reached are where they were.
    EXPECT_TRUE(QFile::exists(paths.at(2)));
}

TEST(ImportReportAlert, TitlesAndTexts)
{
    // A title of nullopt means no alert is expected at all.
    struct Case {
        const char* what;
        ImportReport report;
        std::optional<QString> title;
        QString message;
    };
    ImportReport stopped;
    stopped.imported = 1;
    stopped.failures = { QStringLiteral("big.bin: The vault was locked before this file was finished.") };
    stopped.notAttempted = { QStringLiteral("a.txt"), QStringLiteral("b.txt") };
    stopped.stoppedByLock = true;
    ImportReport nothingDone;
    nothingDone.notAttempted = { QStringLiteral("a.txt") };
    nothingDone.stoppedByLock = true;
    // The report fields are given in the order imported count, failures, warnings, not attempted,
    // stopped by lock. Warnings come before failures, separated by a blank line. A stopped batch
    // adds the stopped text, a count sentence, and "Not imported:" and "Not attempted:" sections
    // with one name per line.
    const Case cases[] = {
        { "all imported", ImportReport { 3, {}, {}, {}, false }, std::nullopt, {} },
        { "a warning", ImportReport { 1, {}, { QStringLiteral("w.txt: kept") }, {}, false },
          MainWindowController::importWarningsTitle, QStringLiteral("w.txt: kept") },
        { "warnings first, then failures",
          ImportReport { 1, { QStringLiteral("f.txt: bad") }, { QStringLiteral("w.txt: kept") }, {}, false },
          MainWindowController::importErrorsTitle, QStringLiteral("w.txt: kept\n\nf.txt: bad") },
        { "stopped by a lock", stopped, MainWindowController::importStoppedTitle,
          MainWindowController::importStoppedText
              + QStringLiteral("\n\n1 file was imported.\n\nNot imported:\nbig.bin: The vault was locked before this "
                               "file was finished.\n\nNot attempted:\na.txt\nb.txt") },
        { "stopped before anything", nothingDone, MainWindowController::importStoppedTitle,
          MainWindowController::importStoppedText + QStringLiteral("\n\nNo files were imported.\n\nNot attempted:\na.txt") },
    };
    for (const Case& c : cases) {
        const auto alert = MainWindowController::importReportAlert(c.report);
        // Presence is compared first, so the alert is dereferenced only when both sides agree that
        // it exists.
        ASSERT_EQ(alert.has_value(), c.title.has_value()) << c.what;
        if (alert) {
            EXPECT_EQ(alert->first, *c.title) << c.what;
            EXPECT_EQ(alert->second, c.message) << c.what;
        }
    }
}

} // namespace
