#pragma once

#include <QByteArray>
#include <QString>

// Small facts about paths that hiding, restoring, recovering and the running-copy checks
// of the hidden-apps service all ask.
namespace Quillbox::HiddenAppsPaths {

inline const QString appImageSuffix = QStringLiteral(".AppImage");

[[nodiscard]] QByteArray native(const QString& path);
[[nodiscard]] bool isInside(const QString& path, const QString& folder);
// Resolves links where the item exists; the standardized path otherwise.
[[nodiscard]] QString canonicalOrStandard(const QString& path);
[[nodiscard]] bool looksLikeAppImage(const QString& path);
[[nodiscard]] bool isRegularExecutable(const QString& path);
[[nodiscard]] QString baseName(const QString& path);

} // namespace Quillbox::HiddenAppsPaths
