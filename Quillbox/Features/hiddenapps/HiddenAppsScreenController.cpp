/*
 * Drives the hidden-apps screen by turning store signals and asynchronous store results into
 * screen state, alert texts and menu contents, emitting changed() after each state change. Each
 * operation follows one path: an isBusy() guard, a marker (m_isChoosing, m_busyEntryID or
 * m_recoveringPath) set before the store call, and a completion callback that clears the marker
 * and shows either info or an error. When a store result reports the app running, the operation is
 * parked in m_pendingQuit, and only confirmQuit() reruns it with RunningCopies::quit. Panel
 * answers pass through a QPointer, so an answer that arrives after the controller is destroyed
 * does nothing.
 */
#include "HiddenAppsScreenController.h"

#include "HiddenAppsError.h"

#include "Quillbox/Core/common/ByteCountText.h"

#include <QFileInfo>
#include <QPointer>

namespace Quillbox {

HiddenAppsScreenController::HiddenAppsScreenController(HiddenAppsStore& store, QObject* parent)
    : QObject(parent)
    , m_store(store)
{
    connect(&m_store, &HiddenAppsStore::entriesChanged, this, &HiddenAppsScreenController::changed);
    connect(&m_store, &HiddenAppsStore::isWorkingChanged, this, &HiddenAppsScreenController::changed);
    connect(&m_store, &HiddenAppsStore::recoverableChanged, this, &HiddenAppsScreenController::changed);
    // The alert is raised only when an error is set; a later clearing of the store's error leaves
    // the current alert in place until dismissAlerts().
    connect(&m_store, &HiddenAppsStore::lastErrorChanged, this, [this] {
        if (m_store.lastError())
            showError(*m_store.lastError());
    });
}

void HiddenAppsScreenController::setSelection(std::optional<QUuid> id)
{
    m_selection = id;
    emit changed();
}

QString HiddenAppsScreenController::headerTitle() const
{
    const auto count = m_store.entries().size();
    // Only a count of exactly 1 takes the singular, so 0 gives "0 hidden apps" and 3 gives "3
    // hidden apps".
    return count == 1 ? QStringLiteral("1 hidden app") : QString::number(count) + QStringLiteral(" hidden apps");
}

QString HiddenAppsScreenController::formattedSize(qint64 bytes)
{
    return fileStyleByteCount(bytes);
}

QString HiddenAppsScreenController::caption(const HiddenAppEntry& entry)
{
    QStringList parts;
    // The version is shown only when it is present and non-empty, so version "2.1" gives "v2.1 · "
    // followed by the size, and no version gives the size alone.
    if (entry.version && !entry.version->isEmpty())
        parts.append(QStringLiteral("v") + *entry.version);
    parts.append(formattedSize(entry.sizeBytes));
    return parts.join(QStringLiteral(" · "));
}

QString HiddenAppsScreenController::deleteConfirmTitle() const
{
    // With no delete pending, the title falls back to "Delete app from the vault?".
    return QStringLiteral("Delete ") + (m_pendingDelete ? m_pendingDelete->displayName : QStringLiteral("app")) + QStringLiteral(" from the vault?");
}

void HiddenAppsScreenController::showError(const QString& message)
{
    m_errorMessage = message;
    emit errorRaised(message);
    emit changed();
}

void HiddenAppsScreenController::showInfo(const QString& message)
{
    m_infoMessage = message;
    emit infoRaised(message);
    emit changed();
}

void HiddenAppsScreenController::dismissAlerts()
{
    // Both alerts are cleared together, with a single changed() for the pair.
    m_errorMessage.reset();
    m_infoMessage.reset();
    emit changed();
}

void HiddenAppsScreenController::appear()
{
    m_store.reload();
    if (m_store.lastError())
        showError(*m_store.lastError());
}

void HiddenAppsScreenController::chooseAppToHide()
{
    if (isBusy())
        return;
    // Set before the panel opens so that isBusy() turns away a second click or a menu action until
    // hideChosenApp() or runHide()'s callback clears it.
    m_isChoosing = true;
    emit changed();
    QPointer<HiddenAppsScreenController> self(this);
    // Captures a QPointer, not this: the panel may answer after the controller is gone, and that
    // answer is then dropped.
    auto chosen = [self](std::optional<QString> path) {
        if (self)
            self->hideChosenApp(path);
    };
    // With no hook installed, the panel answers "nothing" at once, which ends the choosing state
    // in hideChosenApp().
    if (chooseAppPanel)
        chooseAppPanel(std::move(chosen));
    else
        chosen(std::nullopt);
}

std::optional<QString> HiddenAppsScreenController::quitConfirmText() const
{
    if (!m_pendingQuit)
        return std::nullopt;
    // All three operations return here; the final nullopt is reached only for a value outside the
    // enum.
    switch (m_pendingQuit->operation) {
    case PendingQuit::Operation::hide: return m_pendingQuit->runningText + QStringLiteral(" Quit it and hide it?");
    case PendingQuit::Operation::restore: return m_pendingQuit->runningText + QStringLiteral(" Quit it and restore it?");
    case PendingQuit::Operation::deleting: return m_pendingQuit->runningText + QStringLiteral(" Quit it and delete it?");
    }
    return std::nullopt;
}

QString HiddenAppsScreenController::quitConfirmButtonTitle() const
{
    // With no question pending, the title defaults to the hide wording.
    if (m_pendingQuit && m_pendingQuit->operation == PendingQuit::Operation::restore)
        return QStringLiteral("Quit and Restore");
    if (m_pendingQuit && m_pendingQuit->operation == PendingQuit::Operation::deleting)
        return QStringLiteral("Quit and Delete");
    return QStringLiteral("Quit and Hide");
}

bool HiddenAppsScreenController::askToQuit(const Error& error, PendingQuit pending)
{
    // Only an appRunning error becomes a question; for any other error it returns false so the
    // caller shows the error itself.
    if (!error.is(HiddenAppsError::appRunning))
        return false;
    // Nothing changed and nothing runs while the user thinks it over.
    pending.runningText = error.message();
    // The store's message, such as "NAME is running.", becomes the start of quitConfirmText().
    m_pendingQuit = std::move(pending);
    emit quitConfirmationRequested();
    emit changed();
    return true;
}

void HiddenAppsScreenController::confirmQuit()
{
    if (!m_pendingQuit)
        return;
    // The question is copied and cleared before the rerun, because the rerun's callback may park a
    // new question at once, and clearing afterwards would erase it.
    const PendingQuit pending = *m_pendingQuit;
    m_pendingQuit.reset();
    if (isBusy()) {
        emit changed(); // another operation got there first: this one does not run
        return;
    }
    switch (pending.operation) {
    case PendingQuit::Operation::hide:
        // The hide rerun marks choosing again because runHide()'s callback is what clears it; this
        // keeps isBusy() true while the rerun is in progress.
        m_isChoosing = true;
        emit changed();
        runHide(pending.path, RunningCopies::quit);
        break;
    case PendingQuit::Operation::restore:
        // Restore and delete questions are always parked with an entry, so the dereference relies
        // on how runRestore() and runDelete() build them.
        runRestore(*pending.entry, pending.path, RunningCopies::quit);
        break;
    case PendingQuit::Operation::deleting:
        runDelete(*pending.entry, RunningCopies::quit);
        break;
    }
}

void HiddenAppsScreenController::cancelQuit()
{
    if (!m_pendingQuit)
        return;
    m_pendingQuit.reset();
    emit changed();
}

void HiddenAppsScreenController::hideChosenApp(const std::optional<QString>& path)
{
    // A cancelled or empty choice ends the choosing state without calling the store.
    if (!path || path->isEmpty()) {
        m_isChoosing = false;
        emit changed();
        return;
    }
    runHide(*path, RunningCopies::refuse);
}

void HiddenAppsScreenController::runHide(const QString& path, RunningCopies running)
{
    m_store.hideApp(
        path, this,
        [this, path](Result<HiddenAppEntry> result) {
            // Cleared before askToQuit(), so that a confirmQuit() answered at once does not find
            // the screen busy and drop the rerun.
            m_isChoosing = false;
            if (result) {
                m_selection = result->id;
                showInfo(result->displayName + QStringLiteral(" is now hidden. Launch it from this list."));
            } else if (!askToQuit(result.error(), { PendingQuit::Operation::hide, {}, path, std::nullopt })) {
                showError(result.error().message());
            }
        },
        running);
}

void HiddenAppsScreenController::finishEntry()
{
    m_busyEntryID.reset();
    emit changed();
}

void HiddenAppsScreenController::open(const HiddenAppEntry& entry)
{
    // A missing entry is refused before it is marked busy, so no store call or busy marker
    // follows.
    if (m_store.isMissing(entry)) {
        showError(ErrorTraits<HiddenAppsError>::describe(HiddenAppsError::missingBundle));
        return;
    }
    m_busyEntryID = entry.id;
    emit changed();
    m_store.launch(entry, this, [this](Status status) {
        if (!status)
            showError(status.error().message());
        // Runs on both success and failure, so the entry's busy marker always clears.
        finishEntry();
    });
}

void HiddenAppsScreenController::chooseRestoreDestination(const HiddenAppEntry& entry)
{
    if (isBusy())
        return;
    QPointer<HiddenAppsScreenController> self(this);
    // The entry is captured by value, so the answer restores the entry as it was when the panel
    // opened.
    auto chosen = [self, entry](std::optional<QString> folder) {
        if (self)
            self->restoreTo(entry, folder);
    };
    if (chooseFolderPanel)
        chooseFolderPanel(entry, std::move(chosen));
    else
        chosen(std::nullopt);
}

void HiddenAppsScreenController::restoreTo(const HiddenAppEntry& entry, const std::optional<QString>& folder)
{
    // Busy is checked again because the folder panel may answer after another operation has
    // started.
    if (!folder || folder->isEmpty() || isBusy())
        return;
    runRestore(entry, *folder, RunningCopies::refuse);
}

void HiddenAppsScreenController::runRestore(const HiddenAppEntry& entry, const QString& folder, RunningCopies running)
{
    m_busyEntryID = entry.id;
    emit changed();
    m_store.restore(
        entry, folder, this,
        [this, entry, folder](Result<QString> result) {
            m_busyEntryID.reset(); // before any question: its answer may come at once
            if (result) {
                // The selection is cleared only when it pointed at the restored entry.
                if (m_selection == entry.id)
                    m_selection.reset();
                // absolutePath() gives the folder that holds the result, so
                // "/Applications/Foo.app" reads as "restored to /Applications.".
                showInfo(entry.displayName + QStringLiteral(" was restored to ") + QFileInfo(*result).absolutePath() + QLatin1Char('.'));
            } else if (!askToQuit(result.error(), { PendingQuit::Operation::restore, {}, folder, entry })) {
                showError(result.error().message());
            }
            emit changed();
        },
        running);
}

void HiddenAppsScreenController::requestDelete(const HiddenAppEntry& entry)
{
    // Nothing is checked here; trigger() applies the busy guard before calling this.
    m_pendingDelete = entry;
    emit deleteConfirmationRequested();
    emit changed();
}

void HiddenAppsScreenController::cancelDelete()
{
    m_pendingDelete.reset();
    emit changed();
}

void HiddenAppsScreenController::confirmDelete()
{
    if (!m_pendingDelete)
        return;
    // Copied before the reset, so the pending slot is free if the delete raises a quit question.
    const HiddenAppEntry entry = *m_pendingDelete;
    m_pendingDelete.reset();
    // The first attempt always refuses running copies; quitting them happens only through
    // confirmQuit().
    runDelete(entry, RunningCopies::refuse);
}

void HiddenAppsScreenController::runDelete(const HiddenAppEntry& entry, RunningCopies running)
{
    m_busyEntryID = entry.id;
    emit changed();
    m_store.deleteApp(
        entry, this,
        [this, entry](Status status) {
            m_busyEntryID.reset(); // before any question: its answer may come at once
            if (status) {
                if (m_selection == entry.id)
                    m_selection.reset();
                showInfo(entry.displayName + QStringLiteral(" was moved to the Trash."));
            } else if (!askToQuit(status.error(), { PendingQuit::Operation::deleting, {}, {}, entry })) {
                showError(status.error().message());
            }
            emit changed();
        },
        running);
}

std::vector<HiddenAppsScreenController::CardMenuItem> HiddenAppsScreenController::moreMenu(const HiddenAppEntry& entry) const
{
    // The "…" menu has no restore item; the delete item sets dividerBefore and destructive through
    // the last two positional fields.
    return {
        { CardAction::open, QStringLiteral("Open"), canOpen(entry) },
        { CardAction::deleteFromVault, QStringLiteral("Delete from Vault…"), !isBusy(), true, true },
    };
}

std::vector<HiddenAppsScreenController::CardMenuItem> HiddenAppsScreenController::contextMenu(const HiddenAppEntry& entry) const
{
    return {
        { CardAction::open, QStringLiteral("Open"), canOpen(entry) },
        { CardAction::restore, QStringLiteral("Restore…"), !isBusy() },
        { CardAction::deleteFromVault, QStringLiteral("Delete from Vault…"), !isBusy(), true, true },
    };
}

void HiddenAppsScreenController::trigger(CardAction action, const HiddenAppEntry& entry)
{
    // A menu may be answered after the screen became busy: nothing starts then.
    if (isBusy())
        return;
    switch (action) {
    case CardAction::open:
        open(entry);
        break;
    case CardAction::restore:
        chooseRestoreDestination(entry);
        break;
    case CardAction::deleteFromVault:
        requestDelete(entry);
        break;
    }
}

void HiddenAppsScreenController::recover(const RecoverableApp& app)
{
    if (isBusy())
        return;
    // Names the row being recovered until the callback clears it.
    m_recoveringPath = app.path;
    emit changed();
    m_store.recover(app, this, [this](Result<HiddenAppEntry> result) {
        m_recoveringPath.reset();
        if (result) {
            m_selection = result->id;
            showInfo(result->displayName + QStringLiteral(" is now hidden. Launch it from this list."));
        } else {
            showError(result.error().message());
        }
    });
}

} // namespace Quillbox
