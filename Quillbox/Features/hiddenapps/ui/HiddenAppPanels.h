#pragma once

#include "Quillbox/Features/hiddenapps/HiddenAppEntry.h"

#include <QDialog>

#include <functional>
#include <optional>

class QFileDialog;
class QFileSystemModel;
class QLabel;
class QMessageBox;
class QLineEdit;
class QPushButton;
class QTreeView;

namespace Quillbox {

class HiddenAppsScreenController;

// The answer of a panel: the chosen path, or nothing (cancelled, closed, or the panel went
// away with its window).
using PanelAnswer = std::function<void(std::optional<QString>)>;

// "Hide an App": a folder browser in which an app bundle (a folder named "….app") is
// chosen like a file — a double click, Return or "Hide App" picks it, it is never entered —
// and an AppImage file is chosen the same way. Other folders are entered; other files are
// not listed.
class HideAppPanel final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HideAppPanel)

public:
    static inline const QString title = QStringLiteral("Hide an App");
    static inline const QString confirmTitle = QStringLiteral("Hide App");
    static const QString message;

    HideAppPanel(const QString& startFolder, QWidget* parent = nullptr);

    [[nodiscard]] QString folder() const { return m_folder; }
    void setFolder(const QString& folder);
    // What the panel answered with once accepted.
    [[nodiscard]] const QString& chosenPath() const { return m_chosen; }
    // An app bundle folder (or a link to one) or an AppImage file.
    [[nodiscard]] static bool isChoosable(const QString& path);
    // The folder the panel opens in: ~/Applications when there is one, else home.
    [[nodiscard]] static QString defaultFolder();

private:
    void activate(const QModelIndex& index);
    void choose(const QString& path);
    void useTypedLocation();
    void selectionMoved();
    [[nodiscard]] QString currentPath() const;

    QFileSystemModel* m_model;
    QTreeView* m_view;
    QLineEdit* m_location;
    QPushButton* m_up;
    QPushButton* m_accept;
    QString m_folder;
    QString m_chosen;
};

// "Restore NAME": a folder chooser (new folders may be made) whose confirm button reads
// "Restore Here", opening in the folder the app came from.
class RestoreAppPanel final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RestoreAppPanel)

public:
    static inline const QString confirmTitle = QStringLiteral("Restore Here");

    RestoreAppPanel(const HiddenAppEntry& entry, QWidget* parent = nullptr);

    [[nodiscard]] QFileDialog* chooser() const { return m_chooser; }
    [[nodiscard]] const QString& chosenFolder() const { return m_chosen; }
    // The folder that held the app if it is still there, else ~/Applications, else home.
    [[nodiscard]] static QString startFolder(const HiddenAppEntry& entry);

private:
    QFileDialog* m_chooser;
    QString m_chosen;
};

// Open the panels without a loop of their own. `answer` runs exactly once: with the choice,
// or with nothing when the panel is cancelled, closed, or deleted with its parent (a lock
// tears the window down). The panel deletes itself after answering.
HideAppPanel* openHideAppPanel(QWidget* parent, PanelAnswer answer, const QString& startFolder = HideAppPanel::defaultFolder());
RestoreAppPanel* openRestoreAppPanel(QWidget* parent, const HiddenAppEntry& entry, PanelAnswer answer);

// The screen's running-app question ("NAME is running. Quit it and hide it?"), window-modal
// and without a loop of its own. Its quit button answers confirmQuit(); Cancel, Escape and
// closing answer cancelQuit(). A box that goes away with its window answers nothing.
QMessageBox* openQuitRunningAppQuestion(QWidget* parent, HiddenAppsScreenController& screen);

} // namespace Quillbox
