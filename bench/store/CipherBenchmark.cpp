// Payloads in the page cache: the integrity check's tag check of one 64 MiB file (one
// thread) and of four 16 MiB files (a file per worker, two workers), opening the 64 MiB
// file, and only reading it, as cat does.
#include "Quillbox/Core/crypto/CryptoEngine.h"
#include "Quillbox/Core/store/FileStreams.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <vector>

using namespace Quillbox;

namespace {

// A fixed 32-byte key built once. The dereference assumes fromBytes accepts 32 bytes.
const SymmetricKey& key()
{
    static const SymmetricKey k = *SymmetricKey::fromBytes(QByteArray(32, 'k'));
    return k;
}

// The static directory lives for the whole program. The lambda encrypts 64 MiB (64 << 20 =
// 67,108,864 bytes) once, and if the file cannot be opened for writing the path names no file, so
// the later open fails.
const QString& payloadPath()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString p = dir.filePath(QStringLiteral("payload"));
        QFile file(p);
        if (file.open(QIODevice::WriteOnly))
            file.write(CryptoEngine::shared().encrypt(QByteArray(qsizetype(64) << 20, 'p'), key())->ciphertext);
        return p;
    }();
    return path;
}

// Four 16 MiB files, the same 64 MiB in total as the single payload, so the byte rates of the two
// checks can be compared.
const QStringList& smallPayloadPaths()
{
    static QTemporaryDir dir;
    static const QStringList paths = [] {
        QStringList all;
        for (int i = 0; i < 4; ++i) {
            const QString p = dir.filePath(QStringLiteral("payload%1").arg(i));
            QFile file(p);
            if (file.open(QIODevice::WriteOnly))
                file.write(CryptoEngine::shared().encrypt(QByteArray(qsizetype(16) << 20, 'p'), key())->ciphertext);
            all.append(p);
        }
        return all;
    }();
    return paths;
}

// The error value the checks receive to report read failures.
const Error kReadError = Error::platform(QStringLiteral("read"));

void BM_AuthenticateSealedFile(benchmark::State& state)
{
    // Opened once outside the loop, so each iteration rereads the same cached file.
    auto file = InputFile::open(payloadPath());
    for (auto _ : state) {
        if (!file || !authenticateSealedFile(*file, key(), kReadError))
            state.SkipWithError("check failed");
    }
    // Throughput counts the ciphertext size once per iteration; a failed open counts zero bytes.
    state.SetBytesProcessed(state.iterations() * (file ? file->size() : 0));
}
BENCHMARK(BM_AuthenticateSealedFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AuthenticateSealedFiles(benchmark::State& state)
{
    const QStringList& paths = smallPayloadPaths();
    qint64 bytes = 0;
    // File sizes are summed once, before timing starts.
    for (const QString& path : paths)
        bytes += QFileInfo(path).size();
    for (auto _ : state) {
        // One Status per path, each checked so that any failure marks the run skipped.
        for (const Status& checked : authenticateSealedFiles(paths, key(), kReadError)) {
            if (!checked)
                state.SkipWithError("check failed");
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_AuthenticateSealedFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenSealedFile(benchmark::State& state)
{
    auto file = InputFile::open(payloadPath());
    // Discards the plaintext, so only reading and decryption are timed.
    const StreamCipher::Writer discard = [](const char*, qsizetype) -> Status { return {}; };
    for (auto _ : state) {
        if (!file || !openSealedFile(*file, discard, key(), kReadError))
            state.SkipWithError("open failed");
    }
    state.SetBytesProcessed(state.iterations() * (file ? file->size() : 0));
}
BENCHMARK(BM_OpenSealedFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// What cat does: read the file through one buffer.
void BM_ReadFile(benchmark::State& state)
{
    auto file = InputFile::open(payloadPath());
    std::vector<char> buffer(std::size_t(128) << 10);
    for (auto _ : state) {
        qint64 offset = 0;
        ssize_t n = 0;
        // pread reads at an explicit offset without seeking, and the loop stops at 0 (end of file)
        // or -1 (error). With a 128 KiB buffer, 64 MiB takes 512 reads.
        while (file && (n = ::pread(file->fd(), buffer.data(), buffer.size(), offset)) > 0)
            offset += n;
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * (file ? file->size() : 0));
}
BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
