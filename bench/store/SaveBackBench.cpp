// Saving an edited opened copy back into the vault against importing the same file, and
// what a program with many opened copies costs while nothing changes:
//   bench_store_saveback [MIB] [COPIES] [IDLE-SECONDS]      (defaults 100, 50, 10)
// Prints "import seconds=…", "save-back seconds=…", "save-back/import speed=…" and
// "idle copies=… cpu_percent=…". Seconds are wall time on this machine's page cache.
#include "Quillbox/Core/platform/FileOpener.h"
#include "Quillbox/Core/store/DatabaseManager.h"
#include "Quillbox/Core/store/FileManagerService.h"
#include "Quillbox/Core/store/OpenedCopies.h"
#include "Quillbox/Core/vault/VaultManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>

#include <sys/resource.h>

using namespace Quillbox;

namespace {

// The desktop "opens" the copy and does nothing with it.
class IdleOpener final : public FileOpener {
public:
    // The outcome callback is called at once with a default-constructed argument, so openFile
    // finishes without starting any application and the exported copy is left alone on disk.
    void openWithDefaultApplication(const QString&, Outcome outcome) override { outcome({}); }
};

// Prints the message to standard error and returns 1, so `return fail(...)` becomes main's exit
// status.
int fail(const QString& message)
{
    std::fprintf(stderr, "%s\n", message.toUtf8().constData());
    return 1;
}

// Writes whole 1 MiB chunks of `fill` until at least `size` bytes are written, so the length is
// rounded up to a whole MiB: 100 MiB gives 100 chunks, and 1.5 MiB would give 2 MiB. Returns false
// if the file cannot be opened or a write comes up short.
bool writeFile(const QString& path, qint64 size, char fill)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray chunk(qsizetype(1) << 20, fill);
    for (qint64 written = 0; written < size; written += chunk.size()) {
        if (file.write(chunk) != chunk.size())
            return false;
    }
    return true;
}

// Sums this process's user and system CPU time. Seconds and microseconds are added separately, and
// the microseconds are divided by 1e6.
double cpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    // A missing argument falls back to its default, and text that is not a number converts to 0.
    const qint64 mib = args.size() > 1 ? args.at(1).toLongLong() : 100;
    const int copies = args.size() > 2 ? args.at(2).toInt() : 50;
    const int idleSeconds = args.size() > 3 ? args.at(3).toInt() : 10;
    QTemporaryDir base;
    QTemporaryDir files;
    const QString home = base.path();

    std::unique_ptr<VaultManager> vault;
    // The lambda captures `vault` by reference, so the database can be built before the
    // VaultManager that needs it. Until `vault` is assigned, the lambda yields nullopt.
    DatabaseManager database([&]() -> std::optional<QString> { return vault ? vault->getVaultDirectory() : std::nullopt; });
    vault = std::make_unique<VaultManager>([home]() -> std::optional<QString> { return home; }, database);
    if (auto created = vault->createVault(QStringLiteral("benchmark password")); !created)
        return fail(created.error().message());
    FileManagerService service(*vault, database, std::make_unique<IdleOpener>());
    service.openedCopies().setSettleDelay(std::chrono::hours(1)); // saved when asked, below

    // Shifting by 20 turns MiB into bytes: 100 becomes 104857600.
    const qint64 size = mib << 20;
    const QString original = files.filePath(QStringLiteral("large.bin"));
    if (!writeFile(original, size, 'a'))
        return fail(QStringLiteral("could not write the test file"));
    QElapsedTimer timer;
    timer.start();
    auto imported = service.importFile(original, std::nullopt);
    // The elapsed time is read straight after importFile, so the error check below stays outside
    // the measurement.
    const double importSeconds = double(timer.nsecsElapsed()) / 1e9;
    if (!imported)
        return fail(imported.error().message());

    if (auto opened = service.openFile(imported->object); !opened)
        return fail(opened.error().message());
    // The copy is taken to be the newest entry of temporaryExports, the one openFile just made.
    const QString copy = service.temporaryExports().last();
    // An editor's save: a new file renamed over the copy.
    const QString saving = copy + QStringLiteral(".new");
    // The 'b' fill differs from the imported 'a' content, so the copy really changed. rename puts
    // a new file at the copy's path rather than writing into the old one.
    if (!writeFile(saving, size, 'b') || ::rename(QFile::encodeName(saving).constData(), QFile::encodeName(copy).constData()) != 0)
        return fail(QStringLiteral("could not edit the copy"));
    timer.restart();
    // Any nonzero count from saveChangedCopies is treated as a failed save-back.
    const int kept = service.saveChangedCopies();
    const double saveSeconds = double(timer.nsecsElapsed()) / 1e9;
    if (kept != 0)
        return fail(QStringLiteral("the save-back failed"));
    std::printf("import seconds=%.3f bytes=%lld\n", importSeconds, static_cast<long long>(size));
    std::printf("save-back seconds=%.3f bytes=%lld\n", saveSeconds, static_cast<long long>(size));
    // Import time divided by save-back time: 2.00 means the save-back took half as long as the
    // import.
    std::printf("save-back/import speed=%.2f\n", importSeconds / saveSeconds);
    service.cleanupTemporaryExports();

    // Many copies open, nothing changing: the watch must cost nothing while it waits.
    for (int i = 0; i < copies; ++i) {
        // The immediately invoked lambda writes a 1 MiB file of 'c' and yields its path. Its write
        // result is ignored, so a failed write only shows up if the import then fails.
        auto small = service.importFile([&] {
            const QString path = files.filePath(QStringLiteral("small%1.txt").arg(i));
            (void)writeFile(path, 1 << 20, 'c');
            return path;
        }(), std::nullopt);
        if (!small || !service.openFile(small->object))
            return fail(QStringLiteral("could not open copy %1").arg(i));
    }
    const double cpuBefore = cpuSeconds();
    // The single-shot timer ends exec after idleSeconds, so the event loop, with any timers the
    // service keeps, runs for exactly that wall time.
    QTimer::singleShot(idleSeconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    const double cpu = cpuSeconds() - cpuBefore;
    // CPU seconds over wall seconds times 100: 0.05 CPU seconds over a 10-second wait prints
    // 0.500.
    std::printf("idle copies=%d seconds=%d cpu_percent=%.3f\n", copies, idleSeconds, 100.0 * cpu / idleSeconds);
    service.cleanupTemporaryExports();
    return 0;
}
