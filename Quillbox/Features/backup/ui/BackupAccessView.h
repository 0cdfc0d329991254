#pragma once

#include "Quillbox/Features/backup/BackupAccessController.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace Quillbox {

// The backup screen: renders a BackupAccessController and forwards clicks to it. While
// the backup is being opened it refuses to let its window close.
class BackupAccessView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BackupAccessView)

public:
    BackupAccessView(BackupLocation location, BackupAccessServices services, QWidget* parent = nullptr);
    ~BackupAccessView() override;

    [[nodiscard]] BackupAccessController& controller() { return *m_controller; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void showDeleteConfirmation();
    // Sizes the window's content and centres the window on its screen.
    void resizeWindow(QSize content);

    BackupAccessController* m_controller = nullptr;
    QPointer<QWidget> m_watchedWindow;
    bool m_shownOnce = false;

    QWidget* m_summary = nullptr;
    QLabel* m_createdValue = nullptr;
    QLabel* m_filesValue = nullptr;
    QLabel* m_sizeValue = nullptr;
    QLabel* m_appValue = nullptr;
    QLabel* m_steps[3] {};
    QStackedWidget* m_pages = nullptr;
    QWidget* m_stagePages[7] {};
    QPushButton* m_unlockButton = nullptr;
    QProgressBar* m_unlockProgress = nullptr;
    QLabel* m_noKeyHint = nullptr;
    QPushButton* m_usePasswordButton = nullptr;
    QLineEdit* m_passwordField = nullptr;
    QPushButton* m_unlockBackupButton = nullptr;
    QProgressBar* m_passwordProgress = nullptr;
    QPushButton* m_backButton = nullptr;
    QPushButton* m_openBackupButton = nullptr;
    QPushButton* m_deleteBackupButton = nullptr;
    QLabel* m_statusLabel = nullptr;
    QLabel* m_errorLabel = nullptr;
    QPushButton* m_quitButton = nullptr;
    QPointer<QMessageBox> m_deleteBox;
};

} // namespace Quillbox
