/*
 * Wraps OpenSSL's AES-256-GCM in steps that callers run in order on one context: start with the
 * key and nonce, any number of update calls, then finishSeal or finishOpen. The cipher object is
 * fetched once and shared by every context.
 */
#include "GcmPrimitive.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace Quillbox::Gcm {

namespace {

constexpr int kTagBytes = 16;

} // namespace

const EVP_CIPHER* cipher()
{
    // The static is initialised once, without races between threads, and never freed, so the
    // returned pointer stays valid for the whole run.
    static EVP_CIPHER* aes256gcm = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return aes256gcm;
}

void ContextDeleter::operator()(EVP_CIPHER_CTX* ctx) const
{
    EVP_CIPHER_CTX_free(ctx);
}

Context start(bool encrypt, const std::uint8_t* key, const std::uint8_t* nonce)
{
    Context ctx(EVP_CIPHER_CTX_new());
    if (!ctx || cipher() == nullptr)
        return nullptr;
    // The default IV length of GCM is the 12 bytes of our nonce.
    const int ok = encrypt ? EVP_EncryptInit_ex2(ctx.get(), cipher(), key, nonce, nullptr)
                           : EVP_DecryptInit_ex2(ctx.get(), cipher(), key, nonce, nullptr);
    if (ok != 1)
        return nullptr;
    return ctx;
}

bool update(EVP_CIPHER_CTX* ctx, bool encrypt, std::uint8_t* out, const std::uint8_t* in, qsizetype size)
{
    constexpr qsizetype kSlice = qsizetype(1) << 30;
    while (size > 0) {
        const int n = static_cast<int>(std::min(size, kSlice));
        int written = 0;
        const int ok = encrypt ? EVP_EncryptUpdate(ctx, out, &written, in, n) : EVP_DecryptUpdate(ctx, out, &written, in, n);
        // GCM writes exactly as many bytes as it reads, so a short write counts as failure.
        // Example: 3 GiB goes through as three 1 GiB slices.
        if (ok != 1 || written != n)
            return false;
        in += n;
        out += n;
        size -= n;
    }
    return true;
}

bool finishSeal(EVP_CIPHER_CTX* ctx, std::uint8_t* tag)
{
    // GCM has no padding: Final writes nothing.
    std::uint8_t none[16];
    int finalLength = 0;
    return EVP_EncryptFinal_ex(ctx, none, &finalLength) == 1 && finalLength == 0
        && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, tag) == 1;
}

bool finishOpen(EVP_CIPHER_CTX* ctx, const std::uint8_t* tag)
{
    // The control call takes a mutable pointer.
    std::uint8_t copy[kTagBytes];
    std::memcpy(copy, tag, kTagBytes);
    std::uint8_t none[16];
    int finalLength = 0;
    // The expected tag must be set before Final, and Final then fails if the tag does not match.
    return EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, copy) == 1 && EVP_DecryptFinal_ex(ctx, none, &finalLength) == 1
        && finalLength == 0;
}

} // namespace Quillbox::Gcm
