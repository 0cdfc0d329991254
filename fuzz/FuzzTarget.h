#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

// A fuzz target is one function over the input's bytes, written with QUILLBOX_FUZZ_TARGET.
// The libFuzzer programs link exactly one target with FuzzMain.cpp; the regression test
// links them all and replays every kept input through the same functions.
namespace Quillbox::Fuzz {

using Entry = void (*)(QByteArrayView data);

struct Target {
    const char* name;
    Entry entry;
};

// Every target linked into this program, in no particular order.
[[nodiscard]] std::vector<Target>& targets();

struct Registrar {
    Registrar(const char* name, Entry entry);
};

// A promise of the code under test was broken: reported as a crash. The regression test
// replaces the handler so one bad input fails its case instead of ending the run.
using FailureHandler = void (*)(const char* target, const char* what);
void setFailureHandler(FailureHandler handler);
void require(bool condition, const char* what);

// The target now running (for failure messages).
void setCurrentTarget(const char* name);

// A private folder for targets whose parser only reads files; created once per process,
// emptied by the target as it needs. In TMPDIR, so a memory-backed one keeps runs fast.
[[nodiscard]] QString scratchFolder();
// Removes everything inside `folder` and creates it again empty.
void resetFolder(const QString& folder);
// Writes `data` to `path` (plain write: the scratch folder is throw-away).
void writeFile(const QString& path, QByteArrayView data);
[[nodiscard]] QByteArray readFile(const QString& path);

// Splits the input at its first line break: the line (without "\n") and the rest.
// No line break: an empty line and the whole input.
[[nodiscard]] std::pair<QByteArrayView, QByteArrayView> splitFirstLine(QByteArrayView data);

} // namespace Quillbox::Fuzz

#define QUILLBOX_FUZZ_TARGET(name)                                                                       \
    static void quillboxFuzzEntry_##name(QByteArrayView data);                                           \
    static const ::Quillbox::Fuzz::Registrar quillboxFuzzRegistrar_##name(#name, &quillboxFuzzEntry_##name); \
    static void quillboxFuzzEntry_##name(QByteArrayView data)
