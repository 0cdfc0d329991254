#pragma once

#include <QtGlobal>

#include <cstdint>
#include <memory>

struct evp_cipher_st;
struct evp_cipher_ctx_st;

namespace Quillbox::Gcm {

// OpenSSL's AES-256-GCM, fetched once: looking the algorithm up on every init costs more
// than sealing a small value. Null only if the library lacks the cipher.
[[nodiscard]] const evp_cipher_st* cipher();

struct ContextDeleter {
    void operator()(evp_cipher_ctx_st* ctx) const;
};
// An OpenSSL cipher context, freed (and with it the key schedule wiped) on destruction.
using Context = std::unique_ptr<evp_cipher_ctx_st, ContextDeleter>;

// A new context set up for sealing or opening under `key` (32 bytes) and `nonce`
// (12 bytes); null when the library fails.
[[nodiscard]] Context start(bool encrypt, const std::uint8_t* key, const std::uint8_t* nonce);

// Encrypts or decrypts `size` bytes from `in` to `out` (which may be the same buffer).
// OpenSSL takes int lengths, so larger inputs go through in slices.
[[nodiscard]] bool update(evp_cipher_ctx_st* ctx, bool encrypt, std::uint8_t* out, const std::uint8_t* in, qsizetype size);

// Ends sealing and writes the 16-byte tag.
[[nodiscard]] bool finishSeal(evp_cipher_ctx_st* ctx, std::uint8_t* tag);

// Ends opening: whether `tag` (16 bytes) is the tag of everything decrypted. OpenSSL
// compares in constant time.
[[nodiscard]] bool finishOpen(evp_cipher_ctx_st* ctx, const std::uint8_t* tag);

} // namespace Quillbox::Gcm
