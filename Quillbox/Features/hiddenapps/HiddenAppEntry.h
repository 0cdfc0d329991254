#pragma once

#include "Quillbox/Core/common/Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace Quillbox {

// One hidden app. Equality compares every field.
struct HiddenAppEntry {
    QUuid id;
    QString displayName;
    std::optional<QString> bundleIdentifier;
    std::optional<QString> version;
    QString storedFolderName; // the id in upper case + ".app"
    QString originalPath; // absolute, clean
    double addedAt = 0; // seconds since 2001-01-01 00:00:00 UTC
    qint64 sizeBytes = 0;
    std::optional<QString> symlinkDestination; // exactly as read from the hidden link

    [[nodiscard]] QString originalName() const;
    [[nodiscard]] bool isSymlink() const { return symlinkDestination.has_value(); }
    // An app image stored inside a generated bundle rather than a bundle of its own.
    [[nodiscard]] bool isAppImage() const;
    [[nodiscard]] QDateTime addedAtDateTime() const;

    friend bool operator==(const HiddenAppEntry&, const HiddenAppEntry&) = default;
};

// The canonical text of an identifier: 8-4-4-4-12 upper-case hexadecimal digits.
[[nodiscard]] QString canonicalIdText(const QUuid& id);
// Only that exact form (any letter case) is an identifier; anything else is absent.
[[nodiscard]] std::optional<QUuid> parseCanonicalId(const QString& text);

namespace HiddenAppsManifest {

// The largest manifest accepted; a real catalogue is a few kilobytes.
inline constexpr qint64 kMaximumFileSize = 8 * 1024 * 1024;

// Compact JSON: {"version":1,"entries":[…]}; absent optionals are left out, never null.
[[nodiscard]] QByteArray encode(const std::vector<HiddenAppEntry>& entries);
// The manifest is outside input even though it is sealed: every field is checked and one
// bad entry rejects the whole list (absent then). Bad: not an object or array where one
// belongs, a wrong type, an identifier not in canonical form or used twice, a stored name
// with "/" or without ".app", a relative or unclean original path, a NUL in any text.
[[nodiscard]] std::optional<std::vector<HiddenAppEntry>> decode(QByteArrayView json);

} // namespace HiddenAppsManifest

} // namespace Quillbox
