/*
 * Registry and shared helpers for fuzz targets. Each QUILLBOX_FUZZ_TARGET defines a static
 * Registrar whose constructor appends the name and entry to a function-local vector. That vector
 * is built on first use, so registration during static initialisation is ordered correctly.
 * require passes a broken check, with the name last given to setCurrentTarget, to the current
 * failure handler. The default handler prints and aborts, so libFuzzer records a crash. File
 * helpers abort when a folder or file cannot be written, while readFile returns an empty array on
 * failure.
 */
#include "FuzzTarget.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace Quillbox::Fuzz {

namespace {

// Stays empty until setCurrentTarget runs, so earlier failures print an empty target name.
const char* g_currentTarget = "";

void abortOnFailure(const char* target, const char* what)
{
    std::fprintf(stderr, "fuzz target %s: %s\n", target, what);
    std::fflush(stderr);
    std::abort();
}

FailureHandler g_failureHandler = &abortOnFailure;

} // namespace

std::vector<Target>& targets()
{
    static std::vector<Target> all;
    return all;
}

Registrar::Registrar(const char* name, Entry entry)
{
    targets().push_back({ name, entry });
}

void setFailureHandler(FailureHandler handler)
{
    // Passing null restores the printing, aborting handler instead of leaving no handler.
    g_failureHandler = handler ? handler : &abortOnFailure;
}

void setCurrentTarget(const char* name)
{
    g_currentTarget = name;
}

void require(bool condition, const char* what)
{
    if (!condition)
        g_failureHandler(g_currentTarget, what);
}

QString scratchFolder()
{
    // Removed at exit when the process ends normally; a crashed run leaves it in TMPDIR.
    static const std::unique_ptr<QTemporaryDir> folder = [] {
        auto made = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/quillbox-fuzz-XXXXXX"));
        if (!made->isValid()) {
            std::fprintf(stderr, "cannot create a scratch folder in %s\n", qPrintable(QDir::tempPath()));
            std::abort();
        }
        return made;
    }();
    return folder->path();
}

void resetFolder(const QString& folder)
{
    QDir dir(folder);
    if (dir.exists())
        dir.removeRecursively();
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(folder));
        std::abort();
    }
}

void writeFile(const QString& path, QByteArrayView data)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data.data(), data.size()) != data.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::abort();
    }
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

std::pair<QByteArrayView, QByteArrayView> splitFirstLine(QByteArrayView data)
{
    const qsizetype end = data.indexOf('\n');
    if (end < 0)
        return { QByteArrayView(), data };
    // sliced(end + 1) skips the newline: "ab\ncd" gives "ab" and "cd", and "\n" gives two empty
    // views.
    return { data.first(end), data.sliced(end + 1) };
}

} // namespace Quillbox::Fuzz
