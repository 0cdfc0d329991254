#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>
#include <utility>
#include <vector>

namespace Quillbox {

// The facts of an application bundle's Contents/Info.plist. The file comes from whatever
// the user picked, so it is read with care: a bounded size, no entity declarations, and
// an executable name of exactly one path component.
class BundleInfo final {
public:
    static constexpr qint64 kMaximumPlistSize = 1024 * 1024;

    // Absent when `bundlePath` is not a folder with a readable, well-formed Info.plist.
    [[nodiscard]] static std::optional<BundleInfo> read(const QString& bundlePath);
    // The same from the property list's bytes.
    [[nodiscard]] static std::optional<BundleInfo> parse(const QByteArray& plist);

    // A text value; absent when missing or not text.
    [[nodiscard]] std::optional<QString> text(const QString& key) const;
    [[nodiscard]] std::optional<QString> bundleIdentifier() const;
    // CFBundleExecutable when it is one plain file name.
    [[nodiscard]] std::optional<QString> executableName() const;
    // Contents/MacOS/<executable> inside the bundle.
    [[nodiscard]] std::optional<QString> executablePath(const QString& bundlePath) const;

private:
    std::vector<std::pair<QString, QVariant>> m_values; // top-level strings and booleans
};

// An XML property list with a top-level dictionary of texts and booleans, in the given
// order. Every text is escaped for XML.
[[nodiscard]] QByteArray serializePlist(const std::vector<std::pair<QString, QVariant>>& values);

} // namespace Quillbox
