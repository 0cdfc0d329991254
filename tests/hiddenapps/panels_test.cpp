// The Hide and Restore panels as a user drives them, offscreen: the real dialogs, their
// lists and fields, the mouse and the keyboard; and the choice reaching the store.
#include "HiddenAppsFixture.h"
#include "WaitUntil.h"

#include "Quillbox/Features/hiddenapps/FileMoves.h"
#include "Quillbox/Features/hiddenapps/HiddenAppsScreenController.h"
#include "Quillbox/Features/hiddenapps/ui/HiddenAppPanels.h"
#include "Quillbox/Features/hiddenapps/ui/HiddenAppsWidgets.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

using namespace Quillbox;
using namespace Quillbox::Testing;

namespace {

// The fixture's apps folder gets four entries: a bundle, an executable AppImage, an ordinary
// folder and a text file. The hide panel is expected to list three of them and to leave out the
// text file.
class HiddenAppPanelsTest : public HiddenAppsFixture {
protected:
    void SetUp() override
    {
        HiddenAppsFixture::SetUp();
        bundle = makeBundle(apps, QStringLiteral("Demo.app"), QStringLiteral("org.example.demo"));
        appImage = QDir(apps).filePath(QStringLiteral("Tool.AppImage"));
        // A two-line shell script stands as the AppImage. It is readable, writable and executable
        // by the owner only.
        writeFile(appImage, "#!/bin/sh\nexit 0\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir().mkpath(QDir(apps).filePath(QStringLiteral("Sub")));
        // This is the one entry the panel must not offer. openHide waits for exactly three rows,
        // so listing it would make the count four and the wait would fail.
        writeFile(QDir(apps).filePath(QStringLiteral("notes.txt")), "not an app");
        // The host is shown so that panels owned by it open as visible windows, offscreen.
        host = std::make_unique<QWidget>();
        host->resize(800, 600);
        host->show();
    }
    // Destroying the host also destroys any panel still parented to it, so no panel outlives a
    // test.
    void TearDown() override { host.reset(); }

    // The real panels as the main window installs them, owned by `owner`.
    static void openPanelsOn(HiddenAppsScreenController& screen, QWidget* owner)
    {
        // The owner pointer is captured by value and each answer is moved into the panel. From
        // then on the panel alone holds the callback until it answers.
        screen.chooseAppPanel = [owner](HiddenAppsScreenController::PanelAnswer answer) { openHideAppPanel(owner, std::move(answer)); };
        screen.chooseFolderPanel = [owner](const HiddenAppEntry& entry, HiddenAppsScreenController::PanelAnswer answer) {
            openRestoreAppPanel(owner, entry, std::move(answer));
        };
    }

    // Opens the hide panel on `apps` and waits until its list has been read.
    HideAppPanel* openHide()
    {
        // Clearing first means each case counts only the answers of the panel it opens.
        answers.clear();
        HideAppPanel* panel = openHideAppPanel(host.get(), [this](std::optional<QString> a) { answers.append(a); }, apps);
        // The list's folder is read asynchronously, so the row count is polled for up to ten
        // seconds, and the names seen are printed on timeout. This is EXPECT, not ASSERT, so the
        // panel is returned either way.
        EXPECT_TRUE(waitUntil([&] { return listed(panel).size() == 3; }, 10000)) << listed(panel).join(QLatin1Char(' ')).toStdString();
        return panel;
    }
    // The list is found by object name. Callers dereference the result without checking it.
    static QTreeView* list(HideAppPanel* panel) { return panel->findChild<QTreeView*>(QStringLiteral("hidePanelList")); }
    // Only the direct children of the shown folder are read, in column 0. They are sorted so a
    // comparison does not depend on the order the model keeps, for example folders first.
    static QStringList listed(HideAppPanel* panel)
    {
        QStringList names;
        QTreeView* view = list(panel);
        const QModelIndex root = view->rootIndex();
        for (int row = 0; row < view->model()->rowCount(root); ++row)
            names << view->model()->index(row, 0, root).data().toString();
        names.sort();
        return names;
    }
    // Returns an invalid index when no row carries the name. Callers check isValid before using
    // it.
    static QModelIndex row(HideAppPanel* panel, const QString& name)
    {
        QTreeView* view = list(panel);
        const QModelIndex root = view->rootIndex();
        for (int r = 0; r < view->model()->rowCount(root); ++r) {
            const QModelIndex index = view->model()->index(r, 0, root);
            if (index.data().toString() == name)
                return index;
        }
        return {};
    }

    // Types as a user does: into the focused field of the active panel (the chooser
    // follows what is typed only while its field has the focus).
    static void typeInto(QWidget* panel, QLineEdit* field, const QString& text)
    {
        // Both calls are made so the panel is the active window. Focus set inside an inactive
        // window does not reach the field.
        panel->activateWindow();
        QApplication::setActiveWindow(panel);
        field->setFocus(Qt::OtherFocusReason);
        // Selecting everything and pressing Delete empties the field, so the typed text replaces
        // any path already shown rather than being appended to it.
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
    }

    QString bundle;
    QString appImage;
    std::unique_ptr<QWidget> host;
    QList<std::optional<QString>> answers;
};

// A bundle folder is chosen, never entered; an AppImage is chosen the same way; other
// folders are entered; other files are not offered. Every way a user picks ends with
// exactly one answer.
TEST_F(HiddenAppPanelsTest, HidePanelChoosesBundlesAndAppImages)
{
    struct Case {
        const char* how;
        QString name;
        // The gesture a user makes on the row; each case must end with the panel answering the
        // row's full path.
        std::function<void(HideAppPanel*, const QModelIndex&)> pick;
    };
    // A single click comes before the double click, as the first press of a real double click
    // would.
    const auto doubleClick = [](HideAppPanel* panel, const QModelIndex& index) {
        QTreeView* view = list(panel);
        const QPoint at = view->visualRect(index).center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
    };
    const auto typeAndReturn = [](HideAppPanel* panel, const QModelIndex& index) {
        QTreeView* view = list(panel);
        view->setFocus();
        // Worked: "Demo.app" types "Dem" and "Tool.AppImage" types "Too". ASSERT_EQ inside this
        // lambda ends only the lambda; the missing answer then fails the case's later checks.
        QTest::keyClicks(view, index.data().toString().left(3)); // the list's own type-ahead
        // siblingAtColumn(0) is used because the current index may sit in another column of the
        // tree's row.
        ASSERT_EQ(view->currentIndex().siblingAtColumn(0), index);
        QTest::keyClick(view, Qt::Key_Return);
    };
    const auto selectAndAccept = [](HideAppPanel* panel, const QModelIndex& index) {
        QTreeView* view = list(panel);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
        auto* accept = panel->findChild<QPushButton*>(QStringLiteral("hidePanelAccept"));
        // The accept button must already be enabled, which shows the click really selected the
        // row.
        ASSERT_TRUE(accept->isEnabled());
        EXPECT_EQ(accept->text(), QStringLiteral("Hide App"));
        QTest::mouseClick(accept, Qt::LeftButton);
    };
    const auto typePath = [this](HideAppPanel* panel, const QModelIndex& index) {
        auto* location = panel->findChild<QLineEdit*>(QStringLiteral("hidePanelLocation"));
        // Selecting everything makes the typed path replace the shown one. Worked: apps joined
        // with "Demo.app" gives the bundle's absolute path.
        location->selectAll();
        QTest::keyClicks(location, QDir(apps).filePath(index.data().toString()));
        QTest::keyClick(location, Qt::Key_Return);
    };
    // Seven cases, each run on a freshly opened panel.
    const Case cases[] = {
        { "double click on a bundle", QStringLiteral("Demo.app"), doubleClick },
        { "double click on an AppImage", QStringLiteral("Tool.AppImage"), doubleClick },
        { "type-ahead and Return on a bundle", QStringLiteral("Demo.app"), typeAndReturn },
        { "type-ahead and Return on an AppImage", QStringLiteral("Tool.AppImage"), typeAndReturn },
        { "select and Hide App", QStringLiteral("Demo.app"), selectAndAccept },
        { "path typed into the location", QStringLiteral("Demo.app"), typePath },
        { "AppImage path typed into the location", QStringLiteral("Tool.AppImage"), typePath },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // The QPointer turns null once the panel is deleted, which is how the test sees the panel
        // go.
        QPointer<HideAppPanel> panel = openHide();
        ASSERT_TRUE(panel);
        EXPECT_TRUE(panel->isVisible());
        EXPECT_EQ(panel->windowTitle(), QStringLiteral("Hide an App"));
        EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("hidePanelMessage"))->text(), HideAppPanel::message);
        EXPECT_EQ(listed(panel), (QStringList { QStringLiteral("Demo.app"), QStringLiteral("Sub"), QStringLiteral("Tool.AppImage") }))
            << "folders and apps only";
        const QModelIndex index = row(panel, c.name);
        ASSERT_TRUE(index.isValid());
        c.pick(panel, index);
        // The panel must delete itself after answering; being hidden is not enough.
        ASSERT_TRUE(waitUntil([&] { return !panel; }, 10000)) << "the panel goes once it has answered";
        ASSERT_EQ(answers.size(), 1);
        // The answer is the absolute path made from apps and the row's name.
        EXPECT_EQ(answers.first(), std::optional<QString>(QDir(apps).filePath(c.name)));
    }

    // An ordinary folder is entered, by the mouse and by the location field, and "↑" leaves it.
    QPointer<HideAppPanel> panel = openHide();
    const auto sub = row(panel, QStringLiteral("Sub"));
    // A double click on an ordinary folder enters it and gives no answer.
    doubleClick(panel, sub);
    EXPECT_EQ(panel->folder(), QDir(apps).filePath(QStringLiteral("Sub")));
    EXPECT_TRUE(answers.isEmpty());
    QTest::mouseClick(panel->findChild<QPushButton*>(QStringLiteral("hidePanelUp")), Qt::LeftButton);
    EXPECT_EQ(panel->folder(), apps);
    // reject closes without a choice, so the panel is gone before the test ends.
    panel->reject();
    ASSERT_TRUE(waitUntil([&] { return !panel; }, 10000));
}

// Every way of leaving a panel without a choice answers "nothing", once: Cancel, Escape,
// the window's close button, and the panel's window torn down by a lock.
TEST_F(HiddenAppPanelsTest, DismissedPanelsAnswerNothingOnce)
{
    // Only displayName and originalPath are set; the restore panel reads nothing more in this
    // test.
    HiddenAppEntry entry;
    entry.displayName = QStringLiteral("Demo");
    entry.originalPath = bundle;
    struct Way {
        const char* how;
        std::function<void(QDialog*)> dismiss;
    };
    const Way ways[] = {
        { "Cancel", [](QDialog* panel) {
             const auto buttons = panel->findChildren<QPushButton*>();
             for (QPushButton* b : buttons)
                 if (b->text() == QLatin1String("Cancel") || b->text() == QLatin1String("&Cancel")) {
                     QTest::mouseClick(b, Qt::LeftButton);
                     return;
                 }
             ADD_FAILURE() << "no Cancel button";
         } },
        { "Escape", [](QDialog* panel) { QTest::keyClick(panel->focusWidget() ? panel->focusWidget() : panel, Qt::Key_Escape); } },
        { "close", [](QDialog* panel) { panel->close(); } },
        { "window torn down", [this](QDialog*) { host.reset(); } },
    };
    for (const Way& way : ways) {
        // Each of the four ways is tried on both panels, eight runs in all.
        for (const bool restore : { false, true }) {
            SCOPED_TRACE(std::string(way.how) + (restore ? " (restore)" : " (hide)"));
            // After "window torn down" runs for the hide panel, the host is gone; a new one is
            // made for the restore run.
            if (!host) {
                host = std::make_unique<QWidget>();
                host->show();
            }
            answers.clear();
            QPointer<QDialog> panel;
            if (restore)
                panel = openRestoreAppPanel(host.get(), entry, [this](std::optional<QString> a) { answers.append(a); });
            else
                panel = openHideAppPanel(host.get(), [this](std::optional<QString> a) { answers.append(a); }, apps);
            ASSERT_TRUE(panel && panel->isVisible());
            way.dismiss(panel);
            ASSERT_TRUE(waitUntil([&] { return !panel; }, 10000));
            // Exactly one answer, and that answer is empty.
            ASSERT_EQ(answers.size(), 1);
            EXPECT_FALSE(answers.first().has_value());
        }
    }
}

TEST_F(HiddenAppPanelsTest, RestorePanelTextsStartFolderAndChoice)
{
    HiddenAppEntry entry;
    entry.displayName = QStringLiteral("Demo App");
    entry.originalPath = QDir(apps).filePath(QStringLiteral("Demo.app"));
    const QString home = QDir::homePath();
    const QString userApplications = QDir::home().filePath(QStringLiteral("Applications"));
    struct Case {
        const char* what;
        QString original;
        bool userApplications;
        QString start;
    };
    // Worked: an existing original opens at its parent, apps. A gone original opens at
    // ~/Applications when it exists, otherwise at home. The second case makes the folder and the
    // third removes it.
    const Case cases[] = {
        { "the folder it came from", entry.originalPath, false, apps },
        { "gone: ~/Applications", QStringLiteral("/nonexistent/Demo.app"), true, userApplications },
        { "gone, no ~/Applications: home", QStringLiteral("/nonexistent/Demo.app"), false, home },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.userApplications)
            QDir().mkpath(userApplications);
        else
            QDir(userApplications).removeRecursively();
        // A copy per case leaves the entry unchanged for the panel opened after the loop.
        HiddenAppEntry e = entry;
        e.originalPath = c.original;
        EXPECT_EQ(RestoreAppPanel::startFolder(e), c.start);
    }

    answers.clear();
    // The entry's original still lies in apps, so the chooser must open there even though the last
    // case removed ~/Applications.
    QPointer<RestoreAppPanel> panel = openRestoreAppPanel(host.get(), entry, [this](std::optional<QString> a) { answers.append(a); });
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Restore Demo App"));
    // The message names the original path's file name, "Demo.app", while the title uses the
    // display name "Demo App".
    EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("restorePanelMessage"))->text(), QStringLiteral("Choose where to put Demo.app."));
    QFileDialog* chooser = panel->chooser();
    EXPECT_EQ(chooser->directory().absolutePath(), apps);
    // Only the non-native dialog has the Qt widgets found below by object name (fileNameEdit,
    // newFolderButton).
    EXPECT_TRUE(chooser->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(chooser->fileMode(), QFileDialog::Directory);
    QPushButton* restoreHere = nullptr;
    // The accept button is found by its label, which the panel changes to "Restore Here".
    for (QPushButton* b : chooser->findChildren<QPushButton*>())
        if (b->text() == QLatin1String("Restore Here"))
            restoreHere = b;
    ASSERT_NE(restoreHere, nullptr);
    // A new folder may be made from the panel.
    auto* newFolder = chooser->findChild<QWidget*>(QStringLiteral("newFolderButton"));
    ASSERT_NE(newFolder, nullptr);
    EXPECT_TRUE(newFolder->isEnabled());

    const QString target = QDir(scratch.path()).filePath(QStringLiteral("Back"));
    QDir().mkpath(target);
    auto* field = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(field, nullptr);
    typeInto(panel, field, target);
    // Restore Here enables only once the typed path is taken as a folder, so it is polled.
    ASSERT_TRUE(waitUntil([&] { return restoreHere->isEnabled(); }, 10000));
    ASSERT_EQ(chooser->selectedFiles(), QStringList { target });
    QTest::mouseClick(restoreHere, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !panel; }, 10000));
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers.first(), std::optional<QString>(target));
}

// The page's own buttons open the real panels, and what is chosen there reaches the store:
// the bundle is hidden, then restored to the folder chosen in the restore panel.
TEST_F(HiddenAppPanelsTest, ChoicesReachTheStore)
{
    // The store runs over the fixture's service; the view is driven only through its own buttons.
    HiddenAppsStore store(*service, *vault.vault);
    HiddenAppsScreenController screen(store);
    QStringList infos;
    QStringList errors;
    auto view = std::make_unique<HiddenAppsView>(screen, host.get());
    // Alerts are counted rather than shown; the panels open as the window opens them.
    QObject::connect(&screen, &HiddenAppsScreenController::errorRaised, &screen, [&](const QString& m) { errors << m; });
    QObject::connect(&screen, &HiddenAppsScreenController::infoRaised, &screen, [&](const QString& m) { infos << m; });
    openPanelsOn(screen, view.get());
    view->show();
    screen.appear();

    // Hide: the page's button, the panel, the bundle picked by the keyboard.
    QTest::mouseClick(view->findChild<QPushButton*>(QStringLiteral("hideAppButton")), Qt::LeftButton);
    auto* panel = view->findChild<HideAppPanel*>(QStringLiteral("hideAppPanel"));
    ASSERT_NE(panel, nullptr);
    // The screen counts as busy while the panel is open, before any answer.
    EXPECT_TRUE(screen.isBusy()) << "choosing counts as busy";
    // The panel opens at its own default folder; setFolder points it at apps so Demo.app is
    // listed.
    panel->setFolder(apps);
    ASSERT_TRUE(waitUntil([&] { return listed(panel).size() == 3; }, 10000));
    QTreeView* tree = list(panel);
    tree->setFocus();
    // "Dem" selects Demo.app through the list's type-ahead, and Return chooses it.
    QTest::keyClicks(tree, QStringLiteral("Dem"));
    QTest::keyClick(tree, Qt::Key_Return);
    // Hiding runs asynchronously, so the test waits for either message.
    ASSERT_TRUE(waitUntil([&] { return !infos.isEmpty() || !errors.isEmpty(); }));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(infos, QStringList { QStringLiteral("Demo is now hidden. Launch it from this list.") });
    ASSERT_EQ(store.entries().size(), 1u);
    EXPECT_EQ(store.entries().front().originalPath, bundle);
    EXPECT_TRUE(FileMoves::isSymlink(bundle)) << "a gate took the app's place";
    EXPECT_FALSE(screen.isBusy());

    // Restore: the page's button, the panel, a folder typed and "Restore Here".
    infos.clear();
    // The restore button acts on the selection, so the only entry is selected first.
    screen.setSelection(store.entries().front().id);
    QTest::mouseClick(view->findChild<QPushButton*>(QStringLiteral("hiddenAppRestoreButton")), Qt::LeftButton);
    auto* restorePanel = view->findChild<RestoreAppPanel*>(QStringLiteral("restoreAppPanel"));
    ASSERT_NE(restorePanel, nullptr);
    const QString target = QDir(scratch.path()).filePath(QStringLiteral("Restored"));
    QDir().mkpath(target);
    auto* field = restorePanel->chooser()->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    typeInto(restorePanel, field, target);
    ASSERT_EQ(restorePanel->chooser()->selectedFiles(), QStringList { target });
    // Return in the field accepts, the same as clicking Restore Here.
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !infos.isEmpty() || !errors.isEmpty(); }));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(infos, QStringList { QStringLiteral("Demo was restored to ") + target + QLatin1Char('.') });
    // The bundle lands inside the chosen folder under its own name. A real Info.plist there shows
    // the bundle itself came back, not the gate.
    EXPECT_TRUE(QFileInfo(target + QStringLiteral("/Demo.app/Contents/Info.plist")).isFile());
    EXPECT_TRUE(store.entries().empty());
    view.reset();
}

// Hiding an app that runs, from the page: the real question box asks first. Cancel leaves
// the app running where it was; "Quit and Hide" has it asked to quit and hides it. Return
// answers Cancel, so one key press never costs someone's unsaved work.
TEST_F(HiddenAppPanelsTest, RunningAppQuestionIsARealBoxAndOnlyAYesQuits)
{
    HiddenAppsStore store(*service, *vault.vault);
    HiddenAppsScreenController screen(store);
    QStringList errors;
    auto view = std::make_unique<HiddenAppsView>(screen, host.get());
    QObject::connect(&screen, &HiddenAppsScreenController::errorRaised, &screen, [&](const QString& m) { errors << m; });
    view->show();
    screen.appear();
    // The Info.plist's name is shown as it is, never as markup.
    writeFile(bundle + QStringLiteral("/Contents/Info.plist"),
              serializePlist({ { QStringLiteral("CFBundleExecutable"), QStringLiteral("Demo") },
                               { QStringLiteral("CFBundleName"), QStringLiteral("<b>Demo</b>") } }));
    const QString executable = bundle + QStringLiteral("/Contents/MacOS/Demo");
    // The fake workspace reports pid 4242 running the bundle's executable, which makes hiding ask
    // about a running app.
    workspace.running = { { 4242, 1, executable, { executable } } };
    // The panel is skipped: the choice answers the bundle at once, so the first window is the
    // question box.
    screen.chooseAppPanel = [&](HiddenAppsScreenController::PanelAnswer answer) { answer(bundle); };
    auto ask = [&]() -> QMessageBox* {
        QTest::mouseClick(view->findChild<QPushButton*>(QStringLiteral("hideAppButton")), Qt::LeftButton);
        QMessageBox* box = nullptr;
        // The box is looked up by object name inside the predicate and must also be visible.
        EXPECT_TRUE(waitUntil([&] { return (box = view->findChild<QMessageBox*>(QStringLiteral("hiddenAppQuitDialog"))) && box->isVisible(); }));
        return box;
    };

    // Escape and Return must both cancel; Return reaches Cancel because no other button takes it.
    for (const int key : { Qt::Key_Escape, Qt::Key_Return }) {
        SCOPED_TRACE(key);
        QPointer<QMessageBox> box = ask();
        ASSERT_TRUE(box);
        // The name from CFBundleName keeps its tags literally, because the box shows plain text.
        EXPECT_EQ(box->text(), QStringLiteral("<b>Demo</b> is running. Quit it and hide it?"));
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->informativeText(), HiddenAppsScreenController::quitConfirmMessage);
        EXPECT_FALSE(screen.isBusy());
        // The keys are iterated as ints and cast back for keyClick.
        QTest::keyClick(box, static_cast<Qt::Key>(key));
        ASSERT_TRUE(waitUntil([&] { return !box; }));
        // Once answered, the pending question text is cleared.
        EXPECT_FALSE(screen.quitConfirmText());
        // A cancel sends no quit request to the workspace.
        EXPECT_TRUE(workspace.quitRequests.isEmpty());
        EXPECT_TRUE(QFileInfo(bundle).isDir() && !FileMoves::isSymlink(bundle)) << "the app stays where it was";
        EXPECT_TRUE(store.entries().empty());
    }

    QPointer<QMessageBox> box = ask();
    ASSERT_TRUE(box);
    auto* quit = box->findChild<QPushButton*>(QStringLiteral("quitRunningAppButton"));
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->text(), QStringLiteral("Quit and Hide"));
    QTest::mouseClick(quit, Qt::LeftButton);
    // Hiding completes only after the quit, so the test waits for both not busy and one entry.
    ASSERT_TRUE(waitUntil([&] { return !screen.isBusy() && store.entries().size() == 1; }));
    // Exactly one quit request, for pid 4242.
    EXPECT_EQ(workspace.quitRequests, QList<pid_t> { 4242 });
    EXPECT_TRUE(FileMoves::isSymlink(bundle)) << "a gate took the app's place";
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    view.reset();
}

// The empty state's own "Hide App" and a card's context menu "Restore…" open the real
// panels; cancelling either leaves nothing busy and nothing changed.
TEST_F(HiddenAppPanelsTest, EmptyStateAndCardMenuOpenTheRealPanels)
{
    HiddenAppsStore store(*service, *vault.vault);
    HiddenAppsScreenController screen(store);
    QStringList alerts;
    auto view = std::make_unique<HiddenAppsView>(screen, host.get());
    QObject::connect(&screen, &HiddenAppsScreenController::errorRaised, &screen, [&](const QString& m) { alerts << m; });
    QObject::connect(&screen, &HiddenAppsScreenController::infoRaised, &screen, [&](const QString& m) { alerts << m; });
    openPanelsOn(screen, view.get());
    view->show();
    screen.appear();

    auto* emptyHide = view->findChild<QPushButton*>(QStringLiteral("emptyHideAppButton"));
    ASSERT_NE(emptyHide, nullptr);
    // The empty state's button is visible only while the store has no entries.
    ASSERT_TRUE(emptyHide->isVisible());
    QTest::mouseClick(emptyHide, Qt::LeftButton);
    QPointer<HideAppPanel> hidePanel = view->findChild<HideAppPanel*>(QStringLiteral("hideAppPanel"));
    ASSERT_TRUE(hidePanel);
    EXPECT_TRUE(hidePanel->isVisible());
    EXPECT_EQ(hidePanel->windowTitle(), QStringLiteral("Hide an App"));
    EXPECT_TRUE(screen.isBusy());
    // Cancelling ends the busy state without hiding anything.
    QTest::mouseClick(hidePanel->findChild<QPushButton*>(QStringLiteral("hidePanelCancel")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !hidePanel; }, 10000));
    EXPECT_FALSE(screen.isBusy());

    // The app is hidden directly through the service; reload then has the view build a card for
    // it.
    auto hidden = service->hideApp(bundle);
    ASSERT_TRUE(hidden) << hidden.error().message().toStdString();
    store.reload();
    // Posted layout requests are delivered so the new card is laid out before it is looked for.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QFrame* card = nullptr;
    // More than one frame may carry this name; the last visible one is taken.
    for (QFrame* frame : view->findChildren<QFrame*>(QStringLiteral("hiddenAppCard"))) {
        if (frame->isVisible())
            card = frame;
    }
    ASSERT_NE(card, nullptr);
    const QPoint inside(8, 8);
    // The menu is opened by a synthetic context menu event at (8, 8) inside the card, with the
    // matching global position. sendEvent delivers it at once.
    QContextMenuEvent event(QContextMenuEvent::Mouse, inside, card->mapToGlobal(inside));
    QApplication::sendEvent(card, &event);
    QMenu* menu = view->findChild<QMenu*>(QStringLiteral("hiddenAppContextMenu"));
    ASSERT_NE(menu, nullptr);
    QAction* restore = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->text() == QStringLiteral("Restore…"))
            restore = action;
    }
    ASSERT_NE(restore, nullptr);
    // The action is triggered directly, then the menu closed. The panel may open later, so the
    // test waits for it.
    restore->trigger();
    menu->close();
    ASSERT_TRUE(waitUntil([&] { return view->findChild<RestoreAppPanel*>(QStringLiteral("restoreAppPanel")) != nullptr; }, 10000));
    QPointer<RestoreAppPanel> restorePanel = view->findChild<RestoreAppPanel*>(QStringLiteral("restoreAppPanel"));
    EXPECT_TRUE(restorePanel->isVisible());
    EXPECT_EQ(restorePanel->windowTitle(), QStringLiteral("Restore Demo"));
    restorePanel->reject();
    ASSERT_TRUE(waitUntil([&] { return !restorePanel; }, 10000));
    EXPECT_FALSE(screen.isBusy());
    // Cancelling either panel raises no message, and the app stays hidden with one entry.
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(store.entries().size(), 1u);
    EXPECT_TRUE(FileMoves::isSymlink(bundle)) << "still hidden";
    view.reset();
}

} // namespace
