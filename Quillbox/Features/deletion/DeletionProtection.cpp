#include "DeletionProtection.h"
#include "Quillbox/Core/common/PlatformWords.h"

#include "Quillbox/Core/common/FileUtil.h"
#include "Quillbox/Core/platform/Processes.h"
#include "Quillbox/Core/platform/RuntimeLock.h"
#include "Quillbox/Core/platform/ServiceManager.h"
#include "Quillbox/Core/vault/VaultManager.h"
#include "Quillbox/Features/backup/BackupFiles.h"
#include "Quillbox/Features/backup/BackupKeyStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <sys/stat.h>
#include <unistd.h>

namespace Quillbox {

namespace {

bool pathExists(const QString& path)
{
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

bool hasControlCharacters(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    return false;
}

// ExecStart='s program or one Environment= assignment, in systemd's double quotes:
// backslash and quote escaped, '%' doubled (specifiers). The program path is not subject
// to variable expansion, so '$' stays as it is (doubled, it would name another file).
QString systemdQuoted(const QString& text)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            out += QLatin1Char('\\');
        else if (c == QLatin1Char('%'))
            out += QLatin1Char('%');
        out += c;
    }
    return out + QLatin1Char('"');
}

// One argument of a desktop entry's Exec key: quoted, with '"', '`', '$' and '\'
// escaped; then the key file's own escaping doubles every backslash; '%' is a field code
// and written "%%".
QString desktopExecQuoted(const QString& text)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    QString out;
    for (const QChar c : quoted) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('%'))
            out += QStringLiteral("%%");
        else
            out += c;
    }
    return out;
}

// The folder variables the guardian needs to find the vault (and, where the session has no
// private runtime folder, the folder its lock falls back to) when the service manager
// starts it with an environment of its own.
const char* const kFolderVariables[] = { "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME" };

} // namespace

DeletionPaths DeletionPaths::standard()
{
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        data = QDir::home().filePath(QStringLiteral(".local/share"));
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::home().filePath(QStringLiteral(".config"));
    return DeletionPaths { QDir(data).filePath(QStringLiteral("Quillbox")), config };
}

DeletionProtection& DeletionProtection::shared()
{
    static SystemctlUserServiceManager services;
    static LinuxProcessControl processes;
    static DeletionProtection protection([] {
        Collaborators c;
        c.paths = DeletionPaths::standard();
        if (const auto directory = VaultManager::shared().getVaultDirectory())
            c.paths.supportDirectory = *directory;
        c.services = &services;
        c.processes = &processes;
        c.vaultExists = [] { return VaultManager::shared().vaultExists(); };
        c.masterKey = [] { return VaultManager::shared().getMasterKey(); };
        c.saveBackupKey = [](const SymmetricKey& key) { return BackupKeyStore::shared().save(key); };
        c.removeBackupKey = [] { return BackupKeyStore::shared().remove(); };
        return c;
    }());
    return protection;
}

DeletionProtection::DeletionProtection(Collaborators collaborators)
    : m_c(std::move(collaborators))
{
    if (!m_c.clock)
        m_c.clock = systemClock();
    if (!m_c.runningExecutable)
        m_c.runningExecutable = [] { return QCoreApplication::applicationFilePath(); };
}

std::optional<QString> DeletionProtection::runningBundle() const
{
    QDir folder = QFileInfo(m_c.runningExecutable()).absoluteDir();
    if (folder.dirName() != QLatin1String("MacOS") || !folder.cdUp() || folder.dirName() != QLatin1String("Contents")
        || !folder.cdUp())
        return std::nullopt;
    return folder.absolutePath();
}

bool DeletionProtection::isSupported() const
{
    const auto bundle = runningBundle();
    return bundle && QFileInfo(*bundle).suffix() == QLatin1String("app");
}

DeletionProtection::Mechanism DeletionProtection::mechanism() const
{
    if (pathExists(m_c.paths.unitURL()))
        return Mechanism::systemdUnit;
    if (pathExists(m_c.paths.autostartURL()))
        return Mechanism::autostart;
    return Mechanism::none;
}

bool DeletionProtection::isEnabled() const
{
    return mechanism() != Mechanism::none && pathExists(m_c.paths.guardianAppURL()) && pathExists(m_c.paths.configURL());
}

std::optional<GuardianConfig> DeletionProtection::config() const
{
    auto data = FileUtil::readAll(m_c.paths.configURL(), GuardianConfig::kSizeLimit);
    if (!data)
        return std::nullopt;
    return GuardianConfig::fromJson(*data);
}

std::optional<pid_t> DeletionProtection::guardianProcess() const
{
    return RuntimeLock::holder(guardianLockName);
}

std::optional<QString> DeletionProtection::detectProjectRoot(const QString& bundle)
{
    const QString container = QFileInfo(bundle).absolutePath();
    const QDir tree(QDir(container).filePath(QStringLiteral("Quillbox")));
    if (QFileInfo(tree.filePath(QStringLiteral("Core"))).isDir() && QFileInfo(tree.filePath(QStringLiteral("Features"))).isDir())
        return container;
    return std::nullopt;
}

Result<QByteArray> DeletionProtection::unitText(const QString& executable) const
{
    // systemd refuses a program path with quotes or backslashes ("special characters").
    if (hasControlCharacters(executable) || executable.contains(QLatin1Char('"')) || executable.contains(QLatin1Char('\\')))
        return Error::platform(QStringLiteral("The guardian's path cannot be written into a service definition."));
    QString text = QStringLiteral("[Unit]\nDescription=QELT Vault deletion guardian\n\n[Service]\nType=simple\nExecStart=")
        + systemdQuoted(executable) + QStringLiteral(" --deletion-guardian\nRestart=no\nKillMode=process\n");
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : kFolderVariables) {
        const QString value = environment.value(QLatin1String(name));
        if (value.isEmpty() || hasControlCharacters(value))
            continue;
        text += QStringLiteral("Environment=") + systemdQuoted(QLatin1String(name) + QLatin1Char('=') + value)
            + QLatin1Char('\n');
    }
    text += QStringLiteral("\n[Install]\nWantedBy=default.target\n");
    return text.toUtf8();
}

Result<QByteArray> DeletionProtection::autostartText(const QString& executable)
{
    if (hasControlCharacters(executable))
        return Error::platform(QStringLiteral("The guardian's path cannot be written into an autostart entry."));
    const QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=QELT Vault deletion guardian\nExec=")
        + desktopExecQuoted(executable)
        + QStringLiteral(" --deletion-guardian\nNoDisplay=true\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    return text.toUtf8();
}

Status DeletionProtection::enable()
{
    const auto bundle = runningBundle();
    if (!bundle || QFileInfo(*bundle).suffix() != QLatin1String("app"))
        return DeletionProtectionError::unsupported;
    // Installing removes the guardian copy before copying the running bundle: from inside
    // that copy, it would delete itself.
    const QString guardianDirectory = QFileInfo(m_c.paths.guardianDirectory()).canonicalFilePath();
    const QString canonicalBundle = QFileInfo(*bundle).canonicalFilePath();
    if (!guardianDirectory.isEmpty() && (canonicalBundle + QLatin1Char('/')).startsWith(guardianDirectory + QLatin1Char('/')))
        return DeletionProtectionError::runningFromGuardian;
    if (!m_c.vaultExists || !m_c.vaultExists())
        return DeletionProtectionError::vaultMissing;
    const auto key = m_c.masterKey ? m_c.masterKey() : nullptr;
    if (!key)
        return DeletionProtectionError::vaultLocked;
    if (m_c.saveBackupKey)
        if (auto saved = m_c.saveBackupKey(*key); !saved)
            return saved.error();

    const QString protectedApp = QFileInfo(*bundle).absoluteFilePath();
    const auto projectRoot = detectProjectRoot(protectedApp);
    disable(false);

    auto undo = [this](DeletionProtectionError kind, const QString& detail) -> Status {
        disable(false);
        return deletionProtectionError(kind, detail);
    };
    if (auto made = FileUtil::makePrivatePath(m_c.paths.guardianDirectory()); !made)
        return undo(DeletionProtectionError::copyFailed, made.error().message());
    if (auto copied = BackupFiles::copyWithTool(protectedApp, m_c.paths.guardianAppURL()); !copied)
        return undo(DeletionProtectionError::copyFailed, copied.error().message());

    const GuardianConfig config { protectedApp, projectRoot, m_c.paths.guardianAppURL(), m_c.clock->now() };
    if (auto written = FileUtil::writeAtomically(m_c.paths.configURL(), config.toJson(), 0600); !written)
        return undo(DeletionProtectionError::installFailed, written.error().message());
    auto unit = unitText(m_c.paths.guardianExecutableURL());
    if (!unit)
        return undo(DeletionProtectionError::installFailed, unit.error().message());
    if (auto made = FileUtil::makeRemovablePath(QFileInfo(m_c.paths.unitURL()).absolutePath()); !made)
        return undo(DeletionProtectionError::installFailed, made.error().message());
    if (auto written = FileUtil::writeAtomically(m_c.paths.unitURL(), *unit, 0644); !written)
        return undo(DeletionProtectionError::installFailed, written.error().message());
    clearDeferral();

    if (!loadWithServiceManager() && !loadWithAutostart())
        return undo(DeletionProtectionError::installFailed, platformText(QStringLiteral("The background LaunchAgent could not be loaded.")));
    // Only a guardian that runs (and holds its lock) protects anything.
    if (!waitForGuardian(true))
        return undo(DeletionProtectionError::installFailed, QStringLiteral("The deletion guardian did not start."));
    if (!isEnabled())
        return undo(DeletionProtectionError::installFailed, QStringLiteral("The guardian files could not be verified."));
    return {};
}

bool DeletionProtection::loadWithServiceManager()
{
    if (m_c.services && m_c.services->run({ QStringLiteral("daemon-reload") }) == 0
        && m_c.services->run({ QStringLiteral("enable"), QStringLiteral("--now"), DeletionPaths::unitName }) == 0)
        return true;
    // No user service manager here: the unit would never run, so it must not count.
    QFile::remove(m_c.paths.unitURL());
    FileUtil::removeMadeFolders(QFileInfo(m_c.paths.unitURL()).absolutePath(), m_c.paths.configHome);
    return false;
}

bool DeletionProtection::loadWithAutostart()
{
    auto entry = autostartText(m_c.paths.guardianExecutableURL());
    if (!entry || !FileUtil::makeRemovablePath(QFileInfo(m_c.paths.autostartURL()).absolutePath())
        || !FileUtil::writeAtomically(m_c.paths.autostartURL(), *entry, 0644))
        return false;
    if (!m_c.processes)
        return false;
    return m_c.processes
        ->startDetached(m_c.paths.guardianExecutableURL(), { QStringLiteral("--deletion-guardian") },
                        QProcessEnvironment::systemEnvironment())
        .has_value();
}

bool DeletionProtection::waitForGuardian(bool running) const
{
    const auto deadline = std::chrono::steady_clock::now() + m_c.guardianDeadline;
    for (;;) {
        // Running means a guardian of ours holds the lock and has noted its pid there (it
        // takes the lock a moment before writing the pid): only then can disable() find
        // and stop it.
        if (running ? runningGuardian().has_value() : !RuntimeLock::isHeld(guardianLockName))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QThread::msleep(20);
    }
}

std::optional<ProcessInfo> DeletionProtection::runningGuardian() const
{
    const auto pid = RuntimeLock::holder(guardianLockName);
    if (!pid)
        return std::nullopt;
    auto process = LinuxProcessControl::find(*pid);
    // Only our guardian: its program lies in the guardian copy and it runs in guardian mode.
    const QString prefix = m_c.paths.guardianDirectory() + QLatin1Char('/');
    if (!process || process->arguments.isEmpty() || !process->arguments.first().startsWith(prefix)
        || !process->arguments.contains(QStringLiteral("--deletion-guardian")))
        return std::nullopt;
    return process;
}

void DeletionProtection::stopRecordedGuardian()
{
    if (!m_c.processes)
        return;
    // A guardian that has just taken the lock may not have noted its pid yet: look again
    // for a moment rather than leave it running.
    const auto deadline = std::chrono::steady_clock::now() + std::min<std::chrono::milliseconds>(m_c.guardianDeadline, std::chrono::seconds(2));
    while (RuntimeLock::isHeld(guardianLockName)) {
        if (const auto guardian = runningGuardian()) {
            if (m_c.processes->terminate(*guardian))
                (void)waitForGuardian(false);
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return;
        QThread::msleep(20);
    }
}

void DeletionProtection::disable(bool removeBackupKey)
{
    const bool hadUnit = pathExists(m_c.paths.unitURL());
    if (m_c.services && hadUnit)
        (void)m_c.services->run({ QStringLiteral("disable"), QStringLiteral("--now"), DeletionPaths::unitName });
    // Started from the autostart entry (or by a manager that ignored the stop).
    stopRecordedGuardian();
    QFile::remove(m_c.paths.unitURL());
    QFile::remove(m_c.paths.autostartURL());
    // The folders enable() had to create for them go too, once nothing else is in them.
    FileUtil::removeMadeFolders(QFileInfo(m_c.paths.unitURL()).absolutePath(), m_c.paths.configHome);
    FileUtil::removeMadeFolders(QFileInfo(m_c.paths.autostartURL()).absolutePath(), m_c.paths.configHome);
    QDir(m_c.paths.guardianDirectory()).removeRecursively();
    QFile::remove(m_c.paths.configURL());
    QFile::remove(m_c.paths.pendingChallengeURL());
    if (m_c.services && hadUnit)
        (void)m_c.services->run({ QStringLiteral("daemon-reload") });
    if (removeBackupKey && m_c.removeBackupKey)
        (void)m_c.removeBackupKey();
}

void DeletionProtection::clearDeferral()
{
    // Asked at every poll of the guardian: looked at first, removed only when there.
    const QByteArray record = QFile::encodeName(m_c.paths.pendingChallengeURL());
    struct stat info {};
    if (::lstat(record.constData(), &info) == 0)
        (void)::unlink(record.constData());
}

void DeletionProtection::writePendingChallenge(const QDateTime& startedAt, const QDateTime& dismissedUntil)
{
    (void)FileUtil::makePath(m_c.paths.supportDirectory);
    (void)FileUtil::writeAtomically(m_c.paths.pendingChallengeURL(), PendingDeletionChallenge { startedAt, dismissedUntil }.toJson(),
                                    0600);
}

void DeletionProtection::deferChallenge(int minutes)
{
    if (!isEnabled())
        return;
    const QDateTime now = m_c.clock->now();
    writePendingChallenge(now, now.addSecs(static_cast<qint64>(minutes) * 60));
}

bool DeletionProtection::challengeIsDeferred(const QDateTime& now) const
{
    auto data = FileUtil::readAll(m_c.paths.pendingChallengeURL(), PendingDeletionChallenge::kSizeLimit);
    if (!data)
        return false;
    const auto pending = PendingDeletionChallenge::fromJson(*data);
    if (!pending)
        return false;
    // Honoured for an hour at most from when it was written, and never from a start in
    // the future: an edited file cannot silence the guardian for good.
    return pending->startedAt <= now && now < pending->dismissedUntil
        && now < pending->startedAt.addSecs(kLongestDeferralSeconds);
}

} // namespace Quillbox
