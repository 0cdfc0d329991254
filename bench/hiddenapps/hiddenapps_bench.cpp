// Hiding and restoring a large bundle (same and another file system, against cp -a of
// the same folder in the same run), and gate start to the launch URL arriving at a
// listening instance. Prints one line per figure.
#include "FakeHiddenAppsPlatform.h"
#include "TempVault.h"

#include "Quillbox/Core/platform/AdministratorRunner.h"
#include "Quillbox/Features/hiddenapps/FileMoves.h"
#include "Quillbox/Features/hiddenapps/HiddenAppsService.h"
#include "Quillbox/Features/hiddenapps/LaunchGates.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Quillbox;
using namespace Quillbox::Testing;

namespace {

// Writes an Info.plist naming the executable "big", copies /bin/true in as that executable, then
// adds megabytes / 10 resource files of 10 MiB each. For example, 500 gives 50 files; anything
// under 10 gives none. The closing sync flushes the writes so the timed moves do not pay for
// pending writeback.
QString makeLargeBundle(const QString& folder, qint64 megabytes)
{
    const QString bundle = folder + QStringLiteral("/Big.app");
    QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
    QFile plist(bundle + QStringLiteral("/Contents/Info.plist"));
    plist.open(QIODevice::WriteOnly);
    plist.write("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>big</string></dict></plist>");
    plist.close();
    QFile::copy(QStringLiteral("/bin/true"), bundle + QStringLiteral("/Contents/MacOS/big"));
    const QByteArray chunk(1024 * 1024, 'q');
    for (qint64 file = 0; file < megabytes / 10; ++file) {
        QFile data(bundle + QStringLiteral("/Contents/Resources/data%1.bin").arg(file));
        QDir().mkpath(QFileInfo(data).absolutePath());
        data.open(QIODevice::WriteOnly);
        for (int i = 0; i < 10; ++i)
            data.write(chunk);
    }
    QProcess::execute(QStringLiteral("sync"), {});
    return bundle;
}

// Takes the values by value, so sorting leaves the caller's vector alone. It returns the element
// at size / 2, which is the middle one for the three rounds used here; the vector must not be
// empty.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Converts elapsed nanoseconds to fractional milliseconds, e.g. 1,500,000 ns gives 1.5.
double ms(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The optional first argument is the bundle size in MiB, with 500 as the default. A
    // non-numeric argument parses as 0, giving a bundle with no resource files.
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 500;
    TempVault vault;
    // Hiding stores items in the vault, so the vault must exist first.
    if (!vault.vault->createVault(kTestPassword).ok())
        return 1;
    QTemporaryDir scratch;
    FakeFileFlags flags;
    FakeLaunchServices launchServices;
    FakeWorkspace workspace;
    FakeTrash trash(scratch.filePath(QStringLiteral("Trash")));
    PkexecAdministratorRunner administrator;
    // The real administrator runner is combined with fake workspace, launch services, file flags
    // and a Trash folder under scratch.
    HiddenAppsService service(*vault.vault, HiddenAppsPlatform { administrator, workspace, launchServices, flags, trash });

    // Same file system: a rename each way.
    const QString apps = scratch.filePath(QStringLiteral("Apps"));
    QDir().mkpath(apps);
    const QString bundle = makeLargeBundle(apps, megabytes);
    QElapsedTimer timer;
    timer.start();
    auto hidden = service.hideApp(bundle);
    const double hideMs = ms(timer);
    // The comma operator prints the error and then returns 1 from main.
    if (!hidden)
        return std::fprintf(stderr, "hide failed: %s\n", qPrintable(hidden.error().message())), 1;
    // start() restarts the same timer, so each figure covers only its own call.
    timer.start();
    auto restored = service.restore(*hidden, apps);
    const double restoreMs = ms(timer);
    if (!restored)
        return 1;
    std::printf("same file system, %lld MiB: hide %.1f ms, restore %.1f ms (target <= 50 ms)\n", megabytes, hideMs, restoreMs);

    // Another file system, when one is at hand: against cp -a of the same folder, taken in
    // turns with the hide so that both meet the same load; medians of three rounds.
    const QString shm = QStringLiteral("/dev/shm");
    // Runs only when /dev/shm is writable and lies on a different volume from the vault directory,
    // so the move cannot be a plain rename.
    if (QFileInfo(shm).isWritable() && !FileMoves::volumesMatch(shm, vault.directory())) {
        QTemporaryDir other(shm + QStringLiteral("/qelt-bench-XXXXXX"));
        const QString far = other.filePath(QStringLiteral("Big.app"));
        // The bundle is moved onto the other file system, and every round below hides it from
        // there.
        QProcess::execute(QStringLiteral("cp"), { QStringLiteral("-a"), bundle, far });
        QDir(bundle).removeRecursively();
        // The Trash of the item's own volume, as the desktop's Trash would use.
        FakeTrash farTrash(other.filePath(QStringLiteral(".Trash")));
        HiddenAppsService crossService(*vault.vault, HiddenAppsPlatform { administrator, workspace, launchServices, flags, farTrash });
        // Five series with one sample per round, reduced to medians after the loop.
        std::vector<double> baselines;
        std::vector<double> hides;
        std::vector<double> restores;
        std::vector<double> backBaselines;
        std::vector<double> removals;
        for (int round = 0; round < 3; ++round) {
            timer.start();
            // The baseline is a timed copy of the same folder plus sync. It is deleted and synced
            // again before the hide, so the hide does not inherit its writeback.
            QProcess::execute(QStringLiteral("cp"), { QStringLiteral("-a"), far, scratch.filePath(QStringLiteral("baseline.app")) });
            QProcess::execute(QStringLiteral("sync"), {});
            baselines.push_back(ms(timer));
            QDir(scratch.filePath(QStringLiteral("baseline.app"))).removeRecursively();
            QProcess::execute(QStringLiteral("sync"), {});

            timer.start();
            auto crossHidden = crossService.hideApp(far);
            hides.push_back(ms(timer));
            if (!crossHidden)
                return std::fprintf(stderr, "cross hide failed: %s\n", qPrintable(crossHidden.error().message())), 1;
            // Back where it was, across again (the trashed original goes first), against
            // cp -a of the stored copy in that direction.
            QDir(farTrash.folder).removeRecursively();
            // Recreated empty so the next round's hide finds a Trash folder again.
            QDir().mkpath(farTrash.folder);
            const QString backBaseline = other.filePath(QStringLiteral("baseline.app"));
            timer.start();
            // The restore-direction baseline copies the stored item onto the other file system;
            // dereferencing url assumes the hidden item has a stored location.
            QProcess::execute(QStringLiteral("cp"), { QStringLiteral("-a"), *crossService.url(*crossHidden), backBaseline });
            QProcess::execute(QStringLiteral("sync"), {});
            backBaselines.push_back(ms(timer));
            QDir(backBaseline).removeRecursively();
            timer.start();
            // Restores into the other file system's folder, crossing back the way the item came.
            auto back = crossService.restore(*crossHidden, other.path());
            restores.push_back(ms(timer));
            if (!back)
                return std::fprintf(stderr, "cross restore failed: %s\n", qPrintable(back.error().message())), 1;
            // The stored copy goes in the background; let it finish outside the timing so
            // it does not weigh on the next round's figures.
            crossService.waitForRemovals();
            // The timer is not restarted here, so this figure runs from the start of the restore
            // until the background removal finishes.
            removals.push_back(ms(timer));
            QProcess::execute(QStringLiteral("sync"), {});
        }
        const double baselineMs = median(baselines);
        const double crossMs = median(hides);
        // Each ratio is the baseline time divided by the operation time. For example, cp -a at 900
        // ms against a hide at 1000 ms gives 0.90, which just meets the target; values above 1
        // mean faster than cp -a.
        std::printf("other file system, %lld MiB (medians of 3): hide %.1f ms, cp -a + sync %.1f ms, speed ratio %.2f; restore %.1f ms, "
                    "cp -a + sync %.1f ms, speed ratio %.2f (target >= 0.9); stored copy gone in the background after %.1f ms\n",
                    megabytes, crossMs, baselineMs, baselineMs / crossMs, median(restores), median(backBaselines),
                    median(backBaselines) / median(restores), median(removals));
    } else {
        std::printf("other file system: none at hand, skipped\n");
    }

    // Gate start to the URL arriving: a fake xdg-open hands the URL to a local socket.
    const QString socket = scratch.filePath(QStringLiteral("instance.sock"));
    // Listening starts before any gate is launched, so the first connection cannot arrive ahead of
    // the server.
    QLocalServer server;
    server.listen(socket);
    const QString bin = scratch.filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    QFile opener(bin + QStringLiteral("/xdg-open"));
    opener.open(QIODevice::WriteOnly);
    // The script connects to the socket named in QELT_BENCH_SOCKET and sends its first argument
    // followed by a newline.
    opener.write("#!/usr/bin/python3\nimport socket, sys, os\ns = socket.socket(socket.AF_UNIX)\ns.connect(os.environ['QELT_BENCH_SOCKET'])\n"
                 "s.sendall(sys.argv[1].encode() + b'\\n')\ns.close()\n");
    opener.close();
    // The owner execute bit is needed for the script to run as xdg-open.
    opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Passing 0 megabytes gives a bundle with no resource files, so this part measures only the
    // gate.
    const QString small = makeLargeBundle(apps, 0);
    // After the hide, the bundle path holds the gate whose executable is started in each round
    // below.
    auto gated = service.hideApp(small);
    if (!gated)
        return 1;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Putting bin first on PATH makes the fake xdg-open found before any installed one.
    environment.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("QELT_BENCH_SOCKET"), socket);
    double worst = 0;
    double total = 0;
    const int rounds = 10;
    for (int round = 0; round < rounds; ++round) {
        QProcess gate;
        gate.setProcessEnvironment(environment);
        timer.start();
        gate.start(small + QStringLiteral("/Contents/MacOS/big"), {});
        if (!server.waitForNewConnection(5000))
            return std::fprintf(stderr, "no URL arrived\n"), 1;
        QLocalSocket* peer = server.nextPendingConnection();
        // Waits until a whole line is buffered, or gives up after 5 seconds pass without new data.
        while (!peer->canReadLine() && peer->waitForReadyRead(5000)) { }
        const QByteArray line = peer->readLine().trimmed();
        const double elapsed = ms(timer);
        // The received line must equal the launch URL for this hidden item's id, or the run fails.
        if (line != LaunchGates::launchURL(gated->id).toUtf8())
            return std::fprintf(stderr, "wrong URL: %s\n", line.constData()), 1;
        delete peer;
        // Each gate process is waited for, so rounds do not overlap.
        gate.waitForFinished();
        worst = std::max(worst, elapsed);
        total += elapsed;
    }
    std::printf("gate start to URL arriving: mean %.1f ms, worst %.1f ms over %d starts (target <= 300 ms)\n", total / rounds, worst, rounds);
    return 0;
}
