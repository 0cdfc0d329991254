#include "SymmetricKey.h"

#include <cstring>

namespace Quillbox {

std::optional<SymmetricKey> SymmetricKey::fromBytes(QByteArrayView bytes)
{
    if (static_cast<std::size_t>(bytes.size()) != kSize)
        return std::nullopt;
    SymmetricKey key;
    std::memcpy(key.m_bytes.data(), bytes.data(), kSize);
    return key;
}

SymmetricKey::SymmetricKey(const SymmetricKey& other)
    : m_bytes(other.m_bytes)
{
}

SymmetricKey& SymmetricKey::operator=(const SymmetricKey& other)
{
    if (this != &other)
        m_bytes = other.m_bytes;
    return *this;
}

SymmetricKey::~SymmetricKey()
{
    secureWipe(m_bytes.data(), m_bytes.size());
}

bool operator==(const SymmetricKey& a, const SymmetricKey& b)
{
    return constantTimeEquals(a.view(), b.view());
}

} // namespace Quillbox
