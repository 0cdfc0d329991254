// One file-service operation per process, timed, with the process's peak resident memory:
//   bench_store_io create BASE            a vault in BASE/Quillbox
//   bench_store_io import BASE FILE       import FILE (it is removed afterwards)
//   bench_store_io export BASE DEST       export the newest file item to DEST
//   bench_store_io verify BASE            the integrity check of the whole vault
// Prints: "<operation> seconds=<s> bytes=<n> peak_rss_kib=<k>".
#include "Quillbox/Core/store/DatabaseManager.h"
#include "Quillbox/Core/store/FileManagerService.h"
#include "Quillbox/Core/vault/VaultManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <memory>

using namespace Quillbox;

namespace {

// Every run uses the same password, because each operation is its own process that creates or
// reopens the vault in BASE.
const QString kPassword = QStringLiteral("benchmark password");

// VmHWM in /proc/self/status is the kernel's peak resident set in kB, written like "VmHWM:   12345
// kB". After the six-character prefix is dropped and the rest trimmed, the first space-separated
// field is the number. Returns -1 if the file cannot be read or has no such line.
long peakRssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Prints the message to standard error and returns 1 as the exit status.
int fail(const QString& message)
{
    std::fprintf(stderr, "%s\n", message.toUtf8().constData());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    // Only the operation and BASE are checked here. import and export also need a fourth argument;
    // without it they fall through to "unknown operation".
    if (args.size() < 3)
        return fail(QStringLiteral("usage: bench_store_io create|import|export|verify BASE [PATH]"));
    const QString operation = args.at(1);
    const QString base = args.at(2);

    std::unique_ptr<VaultManager> vault;
    // The lambda captures `vault` by reference, so the database exists before the VaultManager
    // that needs it, and reports no directory until `vault` is set.
    DatabaseManager database([&]() -> std::optional<QString> { return vault ? vault->getVaultDirectory() : std::nullopt; });
    vault = std::make_unique<VaultManager>([base]() -> std::optional<QString> { return base; }, database);
    // create returns before any unlock or timing, so it prints no timing line. Exit status 0 alone
    // signals success.
    if (operation == QLatin1StringView("create")) {
        auto created = vault->createVault(kPassword);
        return created ? 0 : fail(created.error().message());
    }
    // Unlocking happens before any timer starts, so its cost is left out of every measured
    // operation.
    if (auto unlocked = vault->unlockVault(kPassword); !unlocked)
        return fail(unlocked.error().message());
    FileManagerService service(*vault, database);

    QElapsedTimer timer;
    qint64 bytes = 0;
    if (operation == QLatin1StringView("import") && args.size() == 4) {
        timer.start();
        auto imported = service.importFile(args.at(3), std::nullopt);
        if (!imported)
            return fail(imported.error().message());
        // An import counts as failed when it succeeds but reports a removalWarning, since the
        // original is expected to be removed.
        if (imported->removalWarning)
            return fail(*imported->removalWarning);
        bytes = imported->object.size;
    } else if (operation == QLatin1StringView("export") && args.size() == 4) {
        // The newest row is fetched before the timer starts, so only exportFile is measured.
        auto rows = database.fetchRecent(1);
        if (!rows || rows->empty())
            return fail(QStringLiteral("no item to export"));
        timer.start();
        if (auto exported = service.exportFile(rows->front(), args.at(3)); !exported)
            return fail(exported.error().message());
        bytes = rows->front().size;
    } else if (operation == QLatin1StringView("verify")) {
        timer.start();
        const IntegrityReport report = service.verifyIntegrity();
        if (!report.failures.isEmpty())
            return fail(report.failures.join(u'\n'));
        // storageStats runs before the elapsed time is read, so its cost is included in verify's
        // seconds.
        bytes = service.storageStats().usedBytes;
    } else {
        return fail(QStringLiteral("unknown operation"));
    }
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    // peak_rss_kib prints -1 when the peak could not be read.
    std::printf("%s seconds=%.3f bytes=%lld peak_rss_kib=%ld\n", operation.toUtf8().constData(), seconds,
                static_cast<long long>(bytes), peakRssKiB());
    return 0;
}
