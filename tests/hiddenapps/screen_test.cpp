// The hidden-apps screen's controller: texts, busy state and the order of its actions.
#include "HiddenAppsFixture.h"

#include "Quillbox/Features/hiddenapps/HiddenAppsScreenController.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

using namespace Quillbox;
using namespace Quillbox::Testing;

namespace {

// The store wraps the fixture's service and vault, and the controller wraps the store; store is
// declared first, so the controller is destroyed before the store it refers to.
class ScreenTest : public HiddenAppsFixture {
protected:
    void SetUp() override
    {
        HiddenAppsFixture::SetUp();
        store = std::make_unique<HiddenAppsStore>(*service, *vault.vault);
        screen = std::make_unique<HiddenAppsScreenController>(*store);
    }
    // Runs the event loop until the screen is idle again (with a deadline, no sleeping).
    void settle()
    {
        // Ten seconds at most; each processEvents call waits up to 50 ms for work, and the assert
        // fails if the screen is still busy afterwards.
        QDeadlineTimer deadline(10000);
        while (screen->isBusy() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_FALSE(screen->isBusy());
    }
    std::unique_ptr<HiddenAppsStore> store;
    std::unique_ptr<HiddenAppsScreenController> screen;
};

TEST_F(ScreenTest, HideRestoreAndOpenThroughTheScreen)
{
    screen->appear();
    // The header counts entries and uses the singular for one app.
    EXPECT_EQ(screen->headerTitle(), QStringLiteral("0 hidden apps"));
    const QString app = makeBundle(apps, QStringLiteral("Demo.app"), QString());
    QString info;
    QObject::connect(screen.get(), &HiddenAppsScreenController::infoRaised, screen.get(), [&](const QString& m) { info = m; });
    // The panel hook answers at once with the bundle's path, so no dialog is shown.
    screen->chooseAppPanel = [&](HiddenAppsScreenController::PanelAnswer answer) { answer(app); };
    screen->chooseAppToHide();
    settle();
    EXPECT_EQ(info, QStringLiteral("Demo is now hidden. Launch it from this list."));
    EXPECT_EQ(screen->headerTitle(), QStringLiteral("1 hidden app"));
    ASSERT_EQ(store->entries().size(), 1u);
    const HiddenAppEntry entry = store->entries().front();
    // The entry just hidden becomes the selection.
    EXPECT_EQ(screen->selection(), entry.id);
    // The caption begins with the version prefixed by "v" and followed by a space, as the caption
    // test below shows for v1.0.
    EXPECT_EQ(HiddenAppsScreenController::caption(entry).left(5), QStringLiteral("v2.1 "));

    // A cancelled folder panel changes nothing.
    screen->chooseFolderPanel = [](const HiddenAppEntry&, HiddenAppsScreenController::PanelAnswer answer) { answer(std::nullopt); };
    screen->chooseRestoreDestination(entry);
    EXPECT_FALSE(screen->isBusy());
    EXPECT_FALSE(screen->errorMessage());

    // Opening a missing app says so and never reaches the store.
    QDir(*store->url(entry)).removeRecursively();
    screen->open(entry);
    EXPECT_EQ(screen->errorMessage(), QStringLiteral("The stored app bundle is missing from the vault."));
    EXPECT_TRUE(workspace.launched.isEmpty());

    // Deleting the selected app clears the selection.
    screen->requestDelete(entry);
    EXPECT_EQ(screen->deleteConfirmTitle(), QStringLiteral("Delete Demo from the vault?"));
    // Deleting goes through requestDelete, which sets the confirmation title, then confirmDelete,
    // which runs it.
    screen->confirmDelete();
    settle();
    EXPECT_EQ(info, QStringLiteral("Demo was moved to the Trash."));
    EXPECT_FALSE(screen->selection());
    EXPECT_EQ(screen->headerTitle(), QStringLiteral("0 hidden apps"));
}

// A running app holds the operation up with a question; "no" leaves the app running and
// everything as it was, only "yes" has it asked to quit and the operation run.
TEST_F(ScreenTest, RunningAppIsQuitOnlyAfterTheUserSaysSo)
{
    // For each operation, the question and button text that the quit confirmation must show.
    struct Case {
        const char* operation;
        const char* question;
        const char* button;
    };
    const Case cases[] = {
        { "hide", "Demo is running. Quit it and hide it?", "Quit and Hide" },
        { "restore", "Demo is running. Quit it and restore it?", "Quit and Restore" },
        { "delete", "Demo is running. Quit it and delete it?", "Quit and Delete" },
    };
    int questions = 0;
    QObject::connect(screen.get(), &HiddenAppsScreenController::quitConfirmationRequested, screen.get(), [&] { ++questions; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        const QString operation = QString::fromUtf8(c.operation);
        const QString app = makeBundle(apps, QStringLiteral("Demo.app"), QStringLiteral("org.example.demo"));
        std::optional<HiddenAppEntry> hidden;
        // Restore and delete need a hidden entry first; hide starts from the bundle still in apps.
        if (operation != QLatin1String("hide")) {
            auto made = service->hideApp(app);
            ASSERT_TRUE(made);
            hidden = *made;
        }
        screen->appear();
        // The running program's path is the stored bundle's for a hidden app and the original
        // bundle's for hide, so the workspace reports the target app as running.
        const QString executable = (hidden ? *store->url(*hidden) : app) + QStringLiteral("/Contents/MacOS/Demo");
        // Pid 4242 is the one quitRequests must hold after the user agrees.
        workspace.running = { { 4242, 1, executable, { executable } } };
        workspace.terminatedPids.clear();
        workspace.quitRequests.clear();
        screen->chooseAppPanel = [&](HiddenAppsScreenController::PanelAnswer answer) { answer(app); };
        screen->chooseFolderPanel = [&](const HiddenAppEntry&, HiddenAppsScreenController::PanelAnswer answer) { answer(apps); };
        auto start = [&] {
            if (operation == QLatin1String("hide")) {
                screen->chooseAppToHide();
            } else if (operation == QLatin1String("restore")) {
                screen->chooseRestoreDestination(*hidden);
            } else {
                screen->requestDelete(*hidden);
                screen->confirmDelete();
            }
            settle();
        };

        questions = 0;
        // First round: the question comes up once and is declined, and then nothing is quit,
        // hidden or trashed.
        start();
        EXPECT_EQ(questions, 1);
        EXPECT_EQ(screen->quitConfirmText(), QString::fromUtf8(c.question));
        EXPECT_EQ(screen->quitConfirmButtonTitle(), QString::fromUtf8(c.button));
        EXPECT_FALSE(screen->isBusy()) << "nothing runs while the user decides";
        EXPECT_FALSE(screen->errorMessage());
        screen->cancelQuit();
        EXPECT_FALSE(screen->quitConfirmText());
        EXPECT_TRUE(workspace.quitRequests.isEmpty());
        EXPECT_EQ(store->entries().size(), hidden ? 1u : 0u);
        EXPECT_TRUE(trash->trashed.isEmpty());

        // Second round: agreeing asks 4242 to quit, and the operation runs to the end with no
        // error.
        start();
        ASSERT_TRUE(screen->quitConfirmText());
        screen->confirmQuit();
        settle();
        EXPECT_FALSE(screen->quitConfirmText());
        EXPECT_FALSE(screen->errorMessage()) << screen->errorMessage().value_or(QString()).toStdString();
        EXPECT_EQ(workspace.quitRequests, QList<pid_t> { 4242 });
        EXPECT_EQ(store->entries().size(), hidden ? 0u : 1u);
        // A second confirmQuit after the question is answered adds no quit request.
        screen->confirmQuit(); // answered already: nothing more happens
        EXPECT_EQ(workspace.quitRequests.size(), 1);

        // Leftovers are removed so the next case starts clean: entries are deleted with
        // RunningCopies::quit, the app is removed whether it is a folder or a file, and the trash
        // and alerts are cleared.
        for (const HiddenAppEntry& left : store->entries())
            ASSERT_TRUE(service->deleteApp(left, RunningCopies::quit));
        QDir(app).removeRecursively();
        QFile::remove(app);
        trash->trashed.clear();
        screen->dismissAlerts();
    }
}

TEST(ScreenTexts, CaptionWithoutVersionIsOnlyTheSize)
{
    HiddenAppEntry entry;
    entry.sizeBytes = 2'500'000;
    // 2,500,000 bytes shows as 2.5 MB, which is 2,500,000 divided by 1,000,000.
    EXPECT_EQ(HiddenAppsScreenController::caption(entry), QStringLiteral("2.5 MB"));
    // An empty version is treated like none.
    entry.version = QStringLiteral("");
    EXPECT_EQ(HiddenAppsScreenController::caption(entry), QStringLiteral("2.5 MB"));
    entry.version = QStringLiteral("1.0");
    EXPECT_EQ(HiddenAppsScreenController::caption(entry), QStringLiteral("v1.0 · 2.5 MB"));
}

// The card menus as the controller describes them: what each offers, in which order, and
// when an entry is enabled.
TEST_F(ScreenTest, CardMenusFollowTheAppAndTheBusyState)
{
    using Item = HiddenAppsScreenController::CardMenuItem;
    using Action = HiddenAppsScreenController::CardAction;
    auto hidden = service->hideApp(makeBundle(apps, QStringLiteral("Demo.app"), QString()));
    ASSERT_TRUE(hidden);
    store->reload();
    const HiddenAppEntry entry = *hidden;
    // Each item is turned into one string: "— " before it for a divider, " (off)" when disabled
    // and " !" when destructive, so a whole menu compares as one list.
    auto rows = [](const std::vector<Item>& items) {
        QStringList texts;
        for (const Item& item : items)
            texts << (item.dividerBefore ? QStringLiteral("— ") : QString()) + item.title + (item.enabled ? QString() : QStringLiteral(" (off)"))
                    + (item.destructive ? QStringLiteral(" !") : QString());
        return texts;
    };
    // The more menu offers Open and Delete; the context menu puts Restore between them.
    EXPECT_EQ(rows(screen->moreMenu(entry)), (QStringList { QStringLiteral("Open"), QStringLiteral("— Delete from Vault… !") }));
    EXPECT_EQ(rows(screen->contextMenu(entry)),
              (QStringList { QStringLiteral("Open"), QStringLiteral("Restore…"), QStringLiteral("— Delete from Vault… !") }));
    EXPECT_EQ(screen->contextMenu(entry).at(1).action, Action::restore);

    // A missing stored bundle turns off only Open.
    QDir(*store->url(entry)).removeRecursively();
    EXPECT_EQ(rows(screen->contextMenu(entry)),
              (QStringList { QStringLiteral("Open (off)"), QStringLiteral("Restore…"), QStringLiteral("— Delete from Vault… !") }));

    // While the hide panel is up, every entry is off and a late choice starts nothing.
    HiddenAppsScreenController::PanelAnswer pending;
    // The answer is kept and not called, so the hide panel stays open.
    screen->chooseAppPanel = [&](HiddenAppsScreenController::PanelAnswer answer) { pending = std::move(answer); };
    screen->chooseAppToHide();
    EXPECT_EQ(rows(screen->moreMenu(entry)), (QStringList { QStringLiteral("Open (off)"), QStringLiteral("— Delete from Vault… (off) !") }));
    // While the panel is up, triggering delete sets no pending delete.
    screen->trigger(Action::deleteFromVault, entry);
    EXPECT_FALSE(screen->pendingDelete());
    // Answering with nullopt closes the panel, and after that the same trigger does set the
    // pending delete.
    pending(std::nullopt);
    screen->trigger(Action::deleteFromVault, entry);
    ASSERT_TRUE(screen->pendingDelete());
    EXPECT_EQ(screen->pendingDelete()->id, entry.id);
}

} // namespace
