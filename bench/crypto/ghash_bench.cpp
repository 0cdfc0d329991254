// GHASH throughput: the 512-bit path and the portable one (OpenSSL's GMAC underneath)
// next to a bare OpenSSL GMAC over the same bytes, and the whole tag check around them.
#include "Quillbox/Core/crypto/Ghash.h"
#include "Quillbox/Core/crypto/StreamCipher.h"

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <vector>

using namespace Quillbox;

namespace {

SymmetricKey benchKey()
{
    return *SymmetricKey::fromBytes(QByteArray(32, '\x42'));
}

void sizes(benchmark::internal::Benchmark* b)
{
    b->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
}

// One GMAC per iteration: init, one update over the buffer, final.
void BM_OpensslGmac(benchmark::State& state)
{
    const SymmetricKey key = benchKey();
    const std::vector<unsigned char> data(static_cast<size_t>(state.range(0)), 'c');
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "GMAC", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    char cipherName[] = "AES-256-GCM";
    unsigned char iv[12] = {};
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipherName, 0),
        OSSL_PARAM_construct_octet_string(OSSL_MAC_PARAM_IV, iv, sizeof iv),
        OSSL_PARAM_construct_end(),
    };
    for (auto _ : state) {
        unsigned char tag[16];
        size_t length = 0;
        if (EVP_MAC_init(ctx, key.data(), 32, params) != 1 || EVP_MAC_update(ctx, data.data(), data.size()) != 1
            || EVP_MAC_final(ctx, tag, &length, sizeof tag) != 1)
            state.SkipWithError("GMAC failed");
        benchmark::DoNotOptimize(tag);
    }
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// One accumulator per iteration over the buffer, on the path given by the argument.
void ghashOnPath(benchmark::State& state, bool wide)
{
    if (wide && !Ghash::fastPathSupported()) {
        state.SkipWithError("no AVX-512 with VPCLMULQDQ on this CPU");
        return;
    }
    Ghash::setFastPathAllowed(wide);
    const auto key = Ghash::Key::create(benchKey());
    Ghash::setFastPathAllowed(true);
    const std::vector<unsigned char> data(static_cast<size_t>(state.range(0)), 'c');
    for (auto _ : state) {
        Ghash::Accumulator accumulator(key);
        if (!accumulator.update(data.data(), data.size()))
            state.SkipWithError("update failed");
        auto value = accumulator.finish();
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_GhashWide(benchmark::State& state)
{
    ghashOnPath(state, true);
}

void BM_GhashPortable(benchmark::State& state)
{
    ghashOnPath(state, false);
}

// The whole check of one payload: key setup, one run over the ciphertext, the tag compare.
void BM_PayloadCheck(benchmark::State& state)
{
    const SymmetricKey key = benchKey();
    const std::vector<unsigned char> data(static_cast<size_t>(state.range(0)), 'c');
    const QByteArray nonce(12, 'n');
    const QByteArray tag(16, 't');
    for (auto _ : state) {
        auto authenticator = SegmentedAuthenticator::begin(key, nonce);
        if (!authenticator) {
            state.SkipWithError("begin failed");
            break;
        }
        std::vector<SegmentedAuthenticator::Run> runs;
        runs.push_back(authenticator->run(0));
        if (!runs.front().update(data.data(), static_cast<qsizetype>(data.size())))
            state.SkipWithError("update failed");
        benchmark::DoNotOptimize(authenticator->finish(std::move(runs), static_cast<qint64>(data.size()), tag).ok());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(BM_OpensslGmac)->Apply(sizes);
BENCHMARK(BM_GhashWide)->Apply(sizes);
BENCHMARK(BM_GhashPortable)->Apply(sizes);
BENCHMARK(BM_PayloadCheck)->Apply(sizes);

BENCHMARK_MAIN();
