#pragma once

#include "../LaunchMode.h"
#include "../screens/RootRouting.h"

#include <QMainWindow>
#include <QPointer>

class QAction;

namespace Quillbox {

class AppState;
class Preferences;
struct ShellServices;

// The main window: shows the one screen the root routing picks (challenge, backup access,
// onboarding, lock screen or the vault) and holds the "Vault" menu. Re-routes on every
// change of the application state.
class RootWindow final : public QMainWindow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RootWindow)

public:
    RootWindow(AppState& state, ShellServices& services, Preferences& preferences, LaunchMode mode,
               bool runningFromBackup, QWidget* parent = nullptr);
    ~RootWindow() override;

    // Default and minimum sizes for a launch mode.
    [[nodiscard]] static QSize defaultSize(LaunchMode mode, bool runningFromBackup);
    [[nodiscard]] static QSize minimumSizeFor(LaunchMode mode, bool runningFromBackup);

    [[nodiscard]] RootScreen currentScreen() const { return m_screen; }
    [[nodiscard]] QWidget* currentScreenWidget() const { return m_screenWidget; }

    // A URL the application was asked to open (a hidden app's launch gate).
    void openURL(const QUrl& url);
    // Brings the window to the front.
    void bringToFront();

    // Closes every dialog, sheet, panel and menu that belongs to `screen`, without
    // answering any of them. Runs before a screen is replaced, above all at a lock.
    static void closeWindowsOwnedBy(QWidget* screen);

    // The program ends when this window closes (its close button, Quit, the backup
    // screen's Quit), and only then: no other window, shown or closed, ends it, whatever
    // the desktop makes of the windows left standing.
    void endProgramWhenClosed();

signals:
    // The window was closed for good (not hidden); the program ends after it.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    // Activation: the face model may have been installed or removed meanwhile.
    bool event(QEvent* event) override;

private:
    void refresh();
    // Import and New Folder follow the vault window's rules (absent: disabled).
    void updateFileCommands();
    void applyAppearance();
    [[nodiscard]] QWidget* makeScreen(RootScreen screen);

    AppState& m_state;
    ShellServices& m_services;
    Preferences& m_preferences;
    LaunchMode m_mode;
    bool m_runningFromBackup;
    QAction* m_lockAction = nullptr;
    QAction* m_importAction = nullptr;
    QAction* m_newFolderAction = nullptr;
    RootScreen m_screen = RootScreen::onboarding;
    QPointer<QWidget> m_screenWidget;
    QString m_appliedAppearance;
    bool m_building = false;
    bool m_refreshPending = false;
};

} // namespace Quillbox
