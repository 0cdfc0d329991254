/*
 * Each benchmark round records the resident size as a base, calls resetPeakMemory, runs the timed
 * operation, then reads VmHWM for the peak, and times copyAndSync of the same tree as a yardstick.
 * Per-round timings collect in a Figures, and report prints every round and then the best of each.
 * treeBytes gives the size used to turn seconds into MiB/s, and syncDisks flushes between steps so
 * one step's pending writes are not charged to the next.
 */
#pragma once

// What the backup and password-change benchmarks share: timing, the peak memory of the
// process, and the plain copy (`cp -a` + `sync`) each is compared with.
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace Quillbox::Bench {

inline double seconds(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

inline qint64 treeBytes(const QString& root)
{
    qint64 total = 0;
    // Regular files only, hidden ones included; directories add nothing, so an empty or missing
    // root gives 0.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

// The peak resident size starts again from the current one.
inline void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // If the file cannot be opened, nothing is reset and VmHWM then holds the peak of the whole
    // process so far.
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

inline qint64 statusKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& row : status.readAll().split('\n'))
        if (row.startsWith(field))
            return row.mid(static_cast<qsizetype>(qstrlen(field))).trimmed().split(' ').first().toLongLong();
    return -1;
}

inline void syncDisks()
{
    QProcess::execute(QStringLiteral("sync"), {});
}

inline double copyAndSync(const QString& from, const QString& to)
{
    QElapsedTimer timer;
    timer.start();
    // The sync sits inside the timing so the copy also pays for reaching the disk, like the
    // operation it is compared with; the copy is removed only after timing stops.
    QProcess::execute(QStringLiteral("cp"), { QStringLiteral("-a"), from, to });
    syncDisks();
    const double t = seconds(timer);
    QDir(to).removeRecursively();
    return t;
}

struct Figures {
    std::vector<double> ours;
    std::vector<double> copies;
    // The highest peak over all rounds; baseKiB is overwritten each round, so it holds the last
    // round's.
    qint64 peakKiB = 0;
    qint64 baseKiB = 0;
};

inline void report(const char* what, const Figures& f, double mib)
{
    for (std::size_t i = 0; i < f.ours.size(); ++i)
        std::printf("round %zu: %s %.2f s, cp -a + sync %.2f s\n", i + 1, what, f.ours[i], f.copies[i]);
    // Best is the minimum over rounds; both vectors must be non-empty and copies must have at
    // least as many entries as ours.
    const double ours = *std::min_element(f.ours.begin(), f.ours.end());
    const double copy = *std::min_element(f.copies.begin(), f.copies.end());
    // The ratio is copy time over ours: 2 s for ours against 4 s for the copy prints 2.00x.
    std::printf("%s of %.0f MiB: best %.2f s (%.0f MiB/s); cp -a + sync: best %.2f s (%.0f MiB/s); "
                "%s at %.2fx the copy's speed; peak memory %.1f MiB (%.1f MiB above the %.1f MiB before)\n",
                what, mib, ours, mib / ours, copy, mib / copy, what, copy / ours, static_cast<double>(f.peakKiB) / 1024,
                static_cast<double>(f.peakKiB - f.baseKiB) / 1024, static_cast<double>(f.baseKiB) / 1024);
}

} // namespace Quillbox::Bench
