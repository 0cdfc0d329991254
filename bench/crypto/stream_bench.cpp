// Sealing and opening a value piece by piece the way the file streams do it, through one
// 4 MiB buffer: GCM composed from OpenSSL's AES-256-CTR and the 512-bit GHASH, next to
// OpenSSL's own AES-256-GCM (what the streams use without the fast GHASH), and the bare
// OpenSSL ciphers for scale.
#include "Quillbox/Core/crypto/Ghash.h"
#include "Quillbox/Core/crypto/StreamCipher.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

using namespace Quillbox;

namespace {

constexpr qsizetype kPiece = StreamCipher::kChunkSize;

SymmetricKey benchKey()
{
    return *SymmetricKey::fromBytes(QByteArray(32, '\x42'));
}

// Argument: 4 MiB updates per value.
void pieces(benchmark::internal::Benchmark* b)
{
    b->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
}

bool choosePath(benchmark::State& state, bool composed)
{
    if (composed && !Ghash::fastPathSupported()) {
        state.SkipWithError("no AVX-512 with VPCLMULQDQ on this CPU");
        return false;
    }
    Ghash::setFastPathAllowed(composed);
    return true;
}

void seal(benchmark::State& state, bool composed)
{
    if (!choosePath(state, composed))
        return;
    const SymmetricKey key = benchKey();
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(kPiece), 'p');
    for (auto _ : state) {
        auto sealer = StreamSealer::begin(key);
        if (!sealer) {
            state.SkipWithError("begin failed");
            break;
        }
        for (int64_t i = 0; i < state.range(0); ++i) {
            if (!sealer->update(buffer.data(), kPiece))
                state.SkipWithError("update failed");
        }
        auto tag = sealer->finish();
        benchmark::DoNotOptimize(tag);
        benchmark::ClobberMemory();
    }
    Ghash::setFastPathAllowed(true);
    state.SetBytesProcessed(state.iterations() * state.range(0) * kPiece);
}

// The tag never matches (the buffer is re-decrypted in place); finish() costs the same.
void open(benchmark::State& state, bool composed)
{
    if (!choosePath(state, composed))
        return;
    const SymmetricKey key = benchKey();
    const QByteArray nonce(12, 'n');
    const QByteArray tag(16, 't');
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(kPiece), 'c');
    for (auto _ : state) {
        auto opener = StreamOpener::begin(key, nonce);
        if (!opener) {
            state.SkipWithError("begin failed");
            break;
        }
        for (int64_t i = 0; i < state.range(0); ++i) {
            if (!opener->update(buffer.data(), kPiece))
                state.SkipWithError("update failed");
        }
        benchmark::DoNotOptimize(opener->finish(tag).ok());
        benchmark::ClobberMemory();
    }
    Ghash::setFastPathAllowed(true);
    state.SetBytesProcessed(state.iterations() * state.range(0) * kPiece);
}

void BM_StreamSealComposed(benchmark::State& state)
{
    seal(state, true);
}

void BM_StreamSealOpensslGcm(benchmark::State& state)
{
    seal(state, false);
}

void BM_StreamOpenComposed(benchmark::State& state)
{
    open(state, true);
}

void BM_StreamOpenOpensslGcm(benchmark::State& state)
{
    open(state, false);
}

// A bare OpenSSL cipher over the same updates, no tag.
void rawCipher(benchmark::State& state, const char* name)
{
    const SymmetricKey key = benchKey();
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const unsigned char iv[16] = {};
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(kPiece), 'p');
    for (auto _ : state) {
        if (EVP_EncryptInit_ex2(ctx, cipher, key.data(), iv, nullptr) != 1)
            state.SkipWithError("init failed");
        for (int64_t i = 0; i < state.range(0); ++i) {
            int written = 0;
            if (EVP_EncryptUpdate(ctx, buffer.data(), &written, buffer.data(), static_cast<int>(kPiece)) != 1)
                state.SkipWithError("update failed");
        }
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    state.SetBytesProcessed(state.iterations() * state.range(0) * kPiece);
}

void BM_OpensslAes256Ctr(benchmark::State& state)
{
    rawCipher(state, "AES-256-CTR");
}

void BM_OpensslAes256Gcm(benchmark::State& state)
{
    rawCipher(state, "AES-256-GCM");
}

} // namespace

BENCHMARK(BM_StreamSealComposed)->Apply(pieces);
BENCHMARK(BM_StreamSealOpensslGcm)->Apply(pieces);
BENCHMARK(BM_StreamOpenComposed)->Apply(pieces);
BENCHMARK(BM_StreamOpenOpensslGcm)->Apply(pieces);
BENCHMARK(BM_OpensslAes256Ctr)->Apply(pieces);
BENCHMARK(BM_OpensslAes256Gcm)->Apply(pieces);

BENCHMARK_MAIN();
