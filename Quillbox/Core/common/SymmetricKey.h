#pragma once

#include "SecureBytes.h"

#include <QByteArrayView>

#include <array>
#include <cstdint>
#include <optional>

namespace Quillbox {

// A 256-bit key. Wiped when destroyed or overwritten; compared in constant time; has no
// conversion to text, so it cannot end up in a message by accident. Its bytes live in
// secret memory (see allocateSecret), never inside the object itself.
class SymmetricKey final {
public:
    static constexpr std::size_t kSize = 32;

    // Only exactly 32 bytes make a key; anything else is absent.
    [[nodiscard]] static std::optional<SymmetricKey> fromBytes(QByteArrayView bytes);

    SymmetricKey(const SymmetricKey& other);
    SymmetricKey& operator=(const SymmetricKey& other);
    ~SymmetricKey();

    [[nodiscard]] const std::uint8_t* data() const { return m_bytes.data(); }
    [[nodiscard]] static constexpr std::size_t size() { return kSize; }
    [[nodiscard]] QByteArrayView view() const
    {
        return QByteArrayView(reinterpret_cast<const char*>(m_bytes.data()), static_cast<qsizetype>(kSize));
    }
    // A wiped copy of the raw bytes, for storing the key in the secret store.
    [[nodiscard]] SecureBytes exportBytes() const { return SecureBytes(view()); }

    friend bool operator==(const SymmetricKey& a, const SymmetricKey& b);

private:
    SymmetricKey();
    // In secret memory: out of core dumps, locked where the limit allows.
    SecureBytes m_bytes;
};

} // namespace Quillbox
