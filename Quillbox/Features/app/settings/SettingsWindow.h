#pragma once

#include "SettingsController.h"
#include "StorageSettingsController.h"

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QTabWidget;

namespace Quillbox {

class AppState;
class Preferences;
struct ShellServices;

// What the settings window works with besides the screens' own services.
struct SettingsServices {
    SettingsController::Services security;
    StorageSettingsController::Services storage;
};

// The settings window: tabs Security, Storage and General, thin widgets over the two
// controllers. It is a separate window owned by the screen it was opened from, so a lock
// closes it together with that screen. Alerts are Qt's message boxes, shown without a
// modal loop of their own.
class SettingsWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsWindow)

public:
    static constexpr QSize fixedSize { 560, 460 };

    SettingsWindow(AppState& state, Preferences& preferences, ShellServices& shell, SettingsServices services,
                   QWidget* over);
    ~SettingsWindow() override;

    // Opens the window over `over`, or brings forward the one already open there.
    static SettingsWindow* open(AppState& state, Preferences& preferences, ShellServices& shell,
                                SettingsServices services, QWidget* over);

    [[nodiscard]] SettingsController& security() { return *m_security; }
    [[nodiscard]] StorageSettingsController& storage() { return *m_storage; }

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showProgress();
    QWidget* buildSecurityTab();
    QWidget* buildStorageTab();
    QWidget* buildGeneralTab();
    void render();
    void showAlert(const QString& title, const QString& message);
    static void showAlertOver(QWidget* host, const QString& title, const QString& message);
    void confirmRemoveFace();
    void confirmRestore();
    void openRecoveryPhraseSheet();
    void openChangePasswordSheet();

    AppState& m_state;
    ShellServices& m_shell;
    SettingsController* m_security = nullptr;
    StorageSettingsController* m_storage = nullptr;
    // Alerts that arrive after this window went (a restore locks the vault, and the lock
    // closes this window) are shown over the main window instead.
    QPointer<QWidget> m_alertHost;

    QTabWidget* m_tabs = nullptr;
    QCheckBox* m_touchID = nullptr;
    QLabel* m_touchIDNote = nullptr;
    QComboBox* m_autoLock = nullptr;
    QPushButton* m_changePassword = nullptr;
    QCheckBox* m_lockOnScreenLock = nullptr;
    QCheckBox* m_lockBeforeSleep = nullptr;
    QLabel* m_faceStatus = nullptr;
    QLabel* m_faceNote = nullptr;
    QLabel* m_faceLockedNote = nullptr;
    QPushButton* m_faceEnroll = nullptr;
    QPushButton* m_faceRemove = nullptr;
    QCheckBox* m_deletion = nullptr;
    QLabel* m_deletionStatus = nullptr;
    QLabel* m_deletionUnsupported = nullptr;
    QPushButton* m_recoveryPhrase = nullptr;
    QLabel* m_vaultState = nullptr;
    QPushButton* m_lockNow = nullptr;
    QLabel* m_location = nullptr;
    QLabel* m_usedBytes = nullptr;
    QLabel* m_fileCount = nullptr;
    QLabel* m_folderCount = nullptr;
    QPushButton* m_verify = nullptr;
    QPushButton* m_backup = nullptr;
    QPushButton* m_restore = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_progressText = nullptr;
    QComboBox* m_theme = nullptr;
    QComboBox* m_defaultView = nullptr;
    QPointer<QMessageBox> m_restoreConfirmation;
};

} // namespace Quillbox
