// The hidden-apps widgets on the offscreen platform: what the list shows, how selection
// and the buttons follow the controller, and the detail and about panes.
#include "HiddenAppsFixture.h"

#include "Quillbox/Features/hiddenapps/FileMoves.h"
#include "Quillbox/Features/hiddenapps/HiddenAppsScreenController.h"
#include "Quillbox/Features/hiddenapps/ui/HiddenAppsWidgets.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

using namespace Quillbox;
using namespace Quillbox::Testing;

namespace {

QStringList labelTexts(const QWidget& widget)
{
    QStringList texts;
    for (const QLabel* label : widget.findChildren<QLabel*>())
        texts.append(label->text());
    return texts;
}

bool anyLabelContains(const QWidget& widget, const QString& text)
{
    const QStringList texts = labelTexts(widget);
    return std::any_of(texts.begin(), texts.end(), [&](const QString& t) { return t.contains(text); });
}

class HiddenAppsWidgetsTest : public HiddenAppsFixture {
protected:
    void SetUp() override
    {
        HiddenAppsFixture::SetUp();
        store = std::make_unique<HiddenAppsStore>(*service, *vault.vault);
        screen = std::make_unique<HiddenAppsScreenController>(*store);
        // Any alert would be a modal box; the tests count them instead.
        QObject::connect(screen.get(), &HiddenAppsScreenController::errorRaised, screen.get(), [this](const QString& m) { errors.append(m); });
        view = std::make_unique<HiddenAppsView>(*screen);
        view->resize(640, 480);
        view->show();
    }
    void TearDown() override
    {
        view.reset();
        screen.reset();
        store.reset();
    }

    HiddenAppEntry hide(const QString& name, bool withVersion = true)
    {
        const QString bundle = makeBundle(apps, name + QStringLiteral(".app"), QStringLiteral("com.example.") + name.toLower());
        if (!withVersion) {
            writeFile(bundle + QStringLiteral("/Contents/Info.plist"),
                      serializePlist({ { QStringLiteral("CFBundleExecutable"), QStringLiteral("Demo") }, { QStringLiteral("CFBundleName"), name } }));
        }
        auto hidden = service->hideApp(bundle);
        EXPECT_TRUE(hidden) << hidden.error().message().toStdString();
        store->reload();
        return *hidden;
    }

    template <typename T>
    T* child(const char* name) const
    {
        T* found = view->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QListWidget* list() const { return child<QListWidget>("hiddenAppsList"); }
    QString header() const { return child<QLabel>("hiddenAppsHeader")->text(); }
    struct Buttons {
        bool hide, open, restore, remove;
        bool operator==(const Buttons&) const = default;
    };
    Buttons buttons() const
    {
        return { child<QPushButton>("hideAppButton")->isEnabled(), child<QPushButton>("openHiddenAppButton")->isEnabled(),
                 child<QPushButton>("restoreHiddenAppButton")->isEnabled(), child<QPushButton>("deleteHiddenAppButton")->isEnabled() };
    }

    std::unique_ptr<HiddenAppsStore> store;
    std::unique_ptr<HiddenAppsScreenController> screen;
    std::unique_ptr<HiddenAppsView> view;
    QStringList errors;
};

TEST_F(HiddenAppsWidgetsTest, EmptyStateThenTheListInCatalogueOrder)
{
    screen->appear();
    EXPECT_EQ(header(), QStringLiteral("0 hidden apps"));
    EXPECT_TRUE(child<QLabel>("hiddenAppsEmpty")->isVisibleTo(view.get()));
    EXPECT_FALSE(list()->isVisibleTo(view.get()));
    EXPECT_EQ(buttons(), (Buttons { true, false, false, false }));

    hide(QStringLiteral("Alpha"));
    EXPECT_EQ(header(), QStringLiteral("1 hidden app"));
    hide(QStringLiteral("Beta"), false);
    EXPECT_EQ(header(), QStringLiteral("2 hidden apps"));
    EXPECT_FALSE(child<QLabel>("hiddenAppsEmpty")->isVisibleTo(view.get()));
    ASSERT_TRUE(list()->isVisibleTo(view.get()));
    ASSERT_EQ(list()->count(), 2);
    EXPECT_TRUE(list()->item(0)->text().startsWith(QStringLiteral("Alpha\nv2.1 · ")));
    // Without a version the caption is the size alone.
    EXPECT_TRUE(list()->item(1)->text().startsWith(QStringLiteral("Beta\n")));
    EXPECT_FALSE(list()->item(1)->text().contains(QStringLiteral("\nv")));
    EXPECT_TRUE(list()->item(1)->text().endsWith(QStringLiteral("Hidden")));
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(HiddenAppsWidgetsTest, SelectionFollowsTheListAndTheControllerBothWays)
{
    const HiddenAppEntry alpha = hide(QStringLiteral("Alpha"));
    const HiddenAppEntry beta = hide(QStringLiteral("Beta"));
    EXPECT_EQ(buttons(), (Buttons { true, false, false, false }));

    list()->setCurrentRow(1);
    EXPECT_EQ(screen->selection(), beta.id);
    EXPECT_EQ(buttons(), (Buttons { true, true, true, true }));

    // The controller's selection (the main window's) is shown after every render.
    screen->setSelection(alpha.id);
    EXPECT_EQ(list()->currentRow(), 0);
    screen->setSelection(std::nullopt);
    EXPECT_EQ(buttons(), (Buttons { true, false, false, false }));
}

TEST_F(HiddenAppsWidgetsTest, MissingAppCannotBeOpenedButCanBeRestoredOrDeleted)
{
    const HiddenAppEntry entry = hide(QStringLiteral("Alpha"));
    QDir(*store->url(entry)).removeRecursively();
    store->reload();
    screen->setSelection(entry.id);
    EXPECT_TRUE(list()->item(0)->text().endsWith(QStringLiteral("Missing")));
    EXPECT_EQ(buttons(), (Buttons { true, false, true, true }));

    HiddenAppDetailView detail(entry, store->isMissing(entry));
    EXPECT_EQ(detail.findChild<QLabel*>(QStringLiteral("hiddenAppDetailPills"))->text(), QStringLiteral("Missing"));
    EXPECT_TRUE(anyLabelContains(detail, QStringLiteral("The stored bundle can no longer be found inside the vault.")));
}

TEST_F(HiddenAppsWidgetsTest, PanelsMakeTheScreenBusyAndACancelLeavesNothingBehind)
{
    const HiddenAppEntry entry = hide(QStringLiteral("Alpha"));
    screen->setSelection(entry.id);

    // While the panel is up, nothing else can start.
    std::optional<Buttons> whileChoosing;
    screen->chooseAppPanel = [&](HiddenAppsScreenController::PanelAnswer answer) {
        whileChoosing = buttons();
        answer(std::nullopt);
    };
    child<QPushButton>("hideAppButton")->click();
    EXPECT_EQ(whileChoosing, (Buttons { false, false, false, false }));
    EXPECT_EQ(buttons(), (Buttons { true, true, true, true }));

    int folderPanels = 0;
    screen->chooseFolderPanel = [&](const HiddenAppEntry& asked, HiddenAppsScreenController::PanelAnswer answer) {
        EXPECT_EQ(asked.id, entry.id);
        ++folderPanels;
        answer(std::nullopt);
    };
    child<QPushButton>("restoreHiddenAppButton")->click();
    EXPECT_EQ(folderPanels, 1);
    EXPECT_FALSE(screen->isBusy());
    EXPECT_EQ(buttons(), (Buttons { true, true, true, true }));
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_TRUE(FileMoves::isSymlink(entry.originalPath)); // still hidden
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
        HiddenAppDetailView detail(entry, false);
        EXPECT_EQ(detail.findChild<QLabel*>(QStringLiteral("hiddenAppDetailPills"))->text(), c.pills);
        const QStringList texts = labelTexts(detail);
        EXPECT_TRUE(texts.contains(QStringLiteral("Application bundle")));
        EXPECT_TRUE(texts.contains(QStringLiteral("2.5 MB")));
        EXPECT_TRUE(texts.contains(entry.originalPath));
        EXPECT_EQ(texts.contains(QStringLiteral("Version")) || texts.contains(QStringLiteral("3.0")), c.versionRow);
        EXPECT_EQ(anyLabelContains(detail, QStringLiteral("Only the link is hidden")), c.linkNote);
        EXPECT_TRUE(anyLabelContains(detail, QStringLiteral("Open this app from the Hidden Apps list.")));
    }
}

TEST(HiddenAppsAboutViewTest, ExplainsTheThreeSteps)
{
    HiddenAppsAboutView about;
    const QStringList texts = labelTexts(about);
    EXPECT_TRUE(texts.contains(QStringLiteral("Hidden Apps")));
    for (const char* step : { "1  Choose an app", "2  It disappears from Linux", "3  Launch it from the list" })
        EXPECT_TRUE(anyLabelContains(about, QString::fromUtf8(step))) << step;
}

} // namespace
