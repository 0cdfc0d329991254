// Deletion protection figures, printed one per line. Run inside scripts/test-env:
//   deletion_bench idle [SECONDS] [BUNDLE]  the guardian's resident memory and CPU while it
//                                           watches (60 s by default)
//   deletion_bench detect [RUNS] [BUNDLE]   bundle deleted -> challenge process up and holding
//                                           its lock (3 runs by default)
//   deletion_bench backup [MIB] [FOLDER]    a deletion backup of a vault holding MIB (1024 by
//                                           default) against cp -a + sync of the same folder
//                                           plus reading both copies once
// BUNDLE is the built "QELT Vault.app" (its Quillbox and quillbox-guardian are copied into
// the guardian folder, as enabling protection does); FOLDER holds the scratch files.
#include "TempVault.h"
#include "bench/VaultFill.h"

#include "Quillbox/Core/common/FileUtil.h"
#include "Quillbox/Core/platform/Processes.h"
#include "Quillbox/Core/platform/RuntimeLock.h"
#include "Quillbox/Core/store/FileManagerService.h"
#include "Quillbox/Features/backup/BackupFiles.h"
#include "Quillbox/Features/backup/DeletionBackupManager.h"
#include "Quillbox/Features/deletion/DeletionProtection.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <numeric>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Quillbox;
using namespace Quillbox::Testing;

namespace {

// Converts the timer's nanoseconds to seconds as a double, so 1,500,000,000 ns prints as 1.50.
double seconds(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

// Polls the condition every step (2 ms unless given) until it holds. It is checked before any
// sleep, so a condition already true returns at once. False comes only once the limit has passed
// and the last check still failed.
template <typename F>
bool waitFor(F condition, std::chrono::milliseconds limit, std::chrono::milliseconds step = std::chrono::milliseconds(2))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QThread::msleep(static_cast<unsigned long>(step.count()));
    }
    return true;
}

// ---- The guardian, installed by hand into scratch folders ----

// XDG folders of its own, a protected bundle, the guardian copy (the built program and the
// lean guardian beside it) and its configuration.
struct GuardianWorld {
    // The XDG variables are set before DeletionPaths::standard() so that every derived path,
    // including the guardian copy and its configuration, lands under the temporary root. ok turns
    // false on the first failed copy or write, and the short-circuit skips the steps after it.
    explicit GuardianWorld(const QString& builtBundle)
    {
        // The runtime folder is made owner-only (0700), as the XDG base directory specification
        // requires of XDG_RUNTIME_DIR.
        QDir().mkpath(root.filePath(QStringLiteral("run")));
        ::chmod(QFile::encodeName(root.filePath(QStringLiteral("run"))).constData(), 0700);
        qputenv("XDG_DATA_HOME", QFile::encodeName(root.filePath(QStringLiteral("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.filePath(QStringLiteral("config"))));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root.filePath(QStringLiteral("run"))));
        paths = DeletionPaths::standard();
        // Only the path is chosen here; makeApp builds the bundle itself.
        app = root.filePath(QStringLiteral("Apps/QELT Vault.app"));
        const QString macos = paths.guardianAppURL() + QStringLiteral("/Contents/MacOS/");
        QDir().mkpath(macos);
        for (const char* name : { "Quillbox", "quillbox-guardian" })
            ok = ok && QFile::copy(builtBundle + QStringLiteral("/Contents/MacOS/") + QLatin1String(name), macos + QLatin1String(name));
        // The configuration names the scratch bundle as the one to watch and the copied guardian
        // folder as its location, stamped with the current UTC time.
        const GuardianConfig config { app, std::nullopt, paths.guardianAppURL(), QDateTime::currentDateTimeUtc() };
        ok = ok && FileUtil::writeAtomically(paths.configURL(), config.toJson(), 0600).ok();
    }

    // Rebuilds a minimal bundle (folder plus a stub Info.plist). detect deletes the bundle every
    // run, so this runs before each guardian start; the write's result is discarded.
    void makeApp() const
    {
        QDir().mkpath(app + QStringLiteral("/Contents/MacOS"));
        (void)FileUtil::writeAtomically(app + QStringLiteral("/Contents/Info.plist"), "<plist/>");
    }

    // Started the way the unit starts it: the bundle's program, which hands over to the
    // lean guardian in the same process.
    std::optional<pid_t> startGuardian()
    {
        // Drops any pending-challenge file so that each start begins without one left from an
        // earlier run.
        QFile::remove(paths.pendingChallengeURL());
        // The launched process inherits the current environment, which carries the XDG variables
        // set in the constructor.
        const auto pid = processes.startDetached(paths.guardianExecutableURL(), { QStringLiteral("--deletion-guardian") },
                                                 QProcessEnvironment::systemEnvironment());
        // A pid alone is not success; the guardian must also hold its lock within 10 s.
        if (!pid || !waitFor([] { return RuntimeLock::isHeld(DeletionProtection::guardianLockName); }, std::chrono::seconds(10)))
            return std::nullopt;
        return pid;
    }

    // Terminates each of the user's processes whose program path lies under the scratch root,
    // which covers the guardian and any challenge started from the copy. It then waits up to 10 s
    // for both locks to be released, and ignores a timeout.
    void stopAll()
    {
        for (const ProcessInfo& p : processes.processesOfCurrentUser())
            if (!p.arguments.isEmpty() && p.arguments.first().startsWith(root.path()))
                processes.terminate(p);
        waitFor([] { return !RuntimeLock::isHeld(DeletionProtection::guardianLockName)
                         && !RuntimeLock::isHeld(DeletionProtection::challengeLockName); },
                std::chrono::seconds(10));
        QFile::remove(paths.pendingChallengeURL());
    }

    QTemporaryDir root;
    DeletionPaths paths;
    QString app;
    LinuxProcessControl processes;
    // False once any guardian file copy or the configuration write has failed.
    bool ok = true;
};

// cpuSeconds is user plus system time. rssKiB is the current resident size and peakKiB its
// high-water mark, both in KiB as /proc reports them.
struct ProcessSample {
    double cpuSeconds = 0;
    qint64 rssKiB = 0;
    qint64 peakKiB = 0;
};

// Returns nullopt when the process is gone (its /proc files don't open) or its stat line is too
// short.
std::optional<ProcessSample> sample(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!stat.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // The split starts at the state field (field 3), so utime (field 14) is index 11 and stime
    // (field 15) is index 12; at least 13 entries are needed.
    if (fields.size() < 13)
        return std::nullopt;
    ProcessSample s;
    // Clock ticks become seconds; 250 ticks at 100 ticks per second give 2.5 s.
    s.cpuSeconds = static_cast<double>(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    for (const QByteArray& row : status.readAll().split('\n')) {
        // A row such as "VmRSS:   12345 kB" yields 12345 once the label is cut and the first token
        // taken.
        if (row.startsWith("VmRSS:"))
            s.rssKiB = row.mid(6).trimmed().split(' ').first().toLongLong();
        else if (row.startsWith("VmHWM:"))
            s.peakKiB = row.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return s;
}

// CPU share is the growth of CPU time between two samples over the measured wall time. For
// example, 0.12 s of CPU over 60 s gives 0.200 %. Memory comes from the last sample.
int idle(int windowSeconds, const QString& bundle)
{
    GuardianWorld world(bundle);
    world.makeApp();
    const auto pid = world.startGuardian();
    if (!world.ok || !pid) {
        std::fprintf(stderr, "the guardian did not start\n");
        return 1;
    }
    QThread::sleep(2); // past start-up
    const auto first = sample(*pid);
    QElapsedTimer timer;
    timer.start();
    // The divisor is the timer's reading, not windowSeconds, so the time of the second sample is
    // counted too.
    QThread::sleep(static_cast<unsigned long>(windowSeconds));
    const auto last = sample(*pid);
    const double elapsed = seconds(timer);
    world.stopAll();
    // A failed sample at either end means the guardian process ended.
    if (!first || !last) {
        std::fprintf(stderr, "the guardian ended during the window\n");
        return 1;
    }
    const double cpuPercent = (last->cpuSeconds - first->cpuSeconds) / elapsed * 100.0;
    std::printf("guardian idle over %.0f s: resident %.1f MiB (peak %.1f MiB), CPU %.3f %% of one core (%.2f s of CPU)\n", elapsed,
                static_cast<double>(last->rssKiB) / 1024.0, static_cast<double>(last->peakKiB) / 1024.0, cpuPercent,
                last->cpuSeconds - first->cpuSeconds);
    return 0;
}

// A process counts only if it carries --deletion-challenge and its program lies under the scratch
// root, so challenges of other installs are ignored.
bool challengeRunning(GuardianWorld& world)
{
    for (const ProcessInfo& p : world.processes.processesOfCurrentUser())
        if (p.arguments.contains(QStringLiteral("--deletion-challenge")) && !p.arguments.isEmpty()
            && p.arguments.first().startsWith(world.root.path()))
            return true;
    return false;
}

int detect(int runs, const QString& bundle)
{
    GuardianWorld world(bundle);
    if (!world.ok) {
        std::fprintf(stderr, "the guardian copy could not be made\n");
        return 1;
    }
    // Per run: seconds from the deletion to the challenge process being seen (started) and to its
    // lock being held (locked).
    std::vector<double> started;
    std::vector<double> locked;
    for (int run = 0; run < runs; ++run) {
        world.makeApp();
        // A fresh guardian each run: one would not relaunch within 600 s.
        if (!world.startGuardian()) {
            std::fprintf(stderr, "the guardian did not start\n");
            return 1;
        }
        // Deleted at a different point of the poll each run.
        QThread::msleep(1200 + static_cast<unsigned long>(run) * 330);
        // The timer starts just before the removal, so both figures are measured from the
        // deletion.
        QElapsedTimer timer;
        timer.start();
        QDir(world.app).removeRecursively();
        if (!waitFor([&] { return challengeRunning(world); }, std::chrono::seconds(20))) {
            std::fprintf(stderr, "no challenge within 20 s\n");
            world.stopAll();
            return 1;
        }
        started.push_back(seconds(timer));
        if (!waitFor([] { return RuntimeLock::isHeld(DeletionProtection::challengeLockName); }, std::chrono::seconds(20))) {
            std::fprintf(stderr, "the challenge did not take its lock\n");
            world.stopAll();
            return 1;
        }
        locked.push_back(seconds(timer));
        // Stopping after each run releases both locks, so the next run's guardian starts with
        // neither held.
        world.stopAll();
    }
    for (size_t i = 0; i < started.size(); ++i)
        std::printf("detection run %zu: challenge process %.2f s, challenge holding its lock %.2f s after the deletion\n", i + 1,
                    started[i], locked[i]);
    // Worst and mean use the lock times; locks at 1.1, 1.4 and 2.0 s give worst 2.00 and mean
    // 1.50.
    std::printf("detection to challenge start: worst %.2f s (lock), mean %.2f s\n", *std::max_element(locked.begin(), locked.end()),
                std::accumulate(locked.begin(), locked.end(), 0.0) / static_cast<double>(locked.size()));
    return 0;
}

// ---- Deletion backup against cp -a + sync + reading both copies ----

qint64 readTree(const QString& root)
{
    // Sums the bytes read from every file under the root, hidden and system ones included,
    // recursing into subfolders. Files that don't open are skipped.
    qint64 total = 0;
    std::vector<char> buffer(1 << 20);
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (!f.open(QIODevice::ReadOnly))
            continue;
        // Reads in 1 MiB pieces until read returns 0 (end) or -1 (error); either ends that file.
        for (qint64 n; (n = f.read(buffer.data(), static_cast<qint64>(buffer.size()))) > 0;)
            total += n;
    }
    return total;
}

int backup(qint64 mebibytes, const QString& folder)
{
    // The scratch folder is made inside FOLDER, so the copies and backups land on the file system
    // being measured.
    QTemporaryDir scratch(folder + QStringLiteral("/deletion-bench-XXXXXX"));
    TempVault vault;
    if (!scratch.isValid() || !vault.vault->createVault(kTestPassword)) {
        std::fprintf(stderr, "no vault\n");
        return 1;
    }
    FileManagerService files(*vault.vault, *vault.database);
    QElapsedTimer importTimer;
    importTimer.start();
    if (!Bench::fillWithRandomFiles(files, scratch.path(), mebibytes, 7)) {
        std::fprintf(stderr, "import failed\n");
        return 1;
    }
    // Flushes the import's writes before any timing starts.
    QProcess::execute(QStringLiteral("sync"), {});
    const QString vaultFolder = vault.directory();
    // The shift gives whole MiB; 1,610,612,736 bytes prints as 1536.
    std::printf("vault of %lld MiB imported in %.1f s (%s)\n", static_cast<long long>(readTree(vaultFolder) >> 20),
                seconds(importTimer), qPrintable(vaultFolder));

    // A stub bundle whose program is /bin/true gives the manager a protected bundle path inside
    // the scratch folder.
    const QString app = scratch.filePath(QStringLiteral("Apps/QELT Vault.app"));
    QDir().mkpath(app + QStringLiteral("/Contents/MacOS"));
    QFile::copy(QStringLiteral("/bin/true"), app + QStringLiteral("/Contents/MacOS/Quillbox"));
    const QString downloads = scratch.filePath(QStringLiteral("Downloads"));
    DeletionBackupManager::Options options;
    // Both options point into the scratch folder, so the manager reads no real bundle or downloads
    // location.
    options.protectedPaths = [app] { return std::optional(DeletionBackupManager::ProtectedPaths { app, std::nullopt }); };
    options.downloadsFolder = [downloads] { return downloads; };
    DeletionBackupManager manager(*vault.vault, *vault.database, options);

    std::vector<double> backupTimes;
    std::vector<double> copyTimes;
    // Measured once before the rounds and used for every MiB/s figure.
    const qint64 bytes = readTree(vaultFolder);
    for (int round = 0; round < 2; ++round) {
        {
            QElapsedTimer timer;
            timer.start();
            auto made = manager.createBackup(app);
            const double t = seconds(timer);
            if (!made) {
                std::fprintf(stderr, "backup failed: %s\n", qPrintable(made.error().message()));
                return 1;
            }
            backupTimes.push_back(t);
            // The backup is removed so the next round starts without it.
            QDir(made->folder).removeRecursively();
        }
        {
            const QString copy = scratch.filePath(QStringLiteral("copy"));
            QElapsedTimer timer;
            timer.start();
            // The reference path copies with cp -a, flushes, then reads the original and the copy;
            // the byte counts are discarded, only the time matters.
            QProcess::execute(QStringLiteral("cp"), { QStringLiteral("-a"), vaultFolder, copy });
            QProcess::execute(QStringLiteral("sync"), {});
            readTree(vaultFolder);
            readTree(copy);
            copyTimes.push_back(seconds(timer));
            QDir(copy).removeRecursively();
        }
        // Flushes between rounds so that no round inherits the previous one's pending writes.
        QProcess::execute(QStringLiteral("sync"), {});
    }
    // Best means the shortest of the two rounds.
    const double backupBest = *std::min_element(backupTimes.begin(), backupTimes.end());
    const double copyBest = *std::min_element(copyTimes.begin(), copyTimes.end());
    const double mib = static_cast<double>(bytes) / (1 << 20);
    for (size_t i = 0; i < backupTimes.size(); ++i)
        std::printf("round %zu: deletion backup %.2f s, cp -a + sync + read both %.2f s\n", i + 1, backupTimes[i], copyTimes[i]);
    // The last figure is copyBest / backupBest; a copy at 8 s against a backup at 4 s prints
    // 2.00x, so above 1 means the backup is faster.
    std::printf("deletion backup of %.0f MiB: best %.2f s (%.0f MiB/s); cp -a + sync + read both: best %.2f s (%.0f MiB/s); "
                "backup at %.2fx the copy's speed\n",
                mib, backupBest, mib / backupBest, copyBest, mib / copyBest, copyBest / backupBest);
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    // Mode is the first argument. Numeric arguments that don't parse become 0 through
    // toInt/toLongLong.
    const QString mode = args.value(1);
    const QString defaultBundle = QStringLiteral(QUILLBOX_BUNDLE_DIR);
    if (mode == QLatin1String("idle"))
        return idle(args.value(2, QStringLiteral("60")).toInt(), args.value(3, defaultBundle));
    if (mode == QLatin1String("detect"))
        return detect(args.value(2, QStringLiteral("3")).toInt(), args.value(3, defaultBundle));
    if (mode == QLatin1String("backup"))
        return backup(args.value(2, QStringLiteral("1024")).toLongLong(), args.value(3, QDir::tempPath()));
    std::fprintf(stderr, "usage: deletion_bench idle [SECONDS] [BUNDLE] | detect [RUNS] [BUNDLE] | backup [MIB] [FOLDER]\n");
    // Exit code 2 marks an unknown or missing mode, apart from 1 for a failed measurement.
    return 2;
}
