#include "GcmPrimitive.h"

#include <openssl/evp.h>

#include <algorithm>

namespace Quillbox::Gcm {

const EVP_CIPHER* cipher()
{
    static EVP_CIPHER* aes256gcm = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return aes256gcm;
}

bool update(EVP_CIPHER_CTX* ctx, bool encrypt, std::uint8_t* out, const std::uint8_t* in, qsizetype size)
{
    constexpr qsizetype kSlice = qsizetype(1) << 30;
    while (size > 0) {
        const int n = static_cast<int>(std::min(size, kSlice));
        int written = 0;
        const int ok = encrypt ? EVP_EncryptUpdate(ctx, out, &written, in, n) : EVP_DecryptUpdate(ctx, out, &written, in, n);
        if (ok != 1 || written != n)
            return false;
        in += n;
        out += n;
        size -= n;
    }
    return true;
}

} // namespace Quillbox::Gcm
