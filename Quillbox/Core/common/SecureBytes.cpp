#include "SecureBytes.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace Quillbox {

void secureWipe(void* data, std::size_t size)
{
    if (data != nullptr && size > 0)
        OPENSSL_cleanse(data, size);
}

void secureWipe(QString& text)
{
    if (!text.isEmpty()) {
        text.detach();
        secureWipe(text.data(), static_cast<std::size_t>(text.size()) * sizeof(QChar));
    }
    text.clear();
}

void secureWipe(QByteArray& bytes)
{
    if (!bytes.isEmpty()) {
        bytes.detach();
        secureWipe(bytes.data(), static_cast<std::size_t>(bytes.size()));
    }
    bytes.clear();
}

bool constantTimeEquals(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    if (a.isEmpty())
        return true;
    return CRYPTO_memcmp(a.data(), b.data(), static_cast<std::size_t>(a.size())) == 0;
}

SecureBytes::SecureBytes(std::size_t size)
    : m_bytes(size, 0)
{
}

SecureBytes::SecureBytes(QByteArrayView bytes)
    : m_bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()),
              reinterpret_cast<const std::uint8_t*>(bytes.data()) + bytes.size())
{
}

SecureBytes::SecureBytes(const SecureBytes& other) = default;

SecureBytes::SecureBytes(SecureBytes&& other) noexcept
    : m_bytes(std::move(other.m_bytes))
{
    other.m_bytes.clear();
}

SecureBytes& SecureBytes::operator=(const SecureBytes& other)
{
    if (this != &other) {
        clear();
        m_bytes = other.m_bytes;
    }
    return *this;
}

SecureBytes& SecureBytes::operator=(SecureBytes&& other) noexcept
{
    if (this != &other) {
        clear();
        m_bytes = std::move(other.m_bytes);
        other.m_bytes.clear();
    }
    return *this;
}

SecureBytes::~SecureBytes()
{
    clear();
}

SecureBytes SecureBytes::fromUtf8(const QString& text)
{
    // Encode straight into the wiped buffer: at most 3 bytes per UTF-16 unit.
    SecureBytes out;
    out.m_bytes.reserve(static_cast<std::size_t>(text.size()) * 3);
    const auto* units = text.utf16();
    const auto count = text.size();
    for (qsizetype i = 0; i < count; ++i) {
        char32_t cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = u'?'; // a lone surrogate becomes '?', exactly as QString::toUtf8 encodes it
        }
        auto push = [&](std::uint32_t b) { out.m_bytes.push_back(static_cast<std::uint8_t>(b)); };
        if (cp < 0x80) {
            push(cp);
        } else if (cp < 0x800) {
            push(0xC0 | (cp >> 6));
            push(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            push(0xE0 | (cp >> 12));
            push(0x80 | ((cp >> 6) & 0x3F));
            push(0x80 | (cp & 0x3F));
        } else {
            push(0xF0 | (cp >> 18));
            push(0x80 | ((cp >> 12) & 0x3F));
            push(0x80 | ((cp >> 6) & 0x3F));
            push(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

void SecureBytes::clear()
{
    // The buffer never grows after it is filled (fromUtf8 reserves up front), so the
    // live bytes are the only copy there is to wipe.
    secureWipe(m_bytes.data(), m_bytes.size());
    m_bytes.clear();
}

} // namespace Quillbox
