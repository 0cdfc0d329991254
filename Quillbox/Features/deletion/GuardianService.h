#pragma once

#include <QObject>
#include <QProcessEnvironment>

#include <chrono>
#include <memory>

namespace Quillbox {

class UserServiceManager;

struct GuardianOptions {
    std::chrono::milliseconds pollInterval = std::chrono::seconds(1);
    // The main program hands the guardian over to the lean "quillbox-guardian" beside it,
    // so the background process carries no widget, camera or face libraries.
    bool handOverToLeanGuardian = true;
};

// The guardian mode: a windowless QCoreApplication that watches the protected bundle.
// Always ends with status 0, whether or not it could watch anything.
int runGuardianMode(int argc, char* argv[], GuardianOptions options = {});

// The challenge's environment: ours, with the session's display variables filled in from
// the user manager when a service manager started us without them.
[[nodiscard]] QProcessEnvironment challengeEnvironment(UserServiceManager& services);

// SIGTERM, SIGINT and SIGHUP turn into `requested` on the main thread.
class TerminationSignals final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TerminationSignals)

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    void requested();
};

// The challenge process's own rules, whatever shows the challenge: one challenge per
// user, termination requests refused while the deletion runs, and an unhandled exit
// postpones the challenge by 60 minutes.
class ChallengeLifetime final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChallengeLifetime)

public:
    explicit ChallengeLifetime(QObject* parent = nullptr);
    ~ChallengeLifetime() override;
    // False when another challenge of this user runs already.
    [[nodiscard]] bool acquire();
    // Called when the process is about to end: postpones an unhandled challenge.
    void finish();

private:
    struct Lock;
    std::unique_ptr<Lock> m_lock;
    TerminationSignals m_signals;
    bool m_finished = false;
};

} // namespace Quillbox
