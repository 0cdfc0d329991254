// Sealing and opening a value piece by piece the way the file streams do it, through one
// 4 MiB buffer, next to the same loop of bare OpenSSL calls (AES-256-GCM init, updates,
// final, tag) in the same run: the streams must cost (almost) nothing on top of it.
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

void setBytes(benchmark::State& state)
{
    state.SetBytesProcessed(state.iterations() * state.range(0) * kPiece);
}

void BM_StreamSeal(benchmark::State& state)
{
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
    setBytes(state);
}

// The tag never matches (the buffer is decrypted again and again in place); checking it
// costs the same.
void BM_StreamOpen(benchmark::State& state)
{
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
    setBytes(state);
}

// The same work as the streams with nothing around them: a context per value, in-place
// updates, final and tag.
void rawEvp(benchmark::State& state, bool encrypt)
{
    const SymmetricKey key = benchKey();
    const unsigned char nonce[12] = {};
    unsigned char tag[16] = { 't' };
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(kPiece), 'p');
    for (auto _ : state) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        const int ready = encrypt ? EVP_EncryptInit_ex2(ctx, EVP_aes_256_gcm(), key.data(), nonce, nullptr)
                                  : EVP_DecryptInit_ex2(ctx, EVP_aes_256_gcm(), key.data(), nonce, nullptr);
        if (ready != 1)
            state.SkipWithError("init failed");
        int written = 0;
        for (int64_t i = 0; i < state.range(0); ++i) {
            const int ok = encrypt ? EVP_EncryptUpdate(ctx, buffer.data(), &written, buffer.data(), static_cast<int>(kPiece))
                                   : EVP_DecryptUpdate(ctx, buffer.data(), &written, buffer.data(), static_cast<int>(kPiece));
            if (ok != 1)
                state.SkipWithError("update failed");
        }
        unsigned char none[16];
        if (encrypt) {
            EVP_EncryptFinal_ex(ctx, none, &written);
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
        } else {
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag);
            benchmark::DoNotOptimize(EVP_DecryptFinal_ex(ctx, none, &written));
        }
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(tag);
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

void BM_RawEvpStreamSeal(benchmark::State& state)
{
    rawEvp(state, true);
}

void BM_RawEvpStreamOpen(benchmark::State& state)
{
    rawEvp(state, false);
}

} // namespace

BENCHMARK(BM_RawEvpStreamSeal)->Apply(pieces);
BENCHMARK(BM_StreamSeal)->Apply(pieces);
BENCHMARK(BM_RawEvpStreamOpen)->Apply(pieces);
BENCHMARK(BM_StreamOpen)->Apply(pieces);

BENCHMARK_MAIN();
