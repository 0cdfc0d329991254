/*
 * Runs the background guardian and supplies the challenge process's lifetime rules.
 * runGuardianMode may first exec the lean guardian binary. It then takes the per-user guardian
 * lock, reads the configuration and runs a GuardianMonitor. The monitor's launch hook starts the
 * guardian copy with --deletion-challenge, using an environment patched with the session's display
 * variables. TerminationSignals turns signals into a Qt signal through a socket pair: the handler
 * writes a byte and a QSocketNotifier reads it. ChallengeLifetime holds the challenge lock,
 * ignores termination while the deletion runs, and postpones the challenge after an exit that was
 * not handled.
 */
#include "GuardianService.h"

#include "DeletionChallengeSession.h"
#include "DeletionProtection.h"
#include "GuardianMonitor.h"

#include "Quillbox/Core/platform/Processes.h"
#include "Quillbox/Core/platform/RuntimeLock.h"
#include "Quillbox/Core/platform/ServiceManager.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>

#include <csignal>
#include <climits>
#include <sys/socket.h>
#include <unistd.h>

namespace Quillbox {

namespace {

// Element 0 is written from the signal handler and element 1 is read on the main thread. Both are
// -1 until the first TerminationSignals creates the pair, and every later instance shares them.
int g_signalSockets[2] = { -1, -1 };

// Does nothing but one write() call, which is async-signal-safe; the byte's value carries no
// meaning.
void onSignal(int)
{
    const char byte = 1;
    if (::write(g_signalSockets[0], &byte, 1) < 0) {
        // Nothing to do inside a signal handler.
    }
}

QString ownExecutable()
{
    // readlink does not add a terminator, so the length n is used instead. The extra, zeroed byte
    // keeps the buffer terminated anyway.
    char buffer[PATH_MAX + 1] = {};
    const ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    // On failure no hand-over happens, and this process watches by itself.
    if (n <= 0)
        return {};
    return QString::fromLocal8Bit(buffer, static_cast<qsizetype>(n));
}

// Replaces this process by the lean guardian beside our executable, when there is one.
void handOverToLeanGuardian(int argc, char* argv[])
{
    const QString self = ownExecutable();
    if (self.isEmpty())
        return;
    const QFileInfo lean(QFileInfo(self).absolutePath() + QStringLiteral("/quillbox-guardian"));
    // The identity check keeps the lean guardian, when it runs this same code, from exec'ing
    // itself in a loop.
    if (!lean.isFile() || !lean.isExecutable() || lean.absoluteFilePath() == self)
        return;
    const QByteArray program = QFile::encodeName(lean.absoluteFilePath());
    // argv[0] becomes the lean binary's path and the other arguments pass through unchanged. execv
    // needs the closing nullptr.
    std::vector<char*> arguments;
    arguments.push_back(const_cast<char*>(program.constData()));
    for (int i = 1; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    ::execv(program.constData(), arguments.data());
    // Not replaced: watch from this process instead.
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
    // The pair is created only once. If creation fails, no handlers are installed and the signals
    // keep their default actions. SOCK_CLOEXEC keeps the sockets out of detached children.
    if (g_signalSockets[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalSockets) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalSockets[1], QSocketNotifier::Read, this);
    // One byte is consumed per activation, and a failed read still emits requested.
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        if (::read(g_signalSockets[1], &byte, 1) < 0)
            byte = 0;
        emit requested();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by the signal resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int signal : { SIGTERM, SIGINT, SIGHUP })
        ::sigaction(signal, &action, nullptr);
}

// Restores the default actions; the socket pair stays open for any later instance.
TerminationSignals::~TerminationSignals()
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (int signal : { SIGTERM, SIGINT, SIGHUP })
        ::sigaction(signal, &action, nullptr);
}

// Example: started with XDG_RUNTIME_DIR but no DISPLAY, DISPLAY is taken from the user manager,
// while XDG_RUNTIME_DIR keeps its own value, because existing keys are never overwritten.
QProcessEnvironment challengeEnvironment(UserServiceManager& services)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (environment.contains(QStringLiteral("DISPLAY")) || environment.contains(QStringLiteral("WAYLAND_DISPLAY")))
        return environment;
    const auto session = services.environment();
    for (const char* name : { "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP",
                              "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR" }) {
        const QString key = QLatin1String(name);
        if (const auto found = session.find(key); found != session.end() && !environment.contains(key))
            environment.insert(key, found->second);
    }
    return environment;
}

int runGuardianMode(int argc, char* argv[], GuardianOptions options)
{
    // This runs before QCoreApplication exists. A successful exec never returns here.
    if (options.handOverToLeanGuardian)
        handOverToLeanGuardian(argc, argv);

    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quillbox"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillbox"));

    // One guardian per user; a second start (a login while one runs) just ends.
    RuntimeLock lock(DeletionProtection::guardianLockName);
    // The lock is taken before the configuration is read, so a second guardian ends even when the
    // configuration is valid.
    if (!lock.tryAcquire())
        return 0;

    SystemctlUserServiceManager services;
    LinuxProcessControl processes;
    // Only paths is set; the other collaborators keep their defaults.
    DeletionProtection::Collaborators collaborators;
    collaborators.paths = DeletionPaths::standard();
    DeletionProtection protection(std::move(collaborators));
    const auto config = protection.config();
    // With no configuration or no guardian copy, the process ends without watching.
    if (!config || !QFileInfo::exists(config->guardianAppPath))
        return 0;

    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::requested, &app, &QCoreApplication::quit);

    GuardianMonitor::Hooks hooks;
    // The captured locals outlive the monitor, which is declared later and destroyed first.
    hooks.launchDirectly = [&protection, &services, &processes] {
        const QString executable = protection.paths().guardianExecutableURL();
        if (!QFileInfo::exists(executable))
            return;
        (void)processes.startDetached(executable, { QStringLiteral("--deletion-challenge") }, challengeEnvironment(services));
    };
    GuardianMonitor monitor(*config, protection, systemClock(), std::move(hooks), options.pollInterval);
    monitor.start();
    app.exec();
    return 0;
}

struct ChallengeLifetime::Lock {
    RuntimeLock lock { DeletionProtection::challengeLockName };
};

ChallengeLifetime::ChallengeLifetime(QObject* parent)
    : QObject(parent)
    , m_lock(std::make_unique<Lock>())
{
    // A termination request quits like the window closing, except while the deletion
    // runs: then nothing may stop it half-way.
    connect(&m_signals, &TerminationSignals::requested, this, [] {
        if (!DeletionChallengeSession::shared().isDeleting)
            QCoreApplication::quit();
    });
    // Without an application object finish() is not connected, so the owner must call it.
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &ChallengeLifetime::finish);
}

ChallengeLifetime::~ChallengeLifetime() = default;

bool ChallengeLifetime::acquire()
{
    return m_lock->lock.tryAcquire();
}

void ChallengeLifetime::finish()
{
    // finish() can be reached both from aboutToQuit and from a direct call; the flag makes the
    // postponement happen once.
    if (m_finished)
        return;
    m_finished = true;
    if (!DeletionChallengeSession::shared().handledExit)
        DeletionProtection::shared().deferChallenge(DeletionProtection::kDefaultDeferralMinutes);
}

} // namespace Quillbox
