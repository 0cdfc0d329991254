#pragma once

#include "GuardianConfig.h"

#include "Quillbox/Core/common/Clock.h"
#include "Quillbox/Core/common/Result.h"
#include "Quillbox/Core/common/SymmetricKey.h"
#include "Quillbox/Core/platform/Processes.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>

namespace Quillbox {

class ProcessControl;
class UserServiceManager;

// Where deletion protection keeps its files.
struct DeletionPaths {
    QString supportDirectory; // the vault folder
    QString configHome; // $XDG_CONFIG_HOME, else ~/.config

    static inline const QString unitName = QStringLiteral("com.quillbox.app.guardian.service");
    static inline const QString launchAgentLabel = QStringLiteral("com.quillbox.app.guardian");

    // The platform's data folder + "Quillbox", and the user's configuration folder.
    [[nodiscard]] static DeletionPaths standard();

    [[nodiscard]] QString guardianDirectory() const { return supportDirectory + QStringLiteral("/DeletionGuardian"); }
    [[nodiscard]] QString guardianAppURL() const { return guardianDirectory() + QStringLiteral("/QELT Vault.app"); }
    [[nodiscard]] QString guardianExecutableURL() const { return guardianAppURL() + QStringLiteral("/Contents/MacOS/Quillbox"); }
    [[nodiscard]] QString configURL() const { return supportDirectory + QStringLiteral("/deletion-guardian.json"); }
    [[nodiscard]] QString pendingChallengeURL() const { return supportDirectory + QStringLiteral("/.deletion-challenge.json"); }
    [[nodiscard]] QString unitURL() const { return configHome + QStringLiteral("/systemd/user/") + unitName; }
    [[nodiscard]] QString autostartURL() const
    {
        return configHome + QStringLiteral("/autostart/") + launchAgentLabel + QStringLiteral(".desktop");
    }
};

// Installs and removes the guardian: a copy of the running bundle in the vault folder,
// its configuration, and a systemd user unit that starts it at login — or, where no user
// service manager answers, an XDG autostart entry and a detached start.
class DeletionProtection final {
public:
    static constexpr int kDefaultDeferralMinutes = 60;
    // A postponement older than this is ignored, whatever the file says.
    static constexpr qint64 kLongestDeferralSeconds = 3600;
    static inline const QString guardianLockName = QStringLiteral("guardian");
    static inline const QString challengeLockName = QStringLiteral("challenge");

    struct Collaborators {
        DeletionPaths paths;
        UserServiceManager* services = nullptr;
        ProcessControl* processes = nullptr;
        std::shared_ptr<Clock> clock;
        // The running program's executable (its bundle is three levels up).
        std::function<QString()> runningExecutable;
        // Absent when the vault manager is not part of this process (the guardian).
        std::function<bool()> vaultExists;
        std::function<std::shared_ptr<const SymmetricKey>()> masterKey;
        std::function<Status(const SymmetricKey&)> saveBackupKey;
        std::function<Status()> removeBackupKey;
        // How long enable() and disable() wait for the guardian to take or drop its lock.
        std::chrono::milliseconds guardianDeadline = std::chrono::seconds(10);
    };

    enum class Mechanism { none, systemdUnit, autostart };

    // Wired to the platform, the vault manager and the backup key store.
    static DeletionProtection& shared();
    explicit DeletionProtection(Collaborators collaborators);
    DeletionProtection(const DeletionProtection&) = delete;
    DeletionProtection& operator=(const DeletionProtection&) = delete;

    [[nodiscard]] const DeletionPaths& paths() const { return m_c.paths; }
    // The running program's bundle, when it runs from one ("X.app/Contents/MacOS/…").
    [[nodiscard]] std::optional<QString> runningBundle() const;
    [[nodiscard]] bool isSupported() const;
    [[nodiscard]] bool isEnabled() const;
    [[nodiscard]] Mechanism mechanism() const;
    [[nodiscard]] std::optional<GuardianConfig> config() const;
    // The running guardian (the holder of the guardian lock), if any.
    [[nodiscard]] std::optional<pid_t> guardianProcess() const;

    [[nodiscard]] Status enable();
    void disable(bool removeBackupKey);
    void uninstallAfterDeletion() { disable(false); }

    void clearDeferral();
    void deferChallenge(int minutes = kDefaultDeferralMinutes);
    [[nodiscard]] bool challengeIsDeferred(const QDateTime& now) const;
    // Written by the guardian before each launch; no check of isEnabled.
    void writePendingChallenge(const QDateTime& startedAt, const QDateTime& dismissedUntil);

    [[nodiscard]] static std::optional<QString> detectProjectRoot(const QString& bundle);
    // The unit and autostart texts (exposed for checks with systemd-analyze).
    [[nodiscard]] Result<QByteArray> unitText(const QString& executable) const;
    [[nodiscard]] static Result<QByteArray> autostartText(const QString& executable);

private:
    [[nodiscard]] bool loadWithServiceManager();
    [[nodiscard]] bool loadWithAutostart();
    [[nodiscard]] bool waitForGuardian(bool running) const;
    // The process holding the guardian lock, when it is our guardian and has noted its pid.
    [[nodiscard]] std::optional<ProcessInfo> runningGuardian() const;
    void stopRecordedGuardian();

    Collaborators m_c;
};

} // namespace Quillbox
