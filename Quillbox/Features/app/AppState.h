#pragma once

#include "Quillbox/Core/common/Clock.h"
#include "Quillbox/Core/store/FileManagerService.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace Quillbox {

class Preferences;

// What the application state asks of the rest of the program. Each call is optional so
// features can plug in as they arrive; tests pass fakes.
struct AppStateCollaborators {
    std::function<bool()> vaultExists;
    std::function<bool()> isVaultUnlocked;
    std::function<void()> lockVault; // discard the master key
    std::function<void()> markAuthUnlocked;
    std::function<void()> lockAuth;
    std::function<void()> clearSensitiveCaches; // decrypted names, listings
    // Seals the changes made to opened copies into the vault; runs while the key is still
    // there, before anything erases the copies.
    std::function<void()> saveOpenedCopies;
    std::function<void()> cleanupTemporaryExports; // decrypted temporary copies
    std::function<void()> reloadHiddenApps;
    std::function<void()> clearHiddenApps;
    // Whether the loaded hidden-app list holds this id (false when hidden apps are absent).
    std::function<bool(const QUuid&)> isHiddenApp;
    std::function<void()> refreshFaceStatus;
    std::function<void()> activateApplication; // bring the window to the front
    // How long the whole desktop session has had no input, where the desktop tells.
    std::function<std::optional<qint64>()> sessionIdleMilliseconds;

    // The shared services of this program.
    static AppStateCollaborators fromSharedServices();
};

// The one observable application state: onboarding, locked/unlocked, hand-overs between
// screens, the inactivity auto-lock and the launch URL of hidden-app gates. Main thread.
class AppState final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppState)
    Q_PROPERTY(bool isOnboardingRequired READ isOnboardingRequired WRITE setIsOnboardingRequired NOTIFY isOnboardingRequiredChanged)
    Q_PROPERTY(bool isLocked READ isLocked WRITE setIsLocked NOTIFY isLockedChanged)
    Q_PROPERTY(bool backupOpened READ backupOpened NOTIFY backupOpenedChanged)
    Q_PROPERTY(bool pendingFaceSetup READ pendingFaceSetup WRITE setPendingFaceSetup NOTIFY pendingFaceSetupChanged)
    Q_PROPERTY(QUuid pendingHiddenAppLaunchID READ pendingHiddenAppLaunchIDOrNull NOTIFY pendingHiddenAppLaunchIDChanged)

public:
    static constexpr int kInactivityCheckSeconds = 15;
    static inline const QString launchScheme = QStringLiteral("qeltvault");

    AppState(AppStateCollaborators collaborators, Preferences& preferences, std::shared_ptr<Clock> clock = systemClock(),
             QObject* parent = nullptr);
    ~AppState() override;

    [[nodiscard]] bool isOnboardingRequired() const { return m_isOnboardingRequired; }
    [[nodiscard]] bool isLocked() const { return m_isLocked; }
    [[nodiscard]] bool backupOpened() const { return m_backupOpened; }
    [[nodiscard]] bool pendingFaceSetup() const { return m_pendingFaceSetup; }
    // The first of the launch requests waiting for an unlock.
    [[nodiscard]] std::optional<QUuid> pendingHiddenAppLaunchID() const;
    [[nodiscard]] QUuid pendingHiddenAppLaunchIDOrNull() const { return pendingHiddenAppLaunchID().value_or(QUuid()); }
    // Every launch request waiting for an unlock, oldest first, each app once.
    [[nodiscard]] const QList<QUuid>& pendingHiddenAppLaunches() const { return m_pendingHiddenAppLaunches; }
    [[nodiscard]] int autoLockMinutes() const;
    [[nodiscard]] QDateTime lastActivity() const { return m_lastActivity; }
    // The report of an import that ended while no unlocked window could show it (a lock
    // came during the batch); the next unlocked window shows it.
    [[nodiscard]] const std::optional<ImportReport>& pendingImportReport() const { return m_pendingImportReport; }
    // Present exactly while unlocked.
    [[nodiscard]] const QTimer* inactivityTimer() const { return m_inactivityTimer.get(); }

    // Observers are told on every assignment, also when the value does not change.
    void setIsOnboardingRequired(bool value);
    void setIsLocked(bool value);
    void setPendingFaceSetup(bool value);
    // Replaces the waiting requests by this one (none: forgets them all).
    void setPendingHiddenAppLaunchID(std::optional<QUuid> id);
    // Adds a request after those already waiting; an app already waiting keeps its place.
    void addPendingHiddenAppLaunch(const QUuid& id);
    // Hands over every waiting request, oldest first, and forgets them.
    [[nodiscard]] QList<QUuid> takePendingHiddenAppLaunches();
    // An import finished with something to tell: kept until an unlocked window takes it.
    // A second report that arrives before then is merged into the first.
    void deliverImportReport(const ImportReport& report);
    [[nodiscard]] std::optional<ImportReport> takePendingImportReport();

    void checkVaultState();
    void finishOnboarding();
    void unlock();
    void activateRestoredVault();
    void lock();
    // A gate's launch link. While locked it is remembered for after the unlock; while
    // unlocked only a link for an app of the loaded hidden-app list locks the vault (every
    // launch needs a fresh unlock), and any other is ignored: any program can open such a
    // link, and it must not be able to lock the vault and erase opened copies at will.
    void handleLaunchURL(const QUrl& url);
    // The auto-lock rule; the 15-second timer calls it.
    void evaluateAutoLock();
    // Counts as user input (the activity monitor calls it for the counted event kinds).
    void noteActivity();
    // The session's screen locked / the computer is about to sleep: locks the vault when
    // the user's preference says so.
    void sessionLocked();
    void aboutToSleep();

    // The hidden-app identifier a launch URL carries, if it is one of ours.
    [[nodiscard]] static std::optional<QUuid> parseLaunchURL(const QUrl& url);

signals:
    void isOnboardingRequiredChanged(bool value);
    void isLockedChanged(bool value);
    void backupOpenedChanged(bool value);
    void pendingFaceSetupChanged(bool value);
    void pendingHiddenAppLaunchIDChanged();
    // An import report waits to be shown.
    void importReportDelivered();
    // Any observable property was assigned (the root view re-routes on this).
    void stateChanged();

private:
    void startInactivityTimer();
    void stopInactivityTimer();
    void installActivityMonitor();
    static void call(const std::function<void()>& f)
    {
        if (f)
            f();
    }

    AppStateCollaborators m_collaborators;
    Preferences& m_preferences;
    std::shared_ptr<Clock> m_clock;

    bool m_isOnboardingRequired = true;
    bool m_isLocked = true;
    bool m_backupOpened = false;
    bool m_pendingFaceSetup = false;
    QList<QUuid> m_pendingHiddenAppLaunches;
    std::optional<ImportReport> m_pendingImportReport;

    std::unique_ptr<QTimer> m_inactivityTimer;
    QDateTime m_lastActivity;
    QPointer<QObject> m_activityMonitor;
};

// Counts user input delivered to this application: mouse button presses, mouse moves
// without a button held, key presses (modifier keys included) and scroll-wheel turns.
// Drags, releases and key releases do not count.
class ActivityMonitor final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ActivityMonitor)

public:
    explicit ActivityMonitor(AppState* state);
    [[nodiscard]] static bool countsAsActivity(const QEvent* event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<AppState> m_state;
};

} // namespace Quillbox
