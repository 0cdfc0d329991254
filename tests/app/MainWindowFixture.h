#pragma once

#include "ShellFixture.h"

#include "Quillbox/Features/app/screens/MainWindowController.h"
#include "Quillbox/Features/app/ui/MainWindowView.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

namespace Quillbox::Testing {

// An unlocked vault with two files and a folder holding a third, shown in the window.
class MainWindowTest : public ShellFixture {
protected:
    void SetUp() override
    {
        createVault();
        const ImportReport report = files.importFilesNow(
            { sourceFile(QStringLiteral("Quarterly Report.pdf"), QByteArray(4200, 'r')),
              sourceFile(QStringLiteral("notes.txt"), QByteArrayLiteral("remember the milk")) },
            std::nullopt);
        ASSERT_EQ(report.imported, 2);
        auto folder = files.createFolder(QStringLiteral("Travel Plans"), std::nullopt);
        ASSERT_TRUE(folder);
        folderID = folder->id;
        ASSERT_EQ(files.importFilesNow({ sourceFile(QStringLiteral("tickets.txt"), QByteArrayLiteral("seat 12A")) },
                                       folderID)
                      .imported,
                  1);
        makeState().unlock();
    }

    MainWindowView& view()
    {
        if (!window)
            makeWindow();
        auto* main = qobject_cast<MainWindowView*>(window->currentScreenWidget());
        EXPECT_NE(main, nullptr);
        return *main;
    }
    MainWindowController& controller() { return view().controller(); }

    void selectSection(SidebarSection section)
    {
        auto* sidebar = find<QListWidget>(QStringLiteral("sidebar"));
        sidebar->setCurrentRow(int(allSidebarSections().indexOf(section)));
        settle();
    }

    std::optional<VaultObject> itemNamed(const QString& name)
    {
        for (const VaultObject& item : files.items()) {
            if (files.displayName(item) == name)
                return item;
        }
        return std::nullopt;
    }

    // Right click, then the menu entry with this title.
    void contextAction(const QString& itemName, const QString& title)
    {
        const std::optional<VaultObject> item = itemNamed(itemName);
        ASSERT_TRUE(item) << itemName.toStdString();
        std::unique_ptr<QMenu> menu(view().contextMenuFor(*item, nullptr));
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions()) {
            if (action->text() == title)
                chosen = action;
        }
        ASSERT_NE(chosen, nullptr) << title.toStdString();
        chosen->trigger();
        settle();
    }

    QStringList menuTitles(const QString& itemName)
    {
        std::unique_ptr<QMenu> menu(view().contextMenuFor(*itemNamed(itemName), nullptr));
        QStringList titles;
        for (QAction* action : menu->actions())
            titles << (action->isSeparator() ? QStringLiteral("--") : action->text());
        return titles;
    }

    QString text(const QString& label) { return find<QLabel>(label)->text(); }

    template <typename Dialog = QMessageBox>
    Dialog* dialog(const QString& name)
    {
        Dialog* found = nullptr;
        waitUntil([&] { return (found = find<Dialog>(name)) != nullptr && found->isVisible(); }, 5000);
        return found;
    }

    // Unlocks the vault again after a lock; a fresh main window appears.
    void unlockAgain()
    {
        ASSERT_TRUE(temp.vault->unlockVault(kTestPassword));
        state->unlock();
        settle();
        ASSERT_EQ(window->currentScreen(), RootScreen::main);
    }

    // Every window of the application but the root window: dialogs, sheets, panels, menus.
    QWidgetList secondaryWindows(bool visibleOnly) const
    {
        QWidgetList found;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // The menu bar's own menus belong to the root window, not to a screen.
            if (w == window.get() || qobject_cast<QMenuBar*>(w->parentWidget()) != nullptr)
                continue;
            if (!visibleOnly || w->isVisible())
                found << w;
        }
        return found;
    }

    // A window of this name that is showing, once it shows.
    template <typename W = QWidget>
    W* shownWindow(const QString& name)
    {
        W* found = nullptr;
        waitUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->objectName() == name && w->isVisible())
                    found = qobject_cast<W*>(w);
            }
            return found != nullptr;
        }, 5000);
        return found;
    }

    // Keys go to the focused widget of the active window, as a user types them.
    void activate()
    {
        window->activateWindow();
        QApplication::setActiveWindow(window.get());
        settle();
    }

    QUuid folderID;
};

} // namespace Quillbox::Testing
