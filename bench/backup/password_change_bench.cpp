// Changing the master password against a plain copy, printed one per line. Run inside
// scripts/test-env:
//   password_change_bench [MIB] [FOLDER]
// makes a vault holding MIB (1024 by default) of imported files, then, twice (there and
// back again), changes its password (every name and payload sealed again into a staged
// copy, proved, swapped in, the former vault removed) against `cp -a` of the vault folder
// + `sync`, with the peak resident memory of the process during each change.
#include "TempVault.h"
#include "bench/VaultFill.h"
#include "bench/backup/CopyFigures.h"

#include "Quillbox/Core/store/FileManagerService.h"
#include "Quillbox/Features/backup/BackupManager.h"
#include "Quillbox/Features/backup/PasswordChange.h"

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
#include <vector>

using namespace Quillbox;
using namespace Quillbox::Testing;
using namespace Quillbox::Bench;

namespace {

int run(qint64 mebibytes, const QString& folder)
{
    QTemporaryDir scratch(folder + QStringLiteral("/password-bench-XXXXXX"));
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

    BackupManager backups(*vault.vault, *vault.database, {});
    PasswordChange change(*vault.vault, *vault.database, backups, {});
    // As the settings window does: the latest fraction, read by another thread.
    std::atomic<qint64> progressed { 0 };
    const PasswordChange::Progress progress = [&](qint64 done, qint64) { progressed.store(done, std::memory_order_relaxed); };
    const QString passwords[2] = { kTestPassword, QStringLiteral("the other benchmark password") };

    Figures changes;
    for (int round = 0; round < 2; ++round) {
        changes.baseKiB = statusKiB("VmRSS:");
        resetPeakMemory();
        QElapsedTimer timer;
        timer.start();
        auto changed = change.change(passwords[round], passwords[1 - round], passwords[1 - round], progress);
        changes.ours.push_back(seconds(timer));
        changes.peakKiB = std::max(changes.peakKiB, statusKiB("VmHWM:"));
        if (!changed) {
            std::fprintf(stderr, "change failed: %s\n", qPrintable(changed.error().message()));
            return 1;
        }
        vault.database->close();
        syncDisks();
        changes.copies.push_back(copyAndSync(vaultFolder, scratch.filePath(QStringLiteral("copy"))));
        syncDisks();
    }
    report("password change", changes, mib);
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
        std::fprintf(stderr, "usage: password_change_bench [MIB] [FOLDER]\n");
        return 2;
    }
    return run(mebibytes, args.value(2, QDir::tempPath()));
}
