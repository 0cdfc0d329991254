// Sealing, opening and key derivation, each next to the bare OpenSSL call it wraps, in
// the same run: the wrapper must cost (almost) nothing on top of the library.
#include "Quillbox/Core/crypto/CryptoEngine.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <vector>

using namespace Quillbox;

namespace {

SymmetricKey benchKey()
{
    // Dereferenced directly, on the assumption that 32 bytes always make a valid key.
    return *SymmetricKey::fromBytes(QByteArray(32, '\x42'));
}

void sizes(benchmark::internal::Benchmark* b)
{
    // 4096 bytes, 1 MiB and 64 MiB, so both per-call overhead and bulk throughput show.
    b->Arg(4 << 10)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);
}

void BM_QuillboxSeal(benchmark::State& state)
{
    const SymmetricKey key = benchKey();
    const QByteArray plain(state.range(0), 'p');
    for (auto _ : state) {
        auto sealed = CryptoEngine::shared().encrypt(plain, key);
        benchmark::DoNotOptimize(sealed.value().ciphertext.data());
    }
    // Counting plaintext bytes lets the wrapped and raw runs report the same MB/s for the same
    // work.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The same work with nothing around it: nonce, one-shot GCM over the buffer, tag, into a
// freshly allocated n + 28 byte output.
void BM_RawEvpSeal(benchmark::State& state)
{
    const QByteArray keyBytes(32, '\x42');
    const std::vector<unsigned char> plain(static_cast<size_t>(state.range(0)), 'p');
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    for (auto _ : state) {
        // The layout is a 12-byte nonce, n bytes of ciphertext, then a 16-byte tag: for 4096
        // bytes, 4124 in all, with the tag at 4108. Allocating it on every pass matches the
        // wrapper returning a fresh buffer.
        std::vector<unsigned char> out(plain.size() + 28);
        RAND_bytes(out.data(), 12);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int n = 0;
        EVP_EncryptInit_ex2(ctx, cipher, reinterpret_cast<const unsigned char*>(keyBytes.data()), out.data(), nullptr);
        EVP_EncryptUpdate(ctx, out.data() + 12, &n, plain.data(), static_cast<int>(plain.size()));
        // GCM writes nothing at the end, so n becomes 0 and the tag's offset is taken from
        // plain.size() instead.
        EVP_EncryptFinal_ex(ctx, out.data() + 12 + n, &n);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + 12 + plain.size());
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_free(cipher);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_QuillboxOpen(benchmark::State& state)
{
    const SymmetricKey key = benchKey();
    // Sealed once, outside the loop, so only opening is timed.
    const QByteArray sealed = CryptoEngine::shared().encrypt(QByteArray(state.range(0), 'p'), key).value().ciphertext;
    for (auto _ : state) {
        auto plain = CryptoEngine::shared().decryptFull(sealed, key);
        benchmark::DoNotOptimize(plain.value().data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_RawEvpOpen(benchmark::State& state)
{
    const SymmetricKey key = benchKey();
    const QByteArray sealed = CryptoEngine::shared().encrypt(QByteArray(state.range(0), 'p'), key).value().ciphertext;
    const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
    // Reads the wrapper's output with the same nonce, ciphertext and tag layout as the raw seal.
    const int n = static_cast<int>(sealed.size() - 28);
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    for (auto _ : state) {
        std::vector<unsigned char> out(static_cast<size_t>(n));
        unsigned char tag[16];
        // Copied out because the tag control call takes a writable pointer while the input is
        // const.
        std::memcpy(tag, in + 12 + n, 16);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int len = 0;
        EVP_DecryptInit_ex2(ctx, cipher, key.data(), in, nullptr);
        EVP_DecryptUpdate(ctx, out.data(), &len, in + 12, n);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag);
        // A mismatch stops the run with an error, which also shows when the assumed layout does
        // not fit the wrapper's output.
        if (EVP_DecryptFinal_ex(ctx, out.data() + len, &len) != 1)
            state.SkipWithError("tag mismatch");
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_free(cipher);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_QuillboxDeriveKey(benchmark::State& state)
{
    const QByteArray salt(32, 's');
    const QString password = QStringLiteral("correct horse battery staple");
    for (auto _ : state) {
        // Same iteration count, salt and 32-byte output as the raw PBKDF2 call below, so the two
        // times compare directly.
        auto key = KeyDerivation::shared().deriveKey(password, salt, 310000);
        benchmark::DoNotOptimize(key.value().data());
    }
}

void BM_RawPbkdf2(benchmark::State& state)
{
    const QByteArray salt(32, 's');
    const QByteArray password("correct horse battery staple");
    unsigned char out[32];
    for (auto _ : state) {
        PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), reinterpret_cast<const unsigned char*>(salt.data()),
                          static_cast<int>(salt.size()), 310000, EVP_sha256(), 32, out);
        benchmark::DoNotOptimize(out);
    }
}

} // namespace

// Each raw benchmark is registered just before its wrapped counterpart, so the pairs print next to
// each other.
BENCHMARK(BM_RawEvpSeal)->Apply(sizes);
BENCHMARK(BM_QuillboxSeal)->Apply(sizes);
BENCHMARK(BM_RawEvpOpen)->Apply(sizes);
BENCHMARK(BM_QuillboxOpen)->Apply(sizes);
// One derivation takes milliseconds, so a minimum of two seconds gathers enough iterations for a
// steady time.
BENCHMARK(BM_RawPbkdf2)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_QuillboxDeriveKey)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
