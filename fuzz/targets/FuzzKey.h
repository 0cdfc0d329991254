#pragma once

#include "Quillbox/Core/common/SymmetricKey.h"

namespace Quillbox::Fuzz {

// The key the sealed-input targets open and seal with.
inline const SymmetricKey& fuzzKey()
{
    static const SymmetricKey key = *SymmetricKey::fromBytes(QByteArrayView("QELT fuzz key, 32 bytes exactly!"));
    return key;
}

} // namespace Quillbox::Fuzz
