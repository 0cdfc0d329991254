#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace Quillbox {

// Where an app's icon comes from, found without decoding anything: the bytes of an image
// file, or the name of a theme icon. Both empty when nothing names one; the screen then
// shows the generic application icon.
struct AppIconSource {
    QByteArray imageData;
    QString themeName;

    [[nodiscard]] bool isEmpty() const { return imageData.isEmpty() && themeName.isEmpty(); }
};

// App icons come from bundles and desktop entries that anyone could have made, so every
// read is bounded and refuses links, special files and anything that would block.
namespace AppIcons {

// Larger icon files are not read at all; real ones are a few hundred kilobytes at most.
inline constexpr qint64 kMaximumFileSize = 2 * 1024 * 1024;

// A regular file's bytes: the last component is not followed when it is a link, nothing
// blocks on a special file, and a file over the limit is refused unread.
[[nodiscard]] std::optional<QByteArray> readIconFile(const QString& path);

// The bundle's own icon: the file named by CFBundleIconFile in Contents/Resources, tried
// first with the image suffixes this desktop decodes (a bare name usually means an .icns,
// which it does not), else "AppIcon". The bundle folder itself and every folder on the way
// are opened without following links.
[[nodiscard]] std::optional<QByteArray> bundleIcon(const QString& bundlePath);

// A theme icon name is one plain word: never a path.
[[nodiscard]] bool isThemeName(const QString& name);

} // namespace AppIcons

} // namespace Quillbox
