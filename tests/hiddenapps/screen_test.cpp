// The hidden-apps screen's controller: texts, busy state and the order of its actions.
#include "HiddenAppsFixture.h"

#include "Quillbox/Features/hiddenapps/HiddenAppsScreenController.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

using namespace Quillbox;
using namespace Quillbox::Testing;

namespace {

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
    EXPECT_EQ(screen->headerTitle(), QStringLiteral("0 hidden apps"));
    const QString app = makeBundle(apps, QStringLiteral("Demo.app"), QString());
    QString info;
    QObject::connect(screen.get(), &HiddenAppsScreenController::infoRaised, screen.get(), [&](const QString& m) { info = m; });
    screen->chooseAppPanel = [&](HiddenAppsScreenController::PanelAnswer answer) { answer(app); };
    screen->chooseAppToHide();
    settle();
    EXPECT_EQ(info, QStringLiteral("Demo is now hidden. Launch it from this list."));
    EXPECT_EQ(screen->headerTitle(), QStringLiteral("1 hidden app"));
    ASSERT_EQ(store->entries().size(), 1u);
    const HiddenAppEntry entry = store->entries().front();
    EXPECT_EQ(screen->selection(), entry.id);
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
    screen->confirmDelete();
    settle();
    EXPECT_EQ(info, QStringLiteral("Demo was moved to the Trash."));
    EXPECT_FALSE(screen->selection());
    EXPECT_EQ(screen->headerTitle(), QStringLiteral("0 hidden apps"));
}

TEST(ScreenTexts, CaptionWithoutVersionIsOnlyTheSize)
{
    HiddenAppEntry entry;
    entry.sizeBytes = 2'500'000;
    EXPECT_EQ(HiddenAppsScreenController::caption(entry), QStringLiteral("2.5 MB"));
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
    auto rows = [](const std::vector<Item>& items) {
        QStringList texts;
        for (const Item& item : items)
            texts << (item.dividerBefore ? QStringLiteral("— ") : QString()) + item.title + (item.enabled ? QString() : QStringLiteral(" (off)"))
                    + (item.destructive ? QStringLiteral(" !") : QString());
        return texts;
    };
    EXPECT_EQ(rows(screen->moreMenu(entry)), (QStringList { QStringLiteral("Open"), QStringLiteral("— Delete from Vault… !") }));
    EXPECT_EQ(rows(screen->contextMenu(entry)),
              (QStringList { QStringLiteral("Open"), QStringLiteral("Restore…"), QStringLiteral("— Delete from Vault… !") }));
    EXPECT_EQ(screen->contextMenu(entry).at(1).action, Action::restore);

    QDir(*store->url(entry)).removeRecursively();
    EXPECT_EQ(rows(screen->contextMenu(entry)),
              (QStringList { QStringLiteral("Open (off)"), QStringLiteral("Restore…"), QStringLiteral("— Delete from Vault… !") }));

    // While the hide panel is up, every entry is off and a late choice starts nothing.
    HiddenAppsScreenController::PanelAnswer pending;
    screen->chooseAppPanel = [&](HiddenAppsScreenController::PanelAnswer answer) { pending = std::move(answer); };
    screen->chooseAppToHide();
    EXPECT_EQ(rows(screen->moreMenu(entry)), (QStringList { QStringLiteral("Open (off)"), QStringLiteral("— Delete from Vault… (off) !") }));
    screen->trigger(Action::deleteFromVault, entry);
    EXPECT_FALSE(screen->pendingDelete());
    pending(std::nullopt);
    screen->trigger(Action::deleteFromVault, entry);
    ASSERT_TRUE(screen->pendingDelete());
    EXPECT_EQ(screen->pendingDelete()->id, entry.id);
}

} // namespace
