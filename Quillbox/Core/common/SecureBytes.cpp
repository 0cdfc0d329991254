#include "SecureBytes.h"

#include <openssl/crypto.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace Quillbox {

namespace {

// Keys, passwords and names are small; the secure heap holds plenty of them. Plaintext
// pieces of files are megabytes and get pages of their own.
constexpr std::size_t kSecureHeapSize = std::size_t(1) << 20;
constexpr std::size_t kSecureHeapMinimum = 32;
constexpr std::size_t kSecureHeapLargest = 16 * 1024;

bool secureHeapReady()
{
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        // 1: ready and locked; 2: ready, but the pages could not be locked (the memory-lock
        // limit is too low); both keep the heap out of core dumps.
        ready = CRYPTO_secure_malloc_initialized() || CRYPTO_secure_malloc_init(kSecureHeapSize, kSecureHeapMinimum) != 0;
    });
    return ready;
}

std::size_t pageRounded(std::size_t size)
{
    static const std::size_t page = [] {
        const long value = ::sysconf(_SC_PAGESIZE);
        return value > 0 ? std::size_t(value) : std::size_t(4096);
    }();
    return (size + page - 1) / page * page;
}

// Released large blocks are kept, wiped, for the next request of the same size: fresh
// pages cost a fault and a zero-fill each, which made streaming through 4 MiB pieces
// several times slower than through reused ones. Still out of dumps and locked.
class PagePool {
public:
    static constexpr std::size_t kKeptBytes = std::size_t(32) << 20;

    void* take(std::size_t length)
    {
        std::lock_guard guard(m_lock);
        for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
            if (it->second == length) {
                void* pages = it->first;
                m_keptBytes -= length;
                m_kept.erase(it);
                return pages;
            }
        }
        return nullptr;
    }

    bool keep(void* pages, std::size_t length)
    {
        std::lock_guard guard(m_lock);
        if (m_keptBytes + length > kKeptBytes)
            return false;
        m_kept.emplace_back(pages, length);
        m_keptBytes += length;
        return true;
    }

private:
    std::mutex m_lock;
    std::vector<std::pair<void*, std::size_t>> m_kept;
    std::size_t m_keptBytes = 0;
};

PagePool& pagePool()
{
    static auto* pool = new PagePool(); // never destroyed: blocks may come back during exit
    return *pool;
}

} // namespace

void* allocateSecret(std::size_t size)
{
    if (size == 0)
        size = 1;
    if (size <= kSecureHeapLargest && secureHeapReady()) {
        if (void* block = OPENSSL_secure_zalloc(size); block != nullptr && CRYPTO_secure_allocated(block))
            return block;
        else if (block != nullptr)
            OPENSSL_free(block);
    }
    const std::size_t length = pageRounded(size);
    if (void* kept = pagePool().take(length))
        return kept; // wiped when it was released
    void* pages = std::aligned_alloc(pageRounded(1), length);
    if (pages == nullptr)
        throw std::bad_alloc();
    (void)::madvise(pages, length, MADV_DONTDUMP);
    (void)::mlock(pages, length); // best effort: the limit may not allow it
    return pages;
}

void releaseSecret(void* data, std::size_t size) noexcept
{
    if (data == nullptr)
        return;
    if (size == 0)
        size = 1;
    if (CRYPTO_secure_malloc_initialized() && CRYPTO_secure_allocated(data)) {
        OPENSSL_secure_clear_free(data, size);
        return;
    }
    const std::size_t length = pageRounded(size);
    OPENSSL_cleanse(data, length);
    if (pagePool().keep(data, length))
        return;
    (void)::munlock(data, length);
    (void)::madvise(data, length, MADV_DODUMP);
    std::free(data);
}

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
