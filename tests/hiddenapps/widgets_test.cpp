// The hidden-apps widgets on the offscreen platform: the cards (icon, name, size, status and
// their controls), the card menus, selection, the empty state, recoverable bundles, and the
// detail and about panes.
#include "HiddenAppsFixture.h"
#include "WaitUntil.h"

#include "Quillbox/Core/common/ByteCountText.h"
#include "Quillbox/Features/hiddenapps/FileMoves.h"
#include "Quillbox/Features/hiddenapps/HiddenAppsCatalogue.h"
#include "Quillbox/Features/hiddenapps/HiddenAppsScreenController.h"
#include "Quillbox/Features/hiddenapps/ui/HiddenAppIcons.h"
#include "Quillbox/Features/hiddenapps/ui/HiddenAppsWidgets.h"

#include <QApplication>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <algorithm>

using namespace Quillbox;
using namespace Quillbox::Testing;

namespace {

// Collects the text of every QLabel below the widget. findChildren searches recursively, so labels
// nested inside rows and frames count too; the result feeds exact-match checks such as
// texts.contains.
QStringList labelTexts(const QWidget& widget)
{
    QStringList texts;
    for (const QLabel* label : widget.findChildren<QLabel*>())
        texts.append(label->text());
    return texts;
}

// Matches by substring rather than by whole text, so long note sentences can be found even when a
// label holds more than the phrase checked.
bool anyLabelContains(const QWidget& widget, const QString& text)
{
    const QStringList texts = labelTexts(widget);
    return std::any_of(texts.begin(), texts.end(), [&](const QString& t) { return t.contains(text); });
}

// Encodes a solid square of one colour as PNG bytes in memory; the default is 32 by 32. Tests
// later read the centre pixel of a card icon to tell which source the icon came from, so a single
// fill colour is enough.
QByteArray pngOf(const QColor& color, int size = 32)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The entries of a menu as shown: titles, "" for a divider, and whether each is enabled.
struct MenuRow {
    QString title;
    // A separator is recorded as enabled whatever its action says, so an expected divider row {"",
    // true} compares equal regardless of the separator's own enabled state.
    bool enabled;
    // Defaulted equality lets whole vectors of rows be compared in one EXPECT_EQ, in menu order.
    bool operator==(const MenuRow&) const = default;
};
// One row per action in the order the menu holds them, e.g. Open, divider, Delete gives {"Open",
// true}, {"", true}, {"Delete from Vault…", true}.
std::vector<MenuRow> rowsOf(const QMenu* menu)
{
    std::vector<MenuRow> rows;
    for (const QAction* action : menu->actions())
        rows.push_back({ action->isSeparator() ? QString() : action->text(), action->isSeparator() || action->isEnabled() });
    return rows;
}

// Exact title match, first hit wins; returns nullptr when no entry carries that title, which
// choose turns into a fatal assertion.
QAction* actionNamed(const QMenu* menu, const QString& title)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == title)
            return action;
    }
    return nullptr;
}

// One card of the page, read through its widgets.
struct Card {
    // Null only for the empty Card that cardOf returns after recording a failure.
    QFrame* frame = nullptr;

    // Finds a named descendant of this card only, so parts with the same object name on other
    // cards are not picked up; a missing part records a non-fatal failure and yields nullptr.
    template <typename T>
    T* part(const char* name) const
    {
        T* found = frame->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString text(const char* name) const { return part<QLabel>(name)->text(); }
    // Defaults to the hidden-app card's icon label; recoverable cards pass their own label name.
    QImage icon(const char* name = "hiddenAppIcon") const { return part<QLabel>(name)->pixmap().toImage(); }
    // With a solid image from pngOf the centre pixel is the fill colour, e.g. a 32 px icon is read
    // at (16, 16).
    QColor iconCentre(const char* name = "hiddenAppIcon") const
    {
        const QImage image = icon(name);
        return image.pixelColor(image.width() / 2, image.height() / 2);
    }
};

// Builds the service, store, screen controller and view in that order, each constructed from the
// one before, and records what the controller raises instead of showing it.
class HiddenAppsWidgetsTest : public HiddenAppsFixture {
protected:
    void SetUp() override
    {
        // The base fixture runs first so the vault, the apps folder and the service factory exist
        // before anything below uses them.
        HiddenAppsFixture::SetUp();
        HiddenAppsService::Options options;
        // Recovered bundles get their original place in the test's apps folder; the recovery test
        // checks originalPath against it.
        options.recoveredAppsFolder = apps;
        service = makeService(std::move(options));
        store = std::make_unique<HiddenAppsStore>(*service, *vault.vault);
        screen = std::make_unique<HiddenAppsScreenController>(*store);
        view = std::make_unique<HiddenAppsView>(*screen);
        // Alerts and the delete question are the window's to show; the tests record them.
        QObject::connect(screen.get(), &HiddenAppsScreenController::errorRaised, screen.get(), [this](const QString& m) { errors.append(m); });
        QObject::connect(screen.get(), &HiddenAppsScreenController::infoRaised, screen.get(), [this](const QString& m) { infos.append(m); });
        QObject::connect(screen.get(), &HiddenAppsScreenController::deleteConfirmationRequested, screen.get(), [this] { ++deleteQuestions; });
        // A fixed size before showing gives the page a real layout, which the position sort in
        // cards depends on.
        view->resize(900, 640);
        view->show();
    }
    // Menus left open by a test are closed first, then the objects are destroyed in reverse order
    // of construction, since the view refers to the controller and the controller to the store.
    void TearDown() override
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMenu*>(w))
                w->close();
        }
        view.reset();
        screen.reset();
        store.reset();
    }

    // A bundle hidden through the service. `icon`: a PNG put in its Resources under the
    // name its Info.plist gives without a suffix.
    HiddenAppEntry hide(const QString& name, bool withVersion = true, const QByteArray& icon = {})
    {
        // The bundle identifier is derived from the name, e.g. "Alpha" gives com.example.alpha.
        const QString bundle = makeBundle(apps, name + QStringLiteral(".app"), QStringLiteral("com.example.") + name.toLower());
        // The executable is always "Demo"; the launch tests expect the started path to end in
        // /Contents/MacOS/Demo.
        std::vector<std::pair<QString, QVariant>> plist { { QStringLiteral("CFBundleExecutable"), QStringLiteral("Demo") },
                                                          { QStringLiteral("CFBundleName"), name } };
        // Without a version the card caption holds only the size.
        if (withVersion)
            plist.emplace_back(QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.1"));
        if (!icon.isEmpty()) {
            // The icon key carries the bare name while the file gets the .png suffix, e.g. "Own"
            // points at Resources/Own.png.
            plist.emplace_back(QStringLiteral("CFBundleIconFile"), name);
            writeFile(bundle + QStringLiteral("/Contents/Resources/") + name + QStringLiteral(".png"), icon);
        }
        writeFile(bundle + QStringLiteral("/Contents/Info.plist"), serializePlist(plist));
        // A non-fatal expectation, so the message from the service's error is reported before the
        // result is used.
        auto hidden = service->hideApp(bundle);
        EXPECT_TRUE(hidden) << hidden.error().message().toStdString();
        // Reloading makes the store, and so the page, show the new entry before the caller reads
        // the header or the cards.
        store->reload();
        return *hidden;
    }

    // Searches the whole view by object name and records a non-fatal failure when nothing matches.
    template <typename T>
    T* child(const char* name) const
    {
        T* found = view->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Visibility relative to the view, so a part counts as shown when every ancestor up to the
    // view is visible.
    bool shown(const char* name) const { return child<QWidget>(name)->isVisibleTo(view.get()); }
    QString header() const { return child<QLabel>("hiddenAppsHeader")->text(); }

    // The visible cards of a kind, in the order the page lays them out.
    std::vector<Card> cards(const char* kind = "hiddenAppCard") const
    {
        // Flushes pending layout requests so the geometry read below is current; cards added since
        // the last layout pass could otherwise still sit at their initial position.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        std::vector<Card> found;
        for (QFrame* frame : view->findChildren<QFrame*>(QString::fromLatin1(kind))) {
            // Frames that exist but are hidden are left out.
            if (frame->isVisibleTo(view.get()))
                found.push_back({ frame });
        }
        // Orders by top edge, then left edge: reading order of the grid, e.g. cards at (0,0),
        // (300,0) and (0,200) come out in that order.
        std::sort(found.begin(), found.end(), [this](const Card& a, const Card& b) {
            const QPoint pa = a.frame->mapTo(view.get(), QPoint());
            const QPoint pb = b.frame->mapTo(view.get(), QPoint());
            return std::pair(pa.y(), pa.x()) < std::pair(pb.y(), pb.x());
        });
        return found;
    }
    // Matches the card's entryId property against the entry's id among the visible cards only;
    // without a match it records a failure and returns a Card with a null frame.
    Card cardOf(const HiddenAppEntry& entry) const
    {
        for (const Card& card : cards()) {
            if (card.frame->property("entryId").toUuid() == entry.id)
                return card;
        }
        ADD_FAILURE() << "no card for " << entry.displayName.toStdString();
        return {};
    }

    // Whether the page's own hide button and the card's open, restore and "…" buttons are enabled,
    // in that order.
    struct Controls {
        bool hide, open, restore, more;
        bool operator==(const Controls&) const = default;
    };
    Controls controls(const Card& card) const
    {
        return { child<QPushButton>("hideAppButton")->isEnabled(), card.part<QPushButton>("hiddenAppOpenButton")->isEnabled(),
                 card.part<QPushButton>("hiddenAppRestoreButton")->isEnabled(), card.part<QToolButton>("hiddenAppMoreButton")->isEnabled() };
    }

    // The menu a card's "…" button or its context menu opened (the page owns it).
    QMenu* openMenu(const char* name) const
    {
        // The last visible menu with the name wins, so a menu closed earlier but not yet destroyed
        // is skipped.
        QMenu* menu = nullptr;
        for (QMenu* candidate : view->findChildren<QMenu*>(QString::fromLatin1(name))) {
            if (candidate->isVisible())
                menu = candidate;
        }
        EXPECT_NE(menu, nullptr) << name;
        return menu;
    }
    QMenu* moreMenuOf(const Card& card) const
    {
        // Clicking the "…" button is what opens its menu; the visible one is then looked up on the
        // page.
        card.part<QToolButton>("hiddenAppMoreButton")->click();
        return openMenu("hiddenAppMoreMenu");
    }
    QMenu* contextMenuOf(const Card& card) const
    {
        // A mouse context-menu event at (10, 10) inside the card, with the matching global
        // position, sent straight to the frame as a right click would arrive.
        const QPoint inside(10, 10);
        QContextMenuEvent event(QContextMenuEvent::Mouse, inside, card.frame->mapToGlobal(inside));
        QApplication::sendEvent(card.frame, &event);
        return openMenu("hiddenAppContextMenu");
    }
    // Chooses a menu entry as a user does; its action runs once the menu has closed.
    static void choose(QMenu* menu, const QString& title)
    {
        // A fatal assertion here returns only from choose; the calling test goes on with its next
        // step.
        QAction* action = actionNamed(menu, title);
        ASSERT_NE(action, nullptr) << title.toStdString();
        action->trigger();
        menu->close();
        // Delivers what the trigger and the close queued, so the chosen action has had its effect
        // when choose returns.
        QCoreApplication::processEvents();
    }

    std::unique_ptr<HiddenAppsStore> store;
    std::unique_ptr<HiddenAppsScreenController> screen;
    std::unique_ptr<HiddenAppsView> view;
    // Messages raised through errorRaised, in order, for tests to compare against.
    QStringList errors;
    QStringList infos;
    // Counts deleteConfirmationRequested signals; a busy screen leaves it unchanged.
    int deleteQuestions = 0;
};

TEST_F(HiddenAppsWidgetsTest, EmptyStateThenCardsInCatalogueOrder)
{
    // With nothing hidden, appearing shows the empty state with a working hide button and no grid.
    screen->appear();
    EXPECT_EQ(header(), QStringLiteral("0 hidden apps"));
    EXPECT_TRUE(shown("hiddenAppsEmpty"));
    EXPECT_EQ(child<QLabel>("hiddenAppsEmptyTitle")->text(), QStringLiteral("No Hidden Apps"));
    EXPECT_TRUE(child<QPushButton>("emptyHideAppButton")->isEnabled());
    EXPECT_FALSE(shown("hiddenAppsGrid"));
    EXPECT_FALSE(shown("hiddenAppsInfo")) << "the information card follows the cards";
    EXPECT_TRUE(cards().empty());

    const HiddenAppEntry alpha = hide(QStringLiteral("Alpha"));
    // The header uses the singular for one entry and the plural otherwise, including zero.
    EXPECT_EQ(header(), QStringLiteral("1 hidden app"));
    // Hidden without a version, so its caption below is the size alone.
    const HiddenAppEntry beta = hide(QStringLiteral("Beta"), false);
    EXPECT_EQ(header(), QStringLiteral("2 hidden apps"));
    EXPECT_FALSE(shown("hiddenAppsEmpty"));
    EXPECT_TRUE(shown("hiddenAppsGrid"));
    EXPECT_TRUE(shown("hiddenAppsInfo"));
    const auto shownCards = cards();
    ASSERT_EQ(shownCards.size(), 2u);
    EXPECT_EQ(shownCards[0].text("hiddenAppName"), QStringLiteral("Alpha"));
    EXPECT_EQ(shownCards[1].text("hiddenAppName"), QStringLiteral("Beta"));
    // The caption: the version when there is one, then the size as file sizes show it.
    EXPECT_EQ(shownCards[0].text("hiddenAppCaption"), QStringLiteral("v2.1 · ") + fileStyleByteCount(alpha.sizeBytes));
    EXPECT_EQ(shownCards[1].text("hiddenAppCaption"), fileStyleByteCount(beta.sizeBytes));
    // The small test bundle is shown in kilobytes.
    EXPECT_TRUE(shownCards[1].text("hiddenAppCaption").endsWith(QStringLiteral(" KB")));
    for (const Card& card : shownCards) {
        EXPECT_EQ(card.text("hiddenAppStatus"), QStringLiteral("Hidden"));
        // The spinner only shows while the card is busy.
        EXPECT_FALSE(card.part<QWidget>("hiddenAppSpinner")->isVisibleTo(card.frame));
        // Nothing is busy, so the page's hide button and every card control are enabled.
        EXPECT_EQ(controls(card), (Controls { true, true, true, true }));
    }
    EXPECT_TRUE(errors.isEmpty());
}

// Icons come from the bundle, else from what the launchers show for the app's original
// place; anything unreadable, a link, or nothing at all gives the generic icon.
TEST_F(HiddenAppsWidgetsTest, CardsShowTheAppsIconAndSize)
{
    // A blue image registered as what the launchers show for Launcher.app's original place, so
    // that card's icon can only have come from there.
    const QString bluePng = QDir(scratch.path()).filePath(QStringLiteral("blue.png"));
    writeFile(bluePng, pngOf(Qt::blue));
    launchServices.icons.insert(QDir(apps).filePath(QStringLiteral("Launcher.app")), bluePng);
    // Own carries a red icon inside its bundle; Plain has neither source and gets the generic
    // icon.
    const HiddenAppEntry own = hide(QStringLiteral("Own"), true, pngOf(Qt::red));
    const HiddenAppEntry launcher = hide(QStringLiteral("Launcher"));
    const HiddenAppEntry plain = hide(QStringLiteral("Plain"));
    // A large app: its size shows in GB (the file is sparse, so this costs nothing).
    const QString big = makeBundle(apps, QStringLiteral("Big.app"), QStringLiteral("com.example.big"));
    {
        QFile data(big + QStringLiteral("/Contents/Resources/data.bin"));
        ASSERT_TRUE(data.open(QIODevice::ReadWrite));
        // 3,210,000,000 bytes, enough for the caption to switch to GB.
        ASSERT_TRUE(data.resize(3'210'000'000));
    }
    auto hiddenBig = service->hideApp(big);
    ASSERT_TRUE(hiddenBig) << hiddenBig.error().message().toStdString();
    store->reload();

    // Icons load in the background; the checks wait until loading has finished.
    ASSERT_TRUE(waitUntil([&] { return !view->icons().isLoading(); }, 10000));
    // The generic icon rendered at 64 px so the whole image can be compared with the card's.
    const QImage generic = view->icons().genericIcon().pixmap(64, 64).toImage();
    EXPECT_EQ(cardOf(own).iconCentre(), QColor(Qt::red));
    EXPECT_EQ(cardOf(launcher).iconCentre(), QColor(Qt::blue));
    EXPECT_EQ(cardOf(plain).icon(), generic);
    // Guards against the equality above passing on two null images.
    EXPECT_FALSE(cardOf(plain).icon().isNull());
    EXPECT_EQ(cardOf(*hiddenBig).text("hiddenAppCaption"), QStringLiteral("v2.1 · ") + fileStyleByteCount(hiddenBig->sizeBytes));
    EXPECT_TRUE(cardOf(*hiddenBig).text("hiddenAppCaption").endsWith(QStringLiteral(" GB"))) << cardOf(*hiddenBig).text("hiddenAppCaption").toStdString();
}

TEST_F(HiddenAppsWidgetsTest, ClickSelectsDoubleClickOpensAndTheControllerLeadsTheSelection)
{
    const HiddenAppEntry alpha = hide(QStringLiteral("Alpha"));
    const HiddenAppEntry beta = hide(QStringLiteral("Beta"));
    // A single click at (6, 6) selects the card without starting it.
    QTest::mouseClick(cardOf(beta).frame, Qt::LeftButton, {}, QPoint(6, 6));
    EXPECT_EQ(screen->selection(), beta.id);
    EXPECT_TRUE(cardOf(beta).frame->property("selected").toBool());
    EXPECT_FALSE(cardOf(alpha).frame->property("selected").toBool());
    // The main window's selection shows on the page too.
    screen->setSelection(alpha.id);
    EXPECT_TRUE(cardOf(alpha).frame->property("selected").toBool());
    EXPECT_FALSE(cardOf(beta).frame->property("selected").toBool());
    EXPECT_TRUE(workspace.launched.isEmpty());

    // A double click selects and launches; the wait covers both the launch record and the
    // controller leaving its busy state.
    QTest::mouseDClick(cardOf(alpha).frame, Qt::LeftButton, {}, QPoint(6, 6));
    EXPECT_EQ(screen->selection(), alpha.id);
    ASSERT_TRUE(waitUntil([&] { return !workspace.launched.isEmpty() && !screen->isBusy(); }, 10000));
    EXPECT_TRUE(workspace.launched.first().endsWith(QStringLiteral("/Contents/MacOS/Demo")));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();

    // "Open" on the card starts the app the same way.
    workspace.launched.clear();
    // Open on another card also moves the selection to that card before starting it.
    cardOf(beta).part<QPushButton>("hiddenAppOpenButton")->click();
    EXPECT_EQ(screen->selection(), beta.id);
    ASSERT_TRUE(waitUntil([&] { return !workspace.launched.isEmpty() && !screen->isBusy(); }, 10000));
}

TEST_F(HiddenAppsWidgetsTest, CardMenusOfferTheActionsAndReachTheController)
{
    const HiddenAppEntry entry = hide(QStringLiteral("Alpha"));

    // Clearing the selection first makes the selecting done by the "…" button observable.
    screen->setSelection(std::nullopt);
    QMenu* more = moreMenuOf(cardOf(entry));
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(screen->selection(), entry.id) << "the … button selects its card";
    // The "…" menu has no Restore entry, since the card has its own restore button; the context
    // menu below does.
    EXPECT_EQ(rowsOf(more), (std::vector<MenuRow> { { QStringLiteral("Open"), true }, { QString(), true },
                                                    { QStringLiteral("Delete from Vault…"), true } }));
    choose(more, QStringLiteral("Delete from Vault…"));
    // Choosing delete only asks; the entry waits as the pending delete until answered.
    EXPECT_EQ(deleteQuestions, 1);
    ASSERT_TRUE(screen->pendingDelete());
    EXPECT_EQ(screen->pendingDelete()->id, entry.id);
    // Cancelling clears the pending delete before the context menu is tried.
    screen->cancelDelete();

    QMenu* context = contextMenuOf(cardOf(entry));
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(screen->selection(), entry.id) << "the context menu selects its card";
    EXPECT_EQ(rowsOf(context), (std::vector<MenuRow> { { QStringLiteral("Open"), true }, { QStringLiteral("Restore…"), true },
                                                       { QString(), true }, { QStringLiteral("Delete from Vault…"), true } }));
    std::vector<QUuid> asked;
    // Stands in for the folder panel: records which entry was asked for and answers with nothing,
    // as a cancelled panel does.
    screen->chooseFolderPanel = [&](const HiddenAppEntry& e, HiddenAppsScreenController::PanelAnswer answer) {
        asked.push_back(e.id);
        answer(std::nullopt);
    };
    choose(context, QStringLiteral("Restore…"));
    EXPECT_EQ(asked, std::vector<QUuid> { entry.id });

    // A fresh context menu each time, since choose closed the previous one.
    choose(contextMenuOf(cardOf(entry)), QStringLiteral("Open"));
    ASSERT_TRUE(waitUntil([&] { return !workspace.launched.isEmpty() && !screen->isBusy(); }, 10000));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}

TEST_F(HiddenAppsWidgetsTest, MissingAppCannotBeOpenedButCanBeRestoredOrDeleted)
{
    const HiddenAppEntry entry = hide(QStringLiteral("Alpha"));
    // Removing the stored bundle inside the vault; after the reload the entry is marked missing.
    QDir(*store->url(entry)).removeRecursively();
    store->reload();
    screen->setSelection(entry.id);
    const Card card = cardOf(entry);
    EXPECT_EQ(card.text("hiddenAppStatus"), QStringLiteral("Missing"));
    // Only Open is disabled; restore, delete and the page's hide button stay available.
    EXPECT_EQ(controls(card), (Controls { true, false, true, true }));
    QMenu* more = moreMenuOf(card);
    ASSERT_NE(more, nullptr);
    EXPECT_FALSE(actionNamed(more, QStringLiteral("Open"))->isEnabled());
    EXPECT_TRUE(actionNamed(more, QStringLiteral("Delete from Vault…"))->isEnabled());
    more->close();
    QMenu* context = contextMenuOf(card);
    ASSERT_NE(context, nullptr);
    EXPECT_FALSE(actionNamed(context, QStringLiteral("Open"))->isEnabled());
    EXPECT_TRUE(actionNamed(context, QStringLiteral("Restore…"))->isEnabled());
    context->close();
    // A double click still tries, and is told why it cannot.
    QTest::mouseDClick(card.frame, Qt::LeftButton, {}, QPoint(6, 6));
    // The double click reaches the controller, which reports this one error and launches nothing.
    EXPECT_EQ(errors, QStringList { QStringLiteral("The stored app bundle is missing from the vault.") });
    EXPECT_TRUE(workspace.launched.isEmpty());

    // The detail pane takes the missing flag from the store and shows it as its pill and a note.
    HiddenAppDetailView detail(entry, store->isMissing(entry));
    EXPECT_EQ(detail.findChild<QLabel*>(QStringLiteral("hiddenAppDetailPills"))->text(), QStringLiteral("Missing"));
    EXPECT_TRUE(anyLabelContains(detail, QStringLiteral("The stored bundle can no longer be found inside the vault.")));
}

TEST_F(HiddenAppsWidgetsTest, WhileBusyNoCardControlStartsAnything)
{
    const HiddenAppEntry entry = hide(QStringLiteral("Alpha"));
    screen->setSelection(entry.id);

    // While the hide panel is up, nothing else can start.
    HiddenAppsScreenController::PanelAnswer pending;
    // Keeps the panel's answer without calling it, so the hide stays in progress and the screen
    // stays busy until the test answers.
    screen->chooseAppPanel = [&](HiddenAppsScreenController::PanelAnswer answer) { pending = std::move(answer); };
    child<QPushButton>("hideAppButton")->click();
    ASSERT_TRUE(pending);
    // While busy every control is off, the page's hide button included.
    EXPECT_EQ(controls(cardOf(entry)), (Controls { false, false, false, false }));
    EXPECT_TRUE(shown("hiddenAppsBusy"));
    QMenu* context = contextMenuOf(cardOf(entry));
    ASSERT_NE(context, nullptr);
    // Separators have empty titles and are skipped; every titled entry must be disabled.
    for (const MenuRow& row : rowsOf(context)) {
        if (!row.title.isEmpty()) {
            EXPECT_FALSE(row.enabled) << row.title.toStdString();
        }
    }
    context->close();
    // A menu opened before the screen became busy starts nothing afterwards.
    screen->trigger(HiddenAppsScreenController::CardAction::deleteFromVault, entry);
    EXPECT_EQ(deleteQuestions, 0);

    // Answering with nothing ends the hide, and the controls come back.
    pending(std::nullopt);
    EXPECT_EQ(controls(cardOf(entry)), (Controls { true, true, true, true }));
    EXPECT_FALSE(shown("hiddenAppsBusy"));
    EXPECT_TRUE(errors.isEmpty());
    // The entry's original place still holds its link, so it remains hidden.
    EXPECT_TRUE(FileMoves::isSymlink(entry.originalPath)); // still hidden
}

// A bundle in "HiddenApps" that the list does not name (left by an interrupted hide) is
// shown with "Recover", which takes it back into the list as a hidden app.
TEST_F(HiddenAppsWidgetsTest, RecoverableBundleIsListedAndRecovered)
{
    // Named like a stored bundle, by the canonical id text plus ".app", but absent from the list.
    const QString id = canonicalIdText(QUuid::createUuid());
    QDir().mkpath(hiddenAppsFolder());
    const QString stray = makeBundle(hiddenAppsFolder(), id + QStringLiteral(".app"), QStringLiteral("org.example.stray"));
    // Here the icon key includes the suffix, unlike the bundles made by hide.
    writeFile(stray + QStringLiteral("/Contents/Info.plist"),
              serializePlist({ { QStringLiteral("CFBundleExecutable"), QStringLiteral("Demo") }, { QStringLiteral("CFBundleName"), QStringLiteral("Stray") },
                               { QStringLiteral("CFBundleIconFile"), QStringLiteral("Stray.png") } }));
    writeFile(stray + QStringLiteral("/Contents/Resources/Stray.png"), pngOf(Qt::green));

    screen->appear();
    // Finding recoverable bundles runs in the background after appear.
    ASSERT_TRUE(waitUntil([&] { return store->recoverable().size() == 1; }, 10000));
    ASSERT_TRUE(waitUntil([&] { return !view->icons().isLoading(); }, 10000));
    // The list itself is still empty, so the empty state shows alongside the recoverable section.
    EXPECT_TRUE(shown("hiddenAppsEmpty")) << "nothing is in the list yet";
    EXPECT_TRUE(shown("hiddenAppsRecoverable"));
    const auto found = cards("recoverableAppCard");
    ASSERT_EQ(found.size(), 1u);
    const Card card = found.front();
    EXPECT_EQ(card.text("recoverableAppName"), QStringLiteral("Stray"));
    // The caption is the bundle's directory size in file-size style, with no version.
    EXPECT_EQ(card.text("recoverableAppCaption"), fileStyleByteCount(FileMoves::directorySize(stray)));
    EXPECT_EQ(card.text("recoverableAppStatus"), QStringLiteral("Recoverable"));
    EXPECT_EQ(card.iconCentre("recoverableAppIcon"), QColor(Qt::green));

    auto* recover = card.part<QPushButton>("recoverAppButton");
    EXPECT_EQ(recover->text(), QStringLiteral("Recover"));
    recover->click();
    // Waits for either outcome so a failure shows its error instead of timing out silently.
    ASSERT_TRUE(waitUntil([&] { return !infos.isEmpty() || !errors.isEmpty(); }, 10000));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(infos, QStringList { QStringLiteral("Stray is now hidden. Launch it from this list.") });
    ASSERT_EQ(store->entries().size(), 1u);
    const HiddenAppEntry entry = store->entries().front();
    EXPECT_EQ(entry.storedFolderName, id + QStringLiteral(".app")) << "the bundle stays where it was";
    EXPECT_EQ(entry.displayName, QStringLiteral("Stray"));
    // The original place is built from the recovered-apps folder set in SetUp and the bundle name,
    // giving Stray.app there.
    EXPECT_EQ(entry.originalPath, QDir(apps).filePath(QStringLiteral("Stray.app")));
    EXPECT_TRUE(FileMoves::isSymlink(entry.originalPath)) << "its gate stands at its place";
    // The recovered entry becomes the selection.
    EXPECT_EQ(screen->selection(), entry.id);
    ASSERT_TRUE(waitUntil([&] { return store->recoverable().empty(); }, 10000));
    EXPECT_FALSE(shown("hiddenAppsRecoverable"));
    EXPECT_TRUE(cards("recoverableAppCard").empty());
    ASSERT_EQ(cards().size(), 1u);
    EXPECT_EQ(cards().front().text("hiddenAppName"), QStringLiteral("Stray"));
    // Read back from disk, it is an ordinary hidden app.
    auto reread = service->loadEntries();
    ASSERT_TRUE(reread);
    EXPECT_EQ(*reread, store->entries());
}

TEST(HiddenAppIconDecodeTest, OnlyImagesWithinTheLimitsAreDecoded)
{
    // A PNG whose header claims a huge size (its checksum made right so only the size is wrong).
    QByteArray huge = pngOf(Qt::red, 4);
    // Writes a 32-bit value most significant byte first, the byte order PNG uses.
    auto putBigEndian = [&](qsizetype at, quint32 value) {
        for (int i = 0; i < 4; ++i)
            huge[at + i] = char((value >> (24 - 8 * i)) & 0xff);
    };
    // After the 8-byte signature and the IHDR chunk's length and type, width sits at offset 16 and
    // height at 20.
    putBigEndian(16, 100'000);
    putBigEndian(20, 100'000);
    // Standard PNG CRC-32: starts from all ones, runs bit by bit with the reflected polynomial
    // over the chunk type and data at offsets 12 to 28 (4 + 13 bytes), then the complement goes
    // right after the data.
    quint32 crc = 0xffffffffu;
    for (qsizetype i = 12; i < 29; ++i) {
        crc ^= quint8(huge[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    putBigEndian(29, ~crc);

    struct Case {
        const char* name;
        QByteArray data;
        // QSize() means the decoder must return a null image.
        QSize expected; // invalid: not decoded
    };
    // A 512 px image comes back scaled to 128 px, a 32 px one unchanged; the oversized header, the
    // first 40 bytes of a PNG, a script and empty input must all fail to decode.
    const Case cases[] = {
        { "small PNG", pngOf(Qt::red, 32), QSize(32, 32) },
        { "large PNG is scaled down", pngOf(Qt::red, 512), QSize(128, 128) },
        { "header claims 100000 x 100000", huge, QSize() },
        { "truncated PNG", pngOf(Qt::red, 32).left(40), QSize() },
        { "not an image", QByteArray("#!/bin/sh\nexit 0\n"), QSize() },
        { "empty", QByteArray(), QSize() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = HiddenAppIconLoader::decode(c.data);
        // A null result is mapped to QSize() so both kinds of expectation compare the same way.
        EXPECT_EQ(image.isNull() ? QSize() : image.size(), c.expected);
    }
}

TEST(HiddenAppDetailViewTest, RowsAndNotesFollowTheEntry)
{
    struct Case {
        const char* name;
        std::optional<QString> version;
        std::optional<QString> link;
        QString pills;
        bool versionRow;
        bool linkNote;
    };
    // A version row only appears for a non-empty version; a link entry gets the "Link" pill,
    // joined to "Hidden" by two spaces, and its note.
    const Case cases[] = {
        { "bundle with version", QStringLiteral("3.0"), std::nullopt, QStringLiteral("Hidden"), true, false },
        { "bundle, empty version", QStringLiteral(""), std::nullopt, QStringLiteral("Hidden"), false, false },
        { "link entry", std::nullopt, QStringLiteral("/opt/Real.app"), QStringLiteral("Hidden  Link"), false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HiddenAppEntry entry;
        entry.id = QUuid::createUuid();
        entry.displayName = QStringLiteral("Real");
        entry.originalPath = QStringLiteral("/home/someone/Applications/Real.app");
        entry.version = c.version;
        entry.symlinkDestination = c.link;
        entry.sizeBytes = 2'500'000;
        // The entry is never missing here, so the pills show only Hidden and, for links, Link.
        HiddenAppDetailView detail(entry, false);
        EXPECT_EQ(detail.findChild<QLabel*>(QStringLiteral("hiddenAppDetailPills"))->text(), c.pills);
        const QStringList texts = labelTexts(detail);
        EXPECT_TRUE(texts.contains(QStringLiteral("Application bundle")));
        // 2,500,000 bytes are shown as 2.5 MB.
        EXPECT_TRUE(texts.contains(QStringLiteral("2.5 MB")));
        EXPECT_TRUE(texts.contains(entry.originalPath));
        // Either label counts, so a case without a version row must have neither the "Version"
        // heading nor the value.
        EXPECT_EQ(texts.contains(QStringLiteral("Version")) || texts.contains(QStringLiteral("3.0")), c.versionRow);
        EXPECT_EQ(anyLabelContains(detail, QStringLiteral("Only the link is hidden")), c.linkNote);
        EXPECT_TRUE(anyLabelContains(detail, QStringLiteral("Open this app from the Hidden Apps list.")));
    }
}

TEST(HiddenAppsAboutViewTest, ExplainsTheThreeSteps)
{
    // The about pane needs no entry; only its title and the three numbered steps are checked.
    HiddenAppsAboutView about;
    const QStringList texts = labelTexts(about);
    EXPECT_TRUE(texts.contains(QStringLiteral("Hidden Apps")));
    // Each step is matched as a substring of some label, converted from UTF-8.
    for (const char* step : { "1  Choose an app", "2  It disappears from Linux", "3  Launch it from the list" })
        EXPECT_TRUE(anyLabelContains(about, QString::fromUtf8(step))) << step;
}

} // namespace
