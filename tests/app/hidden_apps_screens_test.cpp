// The Hidden Apps section as the application builds it: the real store and screen over an
// unlocked vault with fake platform services. The page shows the cards and the detail, its
// dialogs close with a lock, and a launch link for a hidden app reaches the store's launch
// once the vault is unlocked again.
#include "ShellFixture.h"
#include "hiddenapps/HiddenAppsFixture.h"

#include "Quillbox/Features/app/screens/HiddenAppsServices.h"
#include "Quillbox/Features/app/screens/MainWindowController.h"
#include "Quillbox/Features/app/ui/MainWindowView.h"
#include "Quillbox/Features/hiddenapps/FileMoves.h"
#include "Quillbox/Features/hiddenapps/HiddenAppsScreenController.h"
#include "Quillbox/Features/hiddenapps/HiddenAppsStore.h"
#include "Quillbox/Features/hiddenapps/ui/HiddenAppsWidgets.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace Quillbox;
using namespace Quillbox::Testing;

namespace {

// Each test gets a vault with one app, Demo, already hidden through a service built on fake
// platform parts. The store and screen controller run over that service, and both the app state
// and the shell are wired to them.
class HiddenAppsScreensTest : public ShellFixture {
protected:
    void SetUp() override
    {
        createVault();
        apps = QDir(scratch.path()).filePath(QStringLiteral("Applications"));
        QDir().mkpath(apps);
        // The administrator runner points at a path that does not exist. The quit waiter does
        // nothing, so a quit request never blocks the test.
        service = std::make_unique<HiddenAppsService>(*temp.vault, HiddenAppsPlatform { administrator, workspace, launchServices, flags, trash },
                                                      QDir(scratch.path()).filePath(QStringLiteral("QELT Vault.app")),
                                                      HiddenAppsService::Options { .quitWaiter = [](int) {}, .administratorCheck = {}, .recoveredAppsFolder = {} });
        store = std::make_unique<HiddenAppsStore>(*service, *temp.vault);
        // The construction order matters: the store needs the service, and the screen needs the
        // store.
        screen = std::make_unique<HiddenAppsScreenController>(*store);

        AppStateCollaborators c = collaborators();
        useHiddenApps(c, *store);
        // The state is built from collaborators that already include the store, so it must be
        // created after useHiddenApps(c, …).
        state = std::make_unique<AppState>(std::move(c), preferences, clock);
        useHiddenApps(shell, *store, *screen);

        // Hiding happens before any window exists; entry keeps the result for the tests to refer
        // to.
        auto hidden = service->hideApp(makeBundle(apps, QStringLiteral("Demo.app"), QStringLiteral("org.example.demo")));
        ASSERT_TRUE(hidden) << hidden.error().message().toStdString();
        entry = *hidden;
    }
    // The window and its page use the store and the screen: they go first.
    void TearDown() override
    {
        window.reset();
        settle();
    }

    // Returns null whenever the current screen is not the main view, for example while locked.
    MainWindowView* mainView() const { return qobject_cast<MainWindowView*>(window->currentScreenWidget()); }
    // The page's visible app cards.
    std::vector<QFrame*> cards() const
    {
        std::vector<QFrame*> found;
        for (QFrame* frame : window->findChildren<QFrame*>(QStringLiteral("hiddenAppCard"))) {
            if (frame->isVisible())
                found.push_back(frame);
        }
        return found;
    }
    void showHiddenApps()
    {
        // The sidebar row is found from the section's position in allSidebarSections rather than
        // from a fixed number.
        find<QListWidget>(QStringLiteral("sidebar"))->setCurrentRow(int(allSidebarSections().indexOf(SidebarSection::hiddenApps)));
        settle();
    }
    // Windows of this program still on screen, besides the main window.
    QStringList openWindows() const
    {
        QStringList names;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w != window.get())
                names << w->objectName();
        }
        return names;
    }

    // The scratch folder holds the Applications folder, the app bundle path and the fake trash, so
    // every test starts empty.
    QTemporaryDir scratch;
    QString apps;
    PkexecAdministratorRunner administrator { QStringLiteral("/nonexistent/pkexec") };
    FakeWorkspace workspace;
    FakeLaunchServices launchServices;
    FakeFileFlags flags;
    FakeTrash trash { QDir(scratch.path()).filePath(QStringLiteral("Trash")) };
    std::unique_ptr<HiddenAppsService> service;
    std::unique_ptr<HiddenAppsStore> store;
    std::unique_ptr<HiddenAppsScreenController> screen;
    HiddenAppEntry entry;
};

TEST_F(HiddenAppsScreensTest, PageShowsTheCardsAndTheSelectedAppsDetail)
{
    state->unlock();
    makeWindow();
    showHiddenApps();
    auto* page = find<HiddenAppsView>(QStringLiteral("hiddenAppsView"));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isVisible());
    EXPECT_EQ(find<QLabel>(QStringLiteral("hiddenAppsHeader"))->text(), QStringLiteral("1 hidden app"));
    ASSERT_EQ(cards().size(), 1u);
    EXPECT_EQ(cards().front()->findChild<QLabel*>(QStringLiteral("hiddenAppName"))->text(), QStringLiteral("Demo"));
    EXPECT_NE(find<HiddenAppsAboutView>(QStringLiteral("hiddenAppsAboutView")), nullptr) << "nothing selected yet";

    // The click goes to the card itself at (6, 6), near its top-left corner, to select it.
    QTest::mouseClick(cards().front(), Qt::LeftButton, {}, QPoint(6, 6));
    settle();
    EXPECT_EQ(mainView()->controller().selectedHiddenAppID(), entry.id);
    auto* name = find<QLabel>(QStringLiteral("hiddenAppDetailName"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), QStringLiteral("Demo"));
    EXPECT_TRUE(cards().front()->findChild<QPushButton*>(QStringLiteral("hiddenAppOpenButton"))->isEnabled());

    // Another section forgets the selection; coming back starts without one.
    find<QListWidget>(QStringLiteral("sidebar"))->setCurrentRow(0);
    settle();
    EXPECT_FALSE(mainView()->controller().selectedHiddenAppID().has_value());
    showHiddenApps();
    EXPECT_FALSE(screen->selection().has_value());
    EXPECT_NE(find<HiddenAppsAboutView>(QStringLiteral("hiddenAppsAboutView")), nullptr);
}

TEST_F(HiddenAppsScreensTest, LockClosesTheDeleteQuestionWithoutAnsweringIt)
{
    state->unlock();
    makeWindow();
    showHiddenApps();
    ASSERT_EQ(cards().size(), 1u);
    QTest::mouseClick(cards().front(), Qt::LeftButton, {}, QPoint(6, 6));
    settle();
    // From the card's "…" menu; the question opens without a loop of its own, so the test
    // goes on while it shows.
    cards().front()->findChild<QToolButton*>(QStringLiteral("hiddenAppMoreButton"))->click();
    QMenu* more = find<QMenu>(QStringLiteral("hiddenAppMoreMenu"));
    ASSERT_NE(more, nullptr);
    QAction* remove = nullptr;
    for (QAction* action : more->actions()) {
        if (action->text() == QStringLiteral("Delete from Vault…"))
            remove = action;
    }
    ASSERT_NE(remove, nullptr);
    // The action is triggered directly and the menu is closed by hand, since the menu was opened
    // without a real mouse.
    remove->trigger();
    more->close();
    settle();
    // A QPointer, so the lock's deletion of the question can be seen.
    QPointer<QMessageBox> question = find<QMessageBox>(QStringLiteral("hiddenAppDeleteDialog"));
    ASSERT_TRUE(question);
    EXPECT_TRUE(question->isVisible());
    EXPECT_EQ(question->text(), QStringLiteral("Delete Demo from the vault?"));

    state->lock();
    settle();
    EXPECT_EQ(window->currentScreen(), RootScreen::locked);
    EXPECT_FALSE(question);
    EXPECT_TRUE(openWindows().isEmpty()) << openWindows().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(store->entries().empty()) << "the list is emptied by the lock";
    // Opening the vault again and reading the stored list shows that the lock answered nothing:
    // the entry is still there and nothing went to the trash.
    ASSERT_TRUE(temp.vault->unlockVault(kTestPassword));
    auto stored = service->loadEntries();
    ASSERT_TRUE(stored) << stored.error().message().toStdString();
    EXPECT_EQ(stored->size(), 1u) << "nothing was deleted";
    EXPECT_TRUE(trash.trashed.isEmpty());
}

// Deleting an app that runs, in the main window: after "Move to Trash" the running-app
// question comes up as a real box. Cancel keeps the app and its process; "Quit and Delete"
// has it asked to quit and deletes it. A lock while the question shows answers nothing.
TEST_F(HiddenAppsScreensTest, DeletingARunningAppAsksBeforeItIsQuit)
{
    // The fake process with pid 4242 runs the executable inside the hidden bundle, so the delete
    // finds the app running.
    const QString running = *store->url(entry) + QStringLiteral("/Contents/MacOS/Demo");
    workspace.running = { { 4242, 1, running, { running } } };
    state->unlock();
    makeWindow();
    showHiddenApps();
    // The lambda selects the card, chooses "Delete from Vault…", confirms with "Move to Trash" and
    // waits for the running-app question. It returns null, with a failed expectation, at the first
    // step that is missing.
    auto askToDelete = [&]() -> QPointer<QMessageBox> {
        EXPECT_EQ(cards().size(), 1u);
        if (cards().empty())
            return nullptr;
        QTest::mouseClick(cards().front(), Qt::LeftButton, {}, QPoint(6, 6));
        settle();
        // "Delete from Vault…" from the card's "…" menu.
        cards().front()->findChild<QToolButton*>(QStringLiteral("hiddenAppMoreButton"))->click();
        QMenu* more = find<QMenu>(QStringLiteral("hiddenAppMoreMenu"));
        EXPECT_NE(more, nullptr);
        if (!more)
            return nullptr;
        for (QAction* action : more->actions()) {
            if (action->text() == QStringLiteral("Delete from Vault…"))
                action->trigger();
        }
        more->close();
        settle();
        QPointer<QMessageBox> confirm = find<QMessageBox>(QStringLiteral("hiddenAppDeleteDialog"));
        EXPECT_TRUE(confirm);
        if (!confirm)
            return nullptr;
        QTest::mouseClick(confirm->findChild<QPushButton*>(QStringLiteral("moveToTrashButton")), Qt::LeftButton);
        QPointer<QMessageBox> question;
        // The assignment inside the condition keeps the last box found, so the lambda can return
        // it once it is visible.
        EXPECT_TRUE(waitUntil([&] { return (question = find<QMessageBox>(QStringLiteral("hiddenAppQuitDialog"))) && question->isVisible(); }));
        return question;
    };

    QPointer<QMessageBox> question = askToDelete();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->text(), QStringLiteral("Demo is running. Quit it and delete it?"));
    // No quit is requested while the question waits for an answer.
    EXPECT_TRUE(workspace.quitRequests.isEmpty()) << "nothing is quit before the answer";
    QTest::mouseClick(question->findChild<QPushButton*>(QStringLiteral("cancelButton")), Qt::LeftButton);
    settle();
    EXPECT_FALSE(question);
    EXPECT_TRUE(workspace.quitRequests.isEmpty());
    EXPECT_EQ(store->entries().size(), 1u);
    EXPECT_TRUE(trash.trashed.isEmpty());
    EXPECT_FALSE(screen->isBusy());
    EXPECT_TRUE(openWindows().isEmpty()) << openWindows().join(QLatin1Char(' ')).toStdString();

    question = askToDelete();
    ASSERT_TRUE(question);
    auto* quit = question->findChild<QPushButton*>(QStringLiteral("quitRunningAppButton"));
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->text(), QStringLiteral("Quit and Delete"));
    QTest::mouseClick(quit, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return store->entries().empty() && !screen->isBusy(); }));
    // Exactly one quit request, for the fake process's pid.
    EXPECT_EQ(workspace.quitRequests, QList<pid_t> { 4242 });
    EXPECT_EQ(trash.trashed.size(), 1);
    settle();
    auto* info = find<QMessageBox>(QStringLiteral("hiddenAppsInfoAlert"));
    ASSERT_NE(info, nullptr);
    // Zero-width spaces are removed before comparing, so only the visible text is checked.
    EXPECT_EQ(info->informativeText().remove(QChar(0x200B)), QStringLiteral("Demo was moved to the Trash."));
}

TEST_F(HiddenAppsScreensTest, LockWhileTheRunningAppQuestionShowsAnswersNothing)
{
    const QString running = *store->url(entry) + QStringLiteral("/Contents/MacOS/Demo");
    workspace.running = { { 4242, 1, running, { running } } };
    state->unlock();
    makeWindow();
    showHiddenApps();
    // The folder panel is replaced by one that answers at once with the Applications folder, so
    // the restore goes straight to the running-app check.
    screen->chooseFolderPanel = [&](const HiddenAppEntry&, HiddenAppsScreenController::PanelAnswer answer) { answer(apps); };
    screen->chooseRestoreDestination(entry);
    QPointer<QMessageBox> question;
    ASSERT_TRUE(waitUntil([&] { return (question = find<QMessageBox>(QStringLiteral("hiddenAppQuitDialog"))) && question->isVisible(); }));
    EXPECT_EQ(question->text(), QStringLiteral("Demo is running. Quit it and restore it?"));

    state->lock();
    settle();
    EXPECT_FALSE(question);
    EXPECT_TRUE(openWindows().isEmpty()) << openWindows().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(workspace.quitRequests.isEmpty());
    // The next window starts with no question left open from before.
    ASSERT_TRUE(temp.vault->unlockVault(kTestPassword));
    state->unlock();
    makeWindow();
    // A fresh window finds no quit question pending and the screen not busy.
    EXPECT_FALSE(screen->quitConfirmText());
    EXPECT_FALSE(screen->isBusy());
    // The original path is still a symlink, so the app was not restored.
    EXPECT_TRUE(FileMoves::isSymlink(entry.originalPath)) << "still hidden";
}

TEST_F(HiddenAppsScreensTest, LockClosesTheHideAppPanel)
{
    state->unlock();
    makeWindow();
    showHiddenApps();
    // The panel runs its own loop; the lock comes from inside it.
    QTimer::singleShot(0, state.get(), [this] {
        ASSERT_TRUE(openWindows().contains(QStringLiteral("hideAppPanel"))) << openWindows().join(QLatin1Char(' ')).toStdString();
        state->lock();
    });
    // The click blocks in the panel's loop until the queued lock closes it.
    find<QPushButton>(QStringLiteral("hideAppButton"))->click();
    settle();
    EXPECT_EQ(window->currentScreen(), RootScreen::locked);
    EXPECT_TRUE(openWindows().isEmpty()) << openWindows().join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(screen->isBusy()) << "the panel answered \"no choice\"";
}

TEST_F(HiddenAppsScreensTest, LaunchLinkReachesTheStoreAfterTheUnlock)
{
    const QString id = entry.id.toString(QUuid::WithoutBraces);
    // The second link changes the scheme and host to upper case and also the id, so matching
    // ignores case in all three.
    const QString links[] = {
        QStringLiteral("qeltvault://launch?app=") + id,
        QStringLiteral("QELTVAULT://LAUNCH?app=") + id.toUpper(),
    };
    for (const QString& link : links) {
        SCOPED_TRACE(link.toStdString());
        // Each case clears the launches so it checks only its own.
        workspace.launched.clear();
        // The previous case ended with a lock, so the vault must be opened again.
        if (!temp.vault->isUnlocked()) {
            ASSERT_TRUE(temp.vault->unlockVault(kTestPassword));
        }
        state->unlock();
        makeWindow();

        // Every launch asks for a fresh unlock.
        window->openURL(QUrl(link));
        settle();
        ASSERT_EQ(window->currentScreen(), RootScreen::locked);
        EXPECT_TRUE(workspace.launched.isEmpty());

        QTest::keyClicks(find<QLineEdit>(QStringLiteral("passwordField")), kTestPassword);
        find<QPushButton>(QStringLiteral("unlockButton"))->click();
        ASSERT_TRUE(waitUntil([&] { return !workspace.launched.isEmpty(); }));
        ASSERT_EQ(workspace.launched.size(), 1);
        // The launched path is the copy inside the vault directory.
        EXPECT_TRUE(workspace.launched.first().startsWith(temp.vault->getVaultDirectory().value_or(QString())))
            << workspace.launched.first().toStdString();
        EXPECT_TRUE(workspace.launched.first().endsWith(QStringLiteral("/Contents/MacOS/Demo")));
        EXPECT_EQ(mainView()->controller().selectedSection(), SidebarSection::hiddenApps);
        EXPECT_EQ(mainView()->controller().selectedHiddenAppID(), entry.id);
        // The pending launch is cleared once the launch has been used.
        EXPECT_FALSE(state->pendingHiddenAppLaunchID().has_value());
        settle();
        EXPECT_TRUE(openWindows().isEmpty()) << openWindows().join(QLatin1Char(' ')).toStdString();
        // The lock leaves the next case to start from a locked vault.
        state->lock();
        settle();
    }
}

// Two hidden apps started through their gates while the vault is locked: both start after
// the unlock, in the order they were asked for, each once.
TEST_F(HiddenAppsScreensTest, EveryLaunchWhileLockedStartsAfterTheUnlock)
{
    auto other = service->hideApp(makeBundle(apps, QStringLiteral("Other.app"), QStringLiteral("org.example.other"), QStringLiteral("Other")));
    ASSERT_TRUE(other) << other.error().message().toStdString();
    state->unlock();
    makeWindow();
    // The ids are upper-cased; the earlier test shows that matching ignores case.
    auto link = [](const QUuid& id) { return QUrl(QStringLiteral("qeltvault://launch?app=") + id.toString(QUuid::WithoutBraces).toUpper()); };
    // The first link locks the open vault; the next two arrive while the vault is locked.
    window->openURL(link(other->id));
    settle();
    ASSERT_EQ(window->currentScreen(), RootScreen::locked);
    window->openURL(link(entry.id));
    window->openURL(link(other->id)); // asked twice: started once
    settle();

    QTest::keyClicks(find<QLineEdit>(QStringLiteral("passwordField")), kTestPassword);
    find<QPushButton>(QStringLiteral("unlockButton"))->click();
    // The test waits for two launches, settles, then checks for exactly two, so a late third
    // launch of Other would still fail it.
    ASSERT_TRUE(waitUntil([&] { return workspace.launched.size() >= 2; }));
    settle();
    ASSERT_EQ(workspace.launched.size(), 2) << workspace.launched.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(workspace.launched.at(0).endsWith(QStringLiteral("/Contents/MacOS/Other"))) << workspace.launched.at(0).toStdString();
    EXPECT_TRUE(workspace.launched.at(1).endsWith(QStringLiteral("/Contents/MacOS/Demo"))) << workspace.launched.at(1).toStdString();
    EXPECT_TRUE(state->pendingHiddenAppLaunches().isEmpty());
    EXPECT_EQ(mainView()->controller().selectedSection(), SidebarSection::hiddenApps);
}

// Any program can open a launch link. While the vault is open, one for an app that is not
// in the hidden-app list changes nothing: the vault stays open and the decrypted copy of
// an opened file stays. One for a hidden app locks (erasing the copy) and starts the app
// once the vault is unlocked again.
TEST_F(HiddenAppsScreensTest, WhileUnlockedOnlyALinkForAHiddenAppLocks)
{
    // One file is imported so that opening it leaves a decrypted temporary copy whose survival can
    // be checked.
    ASSERT_EQ(files.importFilesNow({ sourceFile(QStringLiteral("notes.txt"), QByteArrayLiteral("remember the milk")) }, std::nullopt).imported, 1);
    state->unlock();
    makeWindow();
    files.load(Listing::folder());
    ASSERT_EQ(files.items().size(), 1u);
    // Opening the file writes the decrypted copy that temporaryExports lists.
    ASSERT_TRUE(files.openFile(files.items().front()));
    const QStringList copies = files.temporaryExports();
    ASSERT_EQ(copies.size(), 1);
    ASSERT_TRUE(QFileInfo::exists(copies.first()));

    const QString unknownLinks[] = {
        QStringLiteral("qeltvault://launch?app=") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
        // Only the first "app" item counts: a hidden app's id after it does not help.
        QStringLiteral("qeltvault://launch?app=%1&app=%2")
            .arg(QUuid::createUuid().toString(QUuid::WithoutBraces), entry.id.toString(QUuid::WithoutBraces)),
    };
    for (const QString& link : unknownLinks) {
        SCOPED_TRACE(link.toStdString());
        window->openURL(QUrl(link));
        settle();
        EXPECT_EQ(window->currentScreen(), RootScreen::main);
        EXPECT_TRUE(temp.vault->isUnlocked());
        EXPECT_FALSE(state->pendingHiddenAppLaunchID().has_value());
        // The list of temporary copies is unchanged, so no unknown link triggered a lock's
        // clean-up.
        EXPECT_EQ(files.temporaryExports(), copies);
        EXPECT_TRUE(QFileInfo::exists(copies.first())) << "an opened copy was erased";
        EXPECT_EQ(store->entries().size(), 1u) << "the list stays loaded";
        EXPECT_TRUE(workspace.launched.isEmpty());
        EXPECT_TRUE(openWindows().isEmpty()) << openWindows().join(QLatin1Char(' ')).toStdString();
    }

    // The id of a hidden app, as the first and only app item.
    window->openURL(QUrl(QStringLiteral("qeltvault://launch?app=") + entry.id.toString(QUuid::WithoutBraces)));
    settle();
    ASSERT_EQ(window->currentScreen(), RootScreen::locked);
    EXPECT_FALSE(temp.vault->isUnlocked());
    // The lock erased the decrypted copy.
    EXPECT_FALSE(QFileInfo::exists(copies.first()));
    // The launch is kept pending through the lock and used after the password unlock below.
    EXPECT_EQ(state->pendingHiddenAppLaunchID(), entry.id);

    QTest::keyClicks(find<QLineEdit>(QStringLiteral("passwordField")), kTestPassword);
    find<QPushButton>(QStringLiteral("unlockButton"))->click();
    ASSERT_TRUE(waitUntil([&] { return !workspace.launched.isEmpty(); }));
    EXPECT_EQ(workspace.launched.size(), 1);
    EXPECT_TRUE(workspace.launched.first().endsWith(QStringLiteral("/Contents/MacOS/Demo")));
}

} // namespace
