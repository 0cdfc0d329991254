#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Quillbox {

// Overwrites memory in a way the optimiser may not remove.
void secureWipe(void* data, std::size_t size);
// Wipes the characters of a string in place (detaching it first) and clears it.
void secureWipe(QString& text);
void secureWipe(QByteArray& bytes);

// Constant-time comparison for tags, markers and keys.
[[nodiscard]] bool constantTimeEquals(QByteArrayView a, QByteArrayView b);

// Memory for secrets: kept out of core dumps and locked in RAM where the process's
// memory-lock limit allows (never failing when it does not). Small blocks come from
// OpenSSL's secure heap, larger ones from pages of their own. Wiped before release.
[[nodiscard]] void* allocateSecret(std::size_t size);
void releaseSecret(void* data, std::size_t size) noexcept;

template <typename T>
struct SecretAllocator {
    using value_type = T;
    SecretAllocator() noexcept = default;
    template <typename U>
    SecretAllocator(const SecretAllocator<U>&) noexcept
    {
    }
    [[nodiscard]] T* allocate(std::size_t n) { return static_cast<T*>(allocateSecret(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { releaseSecret(p, n * sizeof(T)); }
    template <typename U>
    friend bool operator==(const SecretAllocator&, const SecretAllocator<U>&) noexcept
    {
        return true;
    }
};

// A byte buffer for secrets: wiped when it is cleared, resized or destroyed, never
// implicitly shared (unlike QByteArray), never printed, and kept out of core dumps.
class SecureBytes final {
public:
    SecureBytes() = default;
    explicit SecureBytes(std::size_t size);
    explicit SecureBytes(QByteArrayView bytes);
    SecureBytes(const SecureBytes& other);
    SecureBytes(SecureBytes&& other) noexcept;
    SecureBytes& operator=(const SecureBytes& other);
    SecureBytes& operator=(SecureBytes&& other) noexcept;
    ~SecureBytes();

    // The UTF-8 bytes of a text, without an intermediate unwiped copy.
    static SecureBytes fromUtf8(const QString& text);

    [[nodiscard]] std::uint8_t* data() { return m_bytes.data(); }
    [[nodiscard]] const std::uint8_t* data() const { return m_bytes.data(); }
    [[nodiscard]] std::size_t size() const { return m_bytes.size(); }
    [[nodiscard]] bool isEmpty() const { return m_bytes.empty(); }
    [[nodiscard]] QByteArrayView view() const
    {
        return QByteArrayView(reinterpret_cast<const char*>(m_bytes.data()), static_cast<qsizetype>(m_bytes.size()));
    }
    void clear();

    friend bool operator==(const SecureBytes& a, const SecureBytes& b) { return constantTimeEquals(a.view(), b.view()); }

private:
    std::vector<std::uint8_t, SecretAllocator<std::uint8_t>> m_bytes;
};

} // namespace Quillbox
