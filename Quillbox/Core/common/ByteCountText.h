#pragma once

#include <QString>

namespace Quillbox {

// A byte count in the style of file sizes: KB, MB and GB (1000-based), "Zero KB" for none.
// The files list, the storage figures and the hidden-app cards all show sizes this way.
[[nodiscard]] QString fileStyleByteCount(qint64 bytes);

} // namespace Quillbox
