// Opened files in the window: an edit saved in another program shows as a short notice
// and the new size, a lock seals it first, and a copy that could not be sealed is offered
// for import at the next unlock.
#include "MainWindowFixture.h"

#include "Quillbox/Core/store/OpenedCopies.h"

#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>

#include <sys/stat.h>

using namespace Quillbox;
using namespace Quillbox::Testing;

namespace {

class MainWindowCopiesTest : public MainWindowTest {
protected:
    // Opens notes.txt from the list as a double click does; the copy's path.
    QString openNotes()
    {
        auto* list = find<QTreeWidget>(QStringLiteral("itemList"));
        QTreeWidgetItem* notes = list->findItems(QStringLiteral("notes.txt"), Qt::MatchExactly).value(0);
        EXPECT_NE(notes, nullptr);
        if (!notes)
            return {};
        const qsizetype before = opened->size();
        emit list->itemDoubleClicked(notes, 0);
        EXPECT_TRUE(waitUntil([&] { return opened->size() == before + 1 && !controller().isWorking(); }));
        return opened->isEmpty() ? QString() : opened->last();
    }

    static void append(const QString& path, const QByteArray& tail)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(tail);
    }
};

TEST_F(MainWindowCopiesTest, ASavedEditShowsANoticeAndTheNewSize)
{
    view();
    files.openedCopies().setSettleDelay(std::chrono::milliseconds(10));
    const QString copy = openNotes();
    controller().selectItem(itemNamed(QStringLiteral("notes.txt"))->id);
    settle();
    auto* notice = find<QLabel>(QStringLiteral("noticeLabel"));
    EXPECT_FALSE(notice->isVisible());

    append(copy, QByteArray(2000, '!'));
    ASSERT_TRUE(waitUntil([&] { return notice->isVisible(); }, 10000));
    EXPECT_EQ(notice->text(), QStringLiteral("Saved changes to notes.txt"));
    EXPECT_EQ(itemNamed(QStringLiteral("notes.txt"))->size, 17 + 2000);
    EXPECT_EQ(text(QStringLiteral("detailSize")), fileStyleByteCount(17 + 2000)) << "the detail column follows";
    EXPECT_TRUE(secondaryWindows(true).isEmpty()) << "a notice, no alert";
    EXPECT_EQ(scheduled.back().milliseconds, MainWindowController::kNoticeMilliseconds);
    runScheduled();
    settle();
    EXPECT_FALSE(notice->isVisible());
}

// The lock seals the edit before it erases the copy, however recent the change.
TEST_F(MainWindowCopiesTest, TheLockButtonSavesTheEditFirst)
{
    view();
    files.openedCopies().setSettleDelay(std::chrono::hours(1));
    const QString copy = openNotes();
    append(copy, " and eggs");
    find<QToolButton>(QStringLiteral("toolbarLockButton"))->click();
    settle();
    EXPECT_EQ(window->currentScreen(), RootScreen::locked);
    EXPECT_FALSE(QFile::exists(copy));
    unlockAgain();
    EXPECT_EQ(*files.decryptContents(*itemNamed(QStringLiteral("notes.txt"))), QByteArray("remember the milk and eggs"));
    EXPECT_EQ(find<QMessageBox>(QStringLiteral("keptCopyDialog")), nullptr);
}

// A copy that could not be sealed at the lock stays; the next unlock says where it is and
// imports it on request, or leaves it for later.
TEST_F(MainWindowCopiesTest, AKeptCopyIsOfferedAtTheNextUnlock)
{
    view();
    files.openedCopies().setSettleDelay(std::chrono::hours(1));
    const QString copy = openNotes();
    append(copy, " and eggs");
    SaveBackHooks hooks;
    hooks.failPayloadWrite = [] { return Status(Error::platform(QStringLiteral("No space left on device"), ENOSPC)); };
    files.openedCopies().setHooks(hooks);
    state->lock();
    settle();
    files.openedCopies().setHooks({});
    const QStringList kept = files.keptCopies();
    ASSERT_EQ(kept.size(), 1);

    for (const char* choice : { "postponeKeptCopyButton", "importKeptCopyButton" }) {
        SCOPED_TRACE(choice);
        if (window->currentScreen() != RootScreen::main)
            unlockAgain();
        QMessageBox* box = dialog(QStringLiteral("keptCopyDialog"));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), MainWindowController::keptCopyTitle);
        // Long runs get break points for the box's width: compared without them.
        QString shown = box->informativeText();
        shown.remove(QChar(0x200B));
        EXPECT_EQ(shown, MainWindowController::keptCopyMessage(QStringLiteral("notes.txt"), kept.first()))
            << "it says where the copy is";
        box->findChild<QPushButton*>(QString::fromLatin1(choice))->click();
        settle();
        settle();
        EXPECT_EQ(find<QMessageBox>(QStringLiteral("keptCopyDialog")), nullptr);
        if (QLatin1StringView(choice) == QLatin1StringView("postponeKeptCopyButton")) {
            EXPECT_EQ(files.keptCopies(), kept) << "it waits for the next unlock";
            state->lock();
            settle();
        }
    }
    EXPECT_TRUE(files.keptCopies().isEmpty());
    QStringList contents;
    for (const VaultObject& item : files.items()) {
        if (files.displayName(item) == QStringLiteral("notes.txt"))
            contents << QString::fromUtf8(*files.decryptContents(item));
    }
    contents.sort();
    EXPECT_EQ(contents, (QStringList { QStringLiteral("remember the milk"), QStringLiteral("remember the milk and eggs") }));
}

// The detail column says where opened files are decrypted.
TEST_F(MainWindowCopiesTest, TheDetailNoteSaysWhereCopiesGo)
{
    QTemporaryDir memory;
    ASSERT_EQ(::chmod(QFile::encodeName(memory.path()).constData(), 0700), 0);
    struct Case {
        QString folder;
        QString note;
    };
    const Case cases[] = {
        { QString(), DetailController::openedFilesNote },
        { memory.path(), DetailController::openedFilesInMemoryNote },
    };
    view();
    for (const Case& c : cases) {
        files.setMemoryFolder([folder = c.folder] { return folder; });
        controller().selectItem(std::nullopt);
        settle();
        controller().selectItem(itemNamed(QStringLiteral("notes.txt"))->id);
        settle();
        EXPECT_EQ(text(QStringLiteral("detailNote")), c.note);
    }
}

} // namespace
