#pragma once

#include <QtGlobal>

#include <cstdint>

struct evp_cipher_st;
struct evp_cipher_ctx_st;

namespace Quillbox::Gcm {

// AES-256-GCM, fetched once: looking the algorithm up per call costs more than sealing a
// small value. Null only if the library lacks the cipher.
[[nodiscard]] const evp_cipher_st* cipher();

// Encrypts or decrypts `size` bytes from `in` to `out` (which may be the same buffer).
// OpenSSL takes int lengths, so larger inputs go through in slices.
[[nodiscard]] bool update(evp_cipher_ctx_st* ctx, bool encrypt, std::uint8_t* out, const std::uint8_t* in, qsizetype size);

} // namespace Quillbox::Gcm
