#pragma once

#include "../common/Result.h"

#include <QString>

namespace Quillbox::HiddenFlag {

// The hidden flag of a file or folder, kept the freedesktop way: the item's name listed
// in the `.hidden` file of its folder (honoured by the common Linux file managers).
[[nodiscard]] Status set(const QString& path, bool hidden);
[[nodiscard]] bool isSet(const QString& path);

} // namespace Quillbox::HiddenFlag
