/*
 * Builds fixed 32-byte keys held in a SecureBytes buffer; a key can only be made through
 * fromBytes, and keys are compared in constant time.
 */
#include "SymmetricKey.h"

#include <cstring>

namespace Quillbox {

SymmetricKey::SymmetricKey()
    : m_bytes(kSize)
{
}

std::optional<SymmetricKey> SymmetricKey::fromBytes(QByteArrayView bytes)
{
    if (static_cast<std::size_t>(bytes.size()) != kSize)
        return std::nullopt;
    SymmetricKey key;
    std::memcpy(key.m_bytes.data(), bytes.data(), kSize);
    return key;
}

SymmetricKey::SymmetricKey(const SymmetricKey& other) = default;

SymmetricKey& SymmetricKey::operator=(const SymmetricKey& other)
{
    // Both sides always hold kSize bytes, so the bytes are copied into the buffer this key already
    // has and nothing new is allocated.
    if (this != &other)
        std::memcpy(m_bytes.data(), other.m_bytes.data(), kSize);
    return *this;
}

SymmetricKey::~SymmetricKey() = default; // SecureBytes wipes

bool operator==(const SymmetricKey& a, const SymmetricKey& b)
{
    return constantTimeEquals(a.view(), b.view());
}

} // namespace Quillbox
