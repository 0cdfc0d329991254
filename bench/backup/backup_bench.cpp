// Manual backup and restore against plain copies, printed one per line. Run inside
// scripts/test-env:
//   backup_bench [MIB] [FOLDER]
// makes a vault holding MIB (1024 by default) of imported files, then, twice each:
//   - a backup into FOLDER (copy, read-back check, database check, flush) against
//     `cp -a` of the vault folder + `sync`;
//   - a restore of that backup over the vault (staged copy, check, swap) against
//     `cp -a` of the backup folder + `sync`;
// with the peak resident memory of the process during each backup and restore.
#include "TempVault.h"
#include "bench/VaultFill.h"
#include "bench/backup/CopyFigures.h"

#include "Quillbox/Core/store/FileManagerService.h"
#include "Quillbox/Features/backup/BackupManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <vector>

using namespace Quillbox;
using namespace Quillbox::Testing;
using namespace Quillbox::Bench;

namespace {

int run(qint64 mebibytes, const QString& folder)
{
    QTemporaryDir scratch(folder + QStringLiteral("/backup-bench-XXXXXX"));
    TempVault vault;
    if (!scratch.isValid() || !vault.vault->createVault(kTestPassword)) {
        std::fprintf(stderr, "no vault\n");
        return 1;
    }
    {
        FileManagerService files(*vault.vault, *vault.database);
        if (!Bench::fillWithRandomFiles(files, scratch.path(), mebibytes, 11)) {
            std::fprintf(stderr, "import failed\n");
            return 1;
        }
    }
    vault.vault->lock();
    vault.database->close();
    syncDisks();
    const QString vaultFolder = vault.directory();
    const double mib = static_cast<double>(treeBytes(vaultFolder)) / (1 << 20);
    std::printf("vault of %.0f MiB (%s)\n", mib, qPrintable(vaultFolder));

    BackupManager manager(*vault.vault, *vault.database, {});
    // As the settings window does: the latest fraction, read by another thread.
    std::atomic<qint64> progressed { 0 };
    const BackupManager::Progress progress = [&](qint64 done, qint64) { progressed.store(done, std::memory_order_relaxed); };
    const QString destination = scratch.filePath(QStringLiteral("Backups"));
    QDir().mkpath(destination);

    Figures backups;
    Figures restores;
    for (int round = 0; round < 2; ++round) {
        backups.baseKiB = statusKiB("VmRSS:");
        resetPeakMemory();
        QElapsedTimer timer;
        timer.start();
        auto made = manager.createBackup(destination, progress);
        backups.ours.push_back(seconds(timer));
        backups.peakKiB = std::max(backups.peakKiB, statusKiB("VmHWM:"));
        if (!made) {
            std::fprintf(stderr, "backup failed: %s\n", qPrintable(made.error().message()));
            return 1;
        }
        syncDisks();
        backups.copies.push_back(copyAndSync(vaultFolder, scratch.filePath(QStringLiteral("copy"))));
        syncDisks();

        restores.baseKiB = statusKiB("VmRSS:");
        resetPeakMemory();
        timer.restart();
        auto restored = manager.restore(*made, progress);
        restores.ours.push_back(seconds(timer));
        restores.peakKiB = std::max(restores.peakKiB, statusKiB("VmHWM:"));
        if (!restored) {
            std::fprintf(stderr, "restore failed: %s\n", qPrintable(restored.error().message()));
            return 1;
        }
        if (*restored)
            QDir(**restored).removeRecursively();
        syncDisks();
        restores.copies.push_back(copyAndSync(*made, scratch.filePath(QStringLiteral("copy"))));
        QDir(*made).removeRecursively();
        syncDisks();
    }
    report("backup", backups, mib);
    report("restore", restores, mib);
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    bool ok = false;
    const qint64 mebibytes = args.value(1, QStringLiteral("1024")).toLongLong(&ok);
    if (!ok || mebibytes <= 0) {
        std::fprintf(stderr, "usage: backup_bench [MIB] [FOLDER]\n");
        return 2;
    }
    return run(mebibytes, args.value(2, QDir::tempPath()));
}
