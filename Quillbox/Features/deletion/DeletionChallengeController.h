#pragma once

#include "DeletionChallengeSession.h"
#include "DeletionFaceStage.h"

#include "Quillbox/Core/common/Result.h"

#include <QObject>
#include <QString>

#include <array>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Quillbox {

// The deletion challenge as a state machine: vault password, face, Touch ID, with the
// recovery phrase as the way out, then the deletion work. The screen renders it and
// forwards clicks; tests drive it directly. Main thread.
class DeletionChallengeController final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DeletionChallengeController)

public:
    enum class Stage { password, face, touchID, phrase, ready, working, finished, failed };
    Q_ENUM(Stage)

    static constexpr int kAttemptLimit = 3;
    // How a step of the progress row ended, or that it is still ahead or under way.
    enum class StepResult { pending, current, passed, failed, skipped };

    // What became of one hidden app when the deletion put the hidden apps back.
    struct HiddenAppReturn {
        QString name;
        std::optional<QString> restoredPath; // where the app is now, when it is back
        QString problem; // why it is not back
        QString vaultCopyPath; // where its copy stays in the vault folder; empty when there is none
    };

    struct Services {
        // Slow (key derivation): called through runInBackground. An error counts as wrong.
        std::function<Result<bool>(const QString&)> verifyPassword;
        std::function<bool()> isTouchIDAvailable;
        std::function<void(const QString& reason, std::function<void(Result<bool>)> done)> authenticateWithTouchID;
        std::function<bool(const QString&)> verifyPhrase;
        std::function<bool()> hasBackupKey;
        // A fresh face stage per attempt; absent: face verification is unavailable here.
        DeletionFaceStageFactory makeFaceStage;
        // The deletion work. The first two run through runInBackground.
        std::function<void()> closeOtherInstances;
        std::function<Result<QString>()> createBackup; // the backup folder
        // Puts every hidden app back where it was hidden from, before the program goes: its
        // launch gates would lead nowhere afterwards. Through runInBackground. Absent: built
        // without hidden apps.
        std::function<std::vector<HiddenAppReturn>()> restoreHiddenApps;
        std::function<Status()> trashOriginalApp;
        std::function<void()> uninstallAfterDeletion;
        std::function<void(int minutes)> deferChallenge;
        std::function<void()> quit;
        std::function<void(const QString& folder)> revealInFileBrowser;
        // Runs `work` away from the main thread, then `then` back on it. Default: the
        // global thread pool.
        std::function<void(std::function<void()> work, std::function<void()> then)> runInBackground;
    };

    DeletionChallengeController(Services services, DeletionChallengeSession& session, QObject* parent = nullptr);
    ~DeletionChallengeController() override;

    // ---- State
    [[nodiscard]] Stage stage() const { return m_stage; }
    [[nodiscard]] const QString& password() const { return m_password; }
    [[nodiscard]] const QString& phrase() const { return m_phrase; }
    [[nodiscard]] int passwordAttempts() const { return m_passwordAttempts; }
    [[nodiscard]] int faceAttempts() const { return m_faceAttempts; }
    [[nodiscard]] int touchAttempts() const { return m_touchAttempts; }
    [[nodiscard]] int phraseAttempts() const { return m_phraseAttempts; }
    [[nodiscard]] bool authorizedByPhrase() const { return m_authorizedByPhrase; }
    [[nodiscard]] bool isBusy() const { return m_isBusy; }
    [[nodiscard]] const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    [[nodiscard]] const QString& statusMessage() const { return m_statusMessage; }
    [[nodiscard]] const std::optional<QString>& backupFolder() const { return m_backupFolder; }
    [[nodiscard]] const std::vector<HiddenAppReturn>& hiddenAppReturns() const { return m_hiddenAppReturns; }
    [[nodiscard]] bool showCancelConfirmation() const { return m_showCancelConfirmation; }
    [[nodiscard]] bool hasBackupKey() const { return m_hasBackupKey; }
    [[nodiscard]] bool touchIDAvailable() const;
    // The face stage of the current attempt while the stage is `face`.
    [[nodiscard]] DeletionFaceStage* faceStage() const { return m_faceStage.get(); }
    [[nodiscard]] int faceAttemptNumber() const { return std::min(m_faceAttempts + 1, kAttemptLimit); }

    // ---- What the screen shows
    // 0 password, 1 face, 2 Touch ID, 3 phrase and failed, 4 ready, working, finished.
    [[nodiscard]] int currentStepIndex() const;
    // What the step at `index` (as currentStepIndex counts) came to: a step only counts as
    // passed when its check succeeded; one the flow went around is skipped.
    [[nodiscard]] StepResult stepResult(int index) const;
    [[nodiscard]] bool showsRecoveryStep() const { return m_stage == Stage::phrase || m_stage == Stage::failed; }
    [[nodiscard]] QString attemptText() const; // "Attempt N of 3" of the current stage
    [[nodiscard]] QString readyTitle() const;
    [[nodiscard]] bool canCancel() const { return m_stage != Stage::working && m_stage != Stage::finished; }
    [[nodiscard]] bool restoresHiddenApps() const { return static_cast<bool>(m_services.restoreHiddenApps); }
    // The ready stage's row about hidden apps (only when they are restored).
    static inline const QString hiddenAppsReadyText =
        QStringLiteral("Hidden apps go back to their original places first; any that are running are asked to quit.");
    static inline const QString restoringHiddenAppsStatus = QStringLiteral("Restoring hidden apps to their original places…");
    // After the hidden apps were put back: one sentence, then a line per app marked ✓ (back
    // in place) or ✗ (with where its copy stays). Empty when there were none.
    [[nodiscard]] QString hiddenAppsReport() const;
    // ---- Actions
    void appear();
    void setPassword(const QString& password);
    void setPhrase(const QString& phrase);
    void submitPassword();
    void authenticateTouchID();
    void touchIDFailed(const QString& text);
    void usePhraseFromTouchID();
    void submitPhrase();
    void beginDeletion();
    void requestCancel();
    void keepVerifying();
    void confirmCancel();
    void done(); // "Done" in finished
    void close(); // "Close" in failed
    void showBackup();

signals:
    void changed();

private:
    void setStage(Stage stage);
    void recordStep(int index, StepResult result);
    void startFaceAttempt();
    void retireFaceStage();
    void fail(const QString& message);
    void restoreHiddenAppsThenTrash();
    void trashAndFinish();
    void runInBackground(std::function<void()> work, std::function<void()> then);

    Services m_services;
    DeletionChallengeSession& m_session;
    Stage m_stage = Stage::password;
    QString m_password;
    QString m_phrase;
    int m_passwordAttempts = 0;
    int m_faceAttempts = 0;
    int m_touchAttempts = 0;
    int m_phraseAttempts = 0;
    bool m_authorizedByPhrase = false;
    bool m_isBusy = false;
    std::optional<QString> m_errorMessage;
    QString m_statusMessage = QStringLiteral("Preparing…");
    std::optional<QString> m_backupFolder;
    std::vector<HiddenAppReturn> m_hiddenAppReturns;
    bool m_showCancelConfirmation = false;
    // Outcomes of password, face, fingerprint and phrase, as they happened.
    std::array<std::optional<StepResult>, 4> m_stepResults;
    bool m_hasBackupKey = false;
    std::unique_ptr<DeletionFaceStage> m_faceStage;
    // Stages that reported their outcome; dropped once their callback has returned.
    std::vector<std::unique_ptr<DeletionFaceStage>> m_retiredStages;
    quint64 m_faceGeneration = 0;
};

} // namespace Quillbox
