// Checking a payload's tag without decrypting it against decrypting it, in memory, so the
// integrity check's choice rests on figures.
#include "Quillbox/Core/crypto/CryptoEngine.h"
#include "Quillbox/Core/crypto/StreamCipher.h"

#include <benchmark/benchmark.h>

#include <cstring>

using namespace Quillbox;

namespace {

const SymmetricKey& key()
{
    static const SymmetricKey k = *SymmetricKey::fromBytes(QByteArray(32, 'k'));
    return k;
}

const QByteArray& sealed()
{
    static const QByteArray value = CryptoEngine::shared().encrypt(QByteArray(qsizetype(64) << 20, 'p'), key())->ciphertext;
    return value;
}

StreamCipher::Reader memoryReader(const QByteArray& bytes, qsizetype& offset)
{
    return [&bytes, &offset](char* buffer, qsizetype capacity) -> Result<qsizetype> {
        const qsizetype n = std::min(capacity, bytes.size() - offset);
        std::memcpy(buffer, bytes.constData() + offset, static_cast<std::size_t>(n));
        offset += n;
        return n;
    };
}

void BM_OpenStream(benchmark::State& state)
{
    for (auto _ : state) {
        qsizetype offset = 0;
        if (!StreamCipher::open(memoryReader(sealed(), offset), {}, key()))
            state.SkipWithError("open failed");
    }
    state.SetBytesProcessed(state.iterations() * sealed().size());
}
BENCHMARK(BM_OpenStream)->Unit(benchmark::kMillisecond);

void BM_AuthenticateStream(benchmark::State& state)
{
    for (auto _ : state) {
        qsizetype offset = 0;
        if (!StreamCipher::authenticate(memoryReader(sealed(), offset), key()))
            state.SkipWithError("authenticate failed");
    }
    state.SetBytesProcessed(state.iterations() * sealed().size());
}
BENCHMARK(BM_AuthenticateStream)->Unit(benchmark::kMillisecond);

void BM_Copy(benchmark::State& state)
{
    for (auto _ : state) {
        qsizetype offset = 0;
        auto read = memoryReader(sealed(), offset);
        std::vector<char> buffer(StreamCipher::kChunkSize);
        while (*read(buffer.data(), StreamCipher::kChunkSize) > 0) {
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * sealed().size());
}
BENCHMARK(BM_Copy)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
