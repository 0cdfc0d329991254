#pragma once

#include "HiddenAppsStore.h"
#include "Quillbox/Core/common/PlatformWords.h"

#include <QObject>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace Quillbox {

// The hidden-apps screen without a window: its state, texts and actions. The widgets in
// ui/ render it; the panels come through hooks so tests answer them.
class HiddenAppsScreenController final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HiddenAppsScreenController)

public:
    // The panels. Each opens without blocking and answers exactly once: the chosen path,
    // or nothing when cancelled, closed or torn down with its window. Unset: no choice.
    using PanelAnswer = std::function<void(std::optional<QString>)>;
    std::function<void(PanelAnswer)> chooseAppPanel;
    std::function<void(const HiddenAppEntry&, PanelAnswer)> chooseFolderPanel;

    HiddenAppsScreenController(HiddenAppsStore& store, QObject* parent = nullptr);

    [[nodiscard]] HiddenAppsStore& store() { return m_store; }
    [[nodiscard]] bool isBusy() const { return m_store.isWorking() || m_isChoosing || m_busyEntryID.has_value(); }
    [[nodiscard]] const std::optional<QUuid>& selection() const { return m_selection; }
    void setSelection(std::optional<QUuid> id);
    [[nodiscard]] const std::optional<QUuid>& busyEntryID() const { return m_busyEntryID; }
    [[nodiscard]] const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    [[nodiscard]] const std::optional<QString>& infoMessage() const { return m_infoMessage; }
    [[nodiscard]] const std::optional<HiddenAppEntry>& pendingDelete() const { return m_pendingDelete; }
    // The question asked while copies of the app run: "NAME is running. Quit it and hide
    // it?" (restore it, delete it), and its confirming button; absent when none is open.
    [[nodiscard]] std::optional<QString> quitConfirmText() const;
    [[nodiscard]] QString quitConfirmButtonTitle() const;

    // Texts.
    [[nodiscard]] QString headerTitle() const;
    [[nodiscard]] static QString caption(const HiddenAppEntry& entry);
    [[nodiscard]] static QString formattedSize(qint64 bytes);
    [[nodiscard]] QString statusText(const HiddenAppEntry& entry) const { return m_store.isMissing(entry) ? QStringLiteral("Missing") : QStringLiteral("Hidden"); }
    [[nodiscard]] QString deleteConfirmTitle() const;
    static inline const QString subtitle = platformText(QStringLiteral("Hidden from Finder and Launchpad"));
    static inline const QString emptyTitle = QStringLiteral("No Hidden Apps");
    static inline const QString emptyMessage = platformText(QStringLiteral(
        "Choose an app macOS does not protect. It moves into QELT Vault, disappears from Finder, Launchpad, and Spotlight, then opens from here — fully functional."));
    static inline const QString errorTitle = QStringLiteral("Couldn\u2019t Complete That");
    static inline const QString deleteConfirmMessage =
        QStringLiteral("The app bundle is moved to the Trash and removed from QELT Vault. This cannot be undone from here.");
    static inline const QString quitConfirmMessage = QStringLiteral("It is asked to quit first. Anything not saved in it may be lost.");

    // Actions.
    void appear();
    void chooseAppToHide();
    void open(const HiddenAppEntry& entry);
    void chooseRestoreDestination(const HiddenAppEntry& entry);
    void requestDelete(const HiddenAppEntry& entry);
    void cancelDelete();
    void confirmDelete();
    // Answers to the running-app question: only a "yes" lets the copies be asked to quit
    // (then the operation runs); "no" leaves the app running and everything as it was.
    void confirmQuit();
    void cancelQuit();
    void dismissAlerts();

    // The card menus as the widgets show them: the "…" menu and the context menu.
    enum class CardAction { open, restore, deleteFromVault };
    struct CardMenuItem {
        CardAction action;
        QString title;
        bool enabled = true;
        bool dividerBefore = false;
        bool destructive = false;
    };
    [[nodiscard]] bool canOpen(const HiddenAppEntry& entry) const { return !isBusy() && !m_store.isMissing(entry); }
    [[nodiscard]] std::vector<CardMenuItem> moreMenu(const HiddenAppEntry& entry) const;
    [[nodiscard]] std::vector<CardMenuItem> contextMenu(const HiddenAppEntry& entry) const;
    void trigger(CardAction action, const HiddenAppEntry& entry);

    // Stored items no entry names (left by an interrupted hide), and taking one back.
    static inline const QString recoverableTitle = QStringLiteral("Recoverable apps");
    static inline const QString recoverableMessage = QStringLiteral(
        "These apps are inside QELT Vault but missing from its list, most likely because hiding them was interrupted. "
        "Recover puts an app back into the list, where it can be opened, restored or deleted.");
    static inline const QString recoverableStatus = QStringLiteral("Recoverable");
    static inline const QString recoverTitle = QStringLiteral("Recover");
    [[nodiscard]] const std::optional<QString>& recoveringPath() const { return m_recoveringPath; }
    void recover(const RecoverableApp& app);

signals:
    void changed();
    // Show the error alert (errorTitle, the message) or the information alert ("QELT Vault").
    void errorRaised(const QString& message);
    void infoRaised(const QString& message);
    void deleteConfirmationRequested();
    // Ask quitConfirmText(); answer with confirmQuit() or cancelQuit().
    void quitConfirmationRequested();

private:
    // An operation the running app held up, waiting for the user's answer.
    struct PendingQuit {
        enum class Operation { hide, restore, deleting };
        Operation operation;
        QString runningText; // "NAME is running."
        QString path; // the app to hide, or the folder to restore into
        std::optional<HiddenAppEntry> entry;
    };

    void hideChosenApp(const std::optional<QString>& path);
    void restoreTo(const HiddenAppEntry& entry, const std::optional<QString>& folder);
    void runHide(const QString& path, RunningCopies running);
    void runRestore(const HiddenAppEntry& entry, const QString& folder, RunningCopies running);
    void runDelete(const HiddenAppEntry& entry, RunningCopies running);
    // True (and the question asked) when `error` says the app runs and quitting it was not
    // allowed yet.
    bool askToQuit(const Error& error, PendingQuit pending);
    void showError(const QString& message);
    void showInfo(const QString& message);
    void finishEntry();

    HiddenAppsStore& m_store;
    std::optional<QUuid> m_selection;
    bool m_isChoosing = false;
    std::optional<QUuid> m_busyEntryID;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_infoMessage;
    std::optional<HiddenAppEntry> m_pendingDelete;
    std::optional<PendingQuit> m_pendingQuit;
    std::optional<QString> m_recoveringPath;
};

} // namespace Quillbox
