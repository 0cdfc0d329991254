/*
 * Runs the deletion challenge as a stage machine: password, then face, then the touchID check,
 * each allowing up to kAttemptLimit failures before the recovery phrase takes over, and the phrase
 * ends in failed once its own attempts run out. Passing reaches ready, and beginDeletion chains
 * background steps: close other instances, make a backup, return hidden apps, then trash the
 * bundle and uninstall. Every state change emits changed() for the view to re-read. Step results
 * are recorded at most once each, and the shared session's isDeleting and handledExit flags tell
 * the rest of the program whether a deletion is under way or the exit was handled here.
 */
#include "DeletionChallengeController.h"
#include "Quillbox/Core/common/PlatformWords.h"

#include <QFutureWatcher>
#include <QStringList>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace Quillbox {

namespace {

// used is the number of failures so far, so the first failure reports the limit minus one.
QString attemptsLeft(int used)
{
    return QString::number(DeletionChallengeController::kAttemptLimit - used) + QStringLiteral(" attempts left.");
}

} // namespace

DeletionChallengeController::DeletionChallengeController(Services services, DeletionChallengeSession& session,
                                                         QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_session(session)
{
    // A missing service counts as no key; appear() reads it again whenever the screen shows.
    m_hasBackupKey = m_services.hasBackupKey && m_services.hasBackupKey();
}

DeletionChallengeController::~DeletionChallengeController()
{
    // Stops a running face attempt so it cannot call back into a destroyed controller.
    if (m_faceStage)
        m_faceStage->end();
}

bool DeletionChallengeController::touchIDAvailable() const
{
    return m_services.isTouchIDAvailable && m_services.isTouchIDAvailable();
}

int DeletionChallengeController::currentStepIndex() const
{
    // The three checks map to steps 0 to 2 and the phrase to step 3; failed stays on 3 so the
    // phrase row shows its outcome, and every later stage sits past the last step.
    switch (m_stage) {
    case Stage::password: return 0;
    case Stage::face: return 1;
    case Stage::touchID: return 2;
    case Stage::phrase:
    case Stage::failed: return 3;
    case Stage::ready:
    case Stage::working:
    case Stage::finished: return 4;
    }
    return 0;
}

DeletionChallengeController::StepResult DeletionChallengeController::stepResult(int index) const
{
    if (index < 0 || index >= static_cast<int>(m_stepResults.size()))
        return StepResult::pending;
    // A recorded result wins; otherwise the result is derived from the current step, e.g. at ready
    // (4) an unrecorded phrase step 3 shows as skipped.
    if (const auto& recorded = m_stepResults[static_cast<size_t>(index)])
        return *recorded;
    const int current = currentStepIndex();
    return index == current ? StepResult::current : index < current ? StepResult::skipped : StepResult::pending;
}

void DeletionChallengeController::recordStep(int index, StepResult result)
{
    // The first result sticks, so a failed check recorded just before entering the phrase stage is
    // not overwritten by the skipped marks setStage adds.
    auto& slot = m_stepResults[static_cast<size_t>(index)];
    if (!slot)
        slot = result;
}

QString DeletionChallengeController::attemptText() const
{
    // The face stage numbers its own attempts; the other checks show failures plus one, and stages
    // without a check show nothing.
    int used = 0;
    switch (m_stage) {
    case Stage::password: used = m_passwordAttempts; break;
    case Stage::face: return QStringLiteral("Attempt %1 of 3").arg(faceAttemptNumber());
    case Stage::touchID: used = m_touchAttempts; break;
    case Stage::phrase: used = m_phraseAttempts; break;
    default: return {};
    }
    return QStringLiteral("Attempt %1 of 3").arg(used + 1);
}

QString DeletionChallengeController::readyTitle() const
{
    return m_authorizedByPhrase ? QStringLiteral("Authorized by recovery phrase") : QStringLiteral("Identity verified");
}

void DeletionChallengeController::runInBackground(std::function<void()> work, std::function<void()> then)
{
    // An injected runner takes over completely.
    if (m_services.runInBackground) {
        m_services.runInBackground(std::move(work), std::move(then));
        return;
    }
    // The watcher is a child of the controller and its finished signal arrives on the controller's
    // thread, so then() touches controller state there, not on the worker.
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, this, [watcher, then = std::move(then)] {
        watcher->deleteLater();
        then();
    });
    watcher->setFuture(QtConcurrent::run(std::move(work)));
}

void DeletionChallengeController::setStage(Stage stage)
{
    // Ordering matters: the previous stage is kept so moving face to face neither retires nor
    // restarts the face stage.
    const Stage previous = m_stage;
    m_stage = stage;
    // The phrase is the way around every check not passed yet: those were skipped.
    if (stage == Stage::phrase) {
        for (int step = 0; step < 3; ++step)
            recordStep(step, StepResult::skipped);
    }
    if (previous == Stage::face && stage != Stage::face)
        retireFaceStage();
    if (stage == Stage::face && previous != Stage::face)
        startFaceAttempt();
}

void DeletionChallengeController::appear()
{
    m_hasBackupKey = m_services.hasBackupKey && m_services.hasBackupKey();
    emit changed();
}

void DeletionChallengeController::setPassword(const QString& password)
{
    m_password = password;
    emit changed();
}

void DeletionChallengeController::setPhrase(const QString& phrase)
{
    m_phrase = phrase;
    emit changed();
}

void DeletionChallengeController::submitPassword()
{
    // Ignored unless at the password stage, idle and with something typed.
    if (m_stage != Stage::password || m_isBusy || m_password.isEmpty())
        return;
    m_isBusy = true;
    m_errorMessage.reset();
    emit changed();
    // The worker writes the verdict and the continuation reads it; an error from the service
    // counts the same as a wrong password.
    auto verdict = std::make_shared<bool>(false);
    const QString password = m_password;
    auto verify = m_services.verifyPassword;
    QPointer<DeletionChallengeController> self(this);
    runInBackground(
        [verdict, password, verify] {
            if (verify) {
                const auto result = verify(password);
                *verdict = result.ok() && result.value();
            }
        },
        [self, verdict] {
            // The controller may have been destroyed while the worker ran.
            if (!self)
                return;
            self->m_isBusy = false;
            // The typed password is dropped whatever the outcome.
            self->m_password.clear();
            if (*verdict) {
                self->m_errorMessage.reset();
                self->recordStep(0, StepResult::passed);
                self->setStage(Stage::face);
            } else {
                ++self->m_passwordAttempts;
                if (self->m_passwordAttempts >= kAttemptLimit) {
                    // Recorded as failed before setStage, which would otherwise mark it skipped.
                    self->recordStep(0, StepResult::failed);
                    self->m_errorMessage = QStringLiteral("Password verification failed 3 times. Enter the deletion recovery phrase.");
                    self->setStage(Stage::phrase);
                } else {
                    self->m_errorMessage = QStringLiteral("Incorrect vault password. ") + attemptsLeft(self->m_passwordAttempts);
                }
            }
            emit self->changed();
        });
}

void DeletionChallengeController::startFaceAttempt()
{
    // Each attempt gets a new generation, and retireFaceStage bumps it too, so callbacks from a
    // replaced or ended stage fall through the current() check.
    const quint64 generation = ++m_faceGeneration;
    // Each callback acts only for the attempt it was given to.
    auto current = [this, generation] { return m_stage == Stage::face && generation == m_faceGeneration; };
    DeletionFaceStage::Callbacks callbacks;
    callbacks.onVerified = [this, current] {
        if (!current())
            return;
        m_errorMessage.reset();
        recordStep(1, StepResult::passed);
        setStage(Stage::touchID);
        emit changed();
    };
    callbacks.onAttemptFailed = [this, current](const QString& text) {
        if (!current())
            return;
        ++m_faceAttempts;
        if (m_faceAttempts >= kAttemptLimit) {
            recordStep(1, StepResult::failed);
            m_errorMessage = QStringLiteral("Face verification failed 3 times. Enter the deletion recovery phrase.");
            setStage(Stage::phrase);
        } else {
            m_errorMessage = text;
            retireFaceStage();
            // A failure under the limit replaces the stage with a fresh attempt instead of
            // retrying the same one.
            startFaceAttempt();
        }
        emit changed();
    };
    callbacks.onSkip = [this, current](const QString& text) {
        if (!current())
            return;
        m_errorMessage = text;
        // Skip records the face step and continues to the touchID check, unlike the fallback,
        // which jumps to the phrase and leaves setStage to mark the unrecorded steps skipped.
        recordStep(1, StepResult::skipped);
        setStage(Stage::touchID);
        emit changed();
    };
    callbacks.onUseFallback = [this, current](const QString& text) {
        if (!current())
            return;
        m_errorMessage = text;
        setStage(Stage::phrase);
        emit changed();
    };
    if (m_services.makeFaceStage)
        m_faceStage = m_services.makeFaceStage(faceAttemptNumber(), std::move(callbacks));
    // With no factory, or one that yields nothing, the unavailable stage is used so the callbacks
    // still drive the flow.
    if (!m_faceStage)
        m_faceStage = std::make_unique<UnavailableDeletionFaceStage>(std::move(callbacks));
    emit changed();
    // The stage may report at once (no model, no enrollment); it is kept alive until its
    // callback has returned.
    DeletionFaceStage* stage = m_faceStage.get();
    // begin() is called through a local pointer because a callback fired inside it can move
    // m_faceStage into the retired list.
    stage->begin();
}

void DeletionChallengeController::retireFaceStage()
{
    if (!m_faceStage)
        return;
    // The generation moves before end() so anything the stage reports while ending is ignored.
    ++m_faceGeneration;
    m_faceStage->end();
    m_retiredStages.push_back(std::move(m_faceStage));
    // Clearing on a later event-loop pass keeps a stage alive while its own callback is still on
    // the stack.
    QMetaObject::invokeMethod(this, [this] { m_retiredStages.clear(); }, Qt::QueuedConnection);
}

void DeletionChallengeController::authenticateTouchID()
{
    if (m_stage != Stage::touchID || m_isBusy)
        return;
    // Unavailability goes straight to the phrase without counting an attempt; step 2 stays
    // unrecorded and is marked skipped.
    if (!touchIDAvailable()) {
        m_errorMessage = platformText(QStringLiteral("Touch ID is unavailable on this Mac. Enter the deletion recovery phrase."));
        setStage(Stage::phrase);
        emit changed();
        return;
    }
    m_isBusy = true;
    m_errorMessage.reset();
    emit changed();
    QPointer<DeletionChallengeController> self(this);
    m_services.authenticateWithTouchID(QStringLiteral("Authorize deletion of QELT Vault"), [self](Result<bool> result) {
        if (!self)
            return;
        self->m_isBusy = false;
        // Only an ok result holding true passes; a false or an error each cost one attempt.
        if (result.ok() && result.value()) {
            self->recordStep(2, StepResult::passed);
            self->setStage(Stage::ready);
            emit self->changed();
        } else if (result.ok()) {
            self->touchIDFailed(platformText(QStringLiteral("Touch ID was not successful.")));
        } else {
            self->touchIDFailed(result.error().message());
        }
    });
}

void DeletionChallengeController::touchIDFailed(const QString& text)
{
    ++m_touchAttempts;
    if (m_touchAttempts >= kAttemptLimit) {
        recordStep(2, StepResult::failed);
        m_errorMessage = platformText(QStringLiteral("Touch ID failed 3 times. Enter the deletion recovery phrase."));
        setStage(Stage::phrase);
    } else {
        // The failure text gets the remaining count appended, e.g. "… 2 attempts left." after the
        // first failure with a limit of 3.
        m_errorMessage = text + QLatin1Char(' ') + attemptsLeft(m_touchAttempts);
    }
    emit changed();
}

void DeletionChallengeController::usePhraseFromTouchID()
{
    if (m_stage != Stage::touchID || m_isBusy)
        return;
    // A user choice to leave the check; it costs no attempt and the step ends up skipped.
    m_errorMessage = platformText(QStringLiteral("Touch ID is unavailable on this Mac. Enter the deletion recovery phrase."));
    setStage(Stage::phrase);
    emit changed();
}

void DeletionChallengeController::submitPhrase()
{
    if (m_stage != Stage::phrase || m_isBusy || m_phrase.isEmpty())
        return;
    m_isBusy = true;
    m_errorMessage.reset();
    // Checked synchronously on this thread, so busy is set and cleared within this call and no
    // intermediate change is emitted.
    const bool right = m_services.verifyPhrase && m_services.verifyPhrase(m_phrase); // exactly as typed
    m_isBusy = false;
    m_phrase.clear();
    if (right) {
        recordStep(3, StepResult::passed);
        // Switches readyTitle to the phrase wording.
        m_authorizedByPhrase = true;
        setStage(Stage::ready);
    } else {
        ++m_phraseAttempts;
        if (m_phraseAttempts >= kAttemptLimit) {
            recordStep(3, StepResult::failed);
            m_errorMessage = QStringLiteral("The recovery phrase was entered incorrectly 3 times. Deletion was cancelled.");
            // Failed is terminal for the challenge; only close() acts from here.
            setStage(Stage::failed);
        } else {
            m_errorMessage = QStringLiteral("Incorrect recovery phrase. ") + attemptsLeft(m_phraseAttempts);
        }
    }
    emit changed();
}

void DeletionChallengeController::fail(const QString& message)
{
    // Clearing isDeleting tells the session no deletion is in progress any more.
    m_session.isDeleting = false;
    m_isBusy = false;
    m_errorMessage = message;
    setStage(Stage::failed);
    emit changed();
}

void DeletionChallengeController::beginDeletion()
{
    if (m_stage != Stage::ready || m_isBusy)
        return;
    m_isBusy = true;
    m_errorMessage.reset();
    setStage(Stage::working);
    m_statusMessage = QStringLiteral("Closing other QELT Vault instances…");
    // Stays true until fail or trashAndFinish clears it.
    m_session.isDeleting = true;
    emit changed();

    QPointer<DeletionChallengeController> self(this);
    // The services are copied so the workers never touch the controller itself.
    auto closeOthers = m_services.closeOtherInstances;
    auto backup = m_services.createBackup;
    runInBackground(
        [closeOthers] {
            if (closeOthers)
                closeOthers();
        },
        [self, backup] {
            if (!self)
                return;
            self->m_statusMessage = QStringLiteral("Creating encrypted backup in Downloads…");
            emit self->changed();
            // Starts empty and is filled on the worker by either branch before the continuation
            // dereferences it.
            auto outcome = std::make_shared<std::optional<Result<QString>>>();
            self->runInBackground(
                [outcome, backup] {
                    if (backup)
                        outcome->emplace(backup());
                    else
                        outcome->emplace(Error::platform(QStringLiteral("Backups are not available.")));
                },
                [self, outcome] {
                    if (!self)
                        return;
                    const Result<QString>& made = **outcome;
                    if (!made) {
                        self->fail(made.error().message());
                        return;
                    }
                    // The folder is kept for showBackup.
                    self->m_backupFolder = made.value();
                    self->restoreHiddenAppsThenTrash();
                });
        });
}

void DeletionChallengeController::restoreHiddenAppsThenTrash()
{
    auto restore = m_services.restoreHiddenApps;
    // Without a restore service the hidden-app step is skipped entirely.
    if (!restore) {
        trashAndFinish();
        return;
    }
    // After the backup (which leaves hidden apps out) and before the program goes. Whatever
    // cannot go back stays in the vault folder, which the deletion keeps, so the deletion
    // goes on either way.
    m_statusMessage = restoringHiddenAppsStatus;
    emit changed();
    QPointer<DeletionChallengeController> self(this);
    auto returned = std::make_shared<std::vector<HiddenAppReturn>>();
    runInBackground([returned, restore] { *returned = restore(); },
                    [self, returned] {
                        if (!self)
                            return;
                        // The list feeds hiddenAppsReport; failures in it do not stop the
                        // deletion.
                        self->m_hiddenAppReturns = std::move(*returned);
                        self->trashAndFinish();
                    });
}

void DeletionChallengeController::trashAndFinish()
{
    m_statusMessage = QStringLiteral("Moving QELT Vault.app to the Trash…");
    emit changed();
    if (m_services.trashOriginalApp) {
        // Runs on the controller thread; a failure leaves the guardian installed and ends in the
        // failed stage.
        if (auto trashed = m_services.trashOriginalApp(); !trashed) {
            fail(trashed.error().message());
            return;
        }
    }
    m_statusMessage = QStringLiteral("Removing the deletion guardian…");
    emit changed();
    if (m_services.uninstallAfterDeletion)
        m_services.uninstallAfterDeletion();
    // The session learns the exit was handled here before the stage becomes finished.
    m_session.handledExit = true;
    m_session.isDeleting = false;
    m_isBusy = false;
    setStage(Stage::finished);
    emit changed();
}

QString DeletionChallengeController::hiddenAppsReport() const
{
    // Empty when nothing was returned, including when no restore service exists.
    if (m_hiddenAppReturns.empty())
        return {};
    // The heading depends on every entry having a restored path; one missing path switches to the
    // warning.
    const bool allBack = std::all_of(m_hiddenAppReturns.begin(), m_hiddenAppReturns.end(),
                                     [](const HiddenAppReturn& app) { return app.restoredPath.has_value(); });
    QStringList lines;
    lines << (allBack ? QStringLiteral("Every hidden app was restored to its original place.")
                      : QStringLiteral("Not every hidden app could be restored. The vault folder is not deleted: "
                                       "what could not go back stays there."));
    for (const HiddenAppReturn& app : m_hiddenAppReturns) {
        if (app.restoredPath) {
            lines << QStringLiteral("✓ ") + app.name + QStringLiteral(" — restored to ") + *app.restoredPath;
            continue;
        }
        QString line = QStringLiteral("✗ ") + app.name + QStringLiteral(" — not restored: ") + app.problem;
        // The copy's location is added only when the restore step reported one.
        if (!app.vaultCopyPath.isEmpty())
            line += QStringLiteral(" Its copy is in the vault folder at ") + app.vaultCopyPath;
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

void DeletionChallengeController::requestCancel()
{
    // Refused while busy, which also covers the working stage.
    if (!canCancel() || m_isBusy)
        return;
    m_showCancelConfirmation = true;
    emit changed();
}

void DeletionChallengeController::keepVerifying()
{
    m_showCancelConfirmation = false;
    emit changed();
}

void DeletionChallengeController::confirmCancel()
{
    m_showCancelConfirmation = false;
    // Once deletion is running the confirmation is only dismissed and the deletion continues.
    if (m_stage == Stage::working) {
        emit changed();
        return;
    }
    m_session.handledExit = true;
    // Asks the protection to postpone the challenge by 60, the unit being minutes per the
    // service's parameter, before quitting.
    if (m_services.deferChallenge)
        m_services.deferChallenge(60);
    emit changed();
    if (m_services.quit)
        m_services.quit();
}

void DeletionChallengeController::done()
{
    // Does nothing before the deletion has finished.
    if (m_stage == Stage::finished && m_services.quit)
        m_services.quit();
}

void DeletionChallengeController::close()
{
    // Only the failed stage can be closed this way.
    if (m_stage != Stage::failed)
        return;
    m_session.handledExit = true;
    if (m_services.quit)
        m_services.quit();
}

void DeletionChallengeController::showBackup()
{
    // Needs both a backup folder from a finished backup step and a reveal service.
    if (m_backupFolder && m_services.revealInFileBrowser)
        m_services.revealInFileBrowser(*m_backupFolder);
}

} // namespace Quillbox
