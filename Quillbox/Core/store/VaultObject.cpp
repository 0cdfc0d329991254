/*
 * Converts item types to and from the text stored for them, and identifiers to and from their
 * canonical text; unknown type text and out-of-range enum values both come out as file.
 */
#include "VaultObject.h"

namespace Quillbox {

QString rawValue(VaultObjectType type)
{
    switch (type) {
    case VaultObjectType::file:
        return QStringLiteral("file");
    case VaultObjectType::folder:
        return QStringLiteral("folder");
    case VaultObjectType::project:
        return QStringLiteral("project");
    }
    // Reached only by a value outside the three enumerators, which is stored as file, as
    // vaultObjectTypeFromRaw reads unknown text.
    return QStringLiteral("file");
}

VaultObjectType vaultObjectTypeFromRaw(const QString& raw)
{
    if (raw == QLatin1StringView("folder"))
        return VaultObjectType::folder;
    if (raw == QLatin1StringView("project"))
        return VaultObjectType::project;
    return VaultObjectType::file;
}

QString uuidText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> parseCanonicalUuid(QStringView text)
{
    // The length check and the scan below reject braces and any other layout before QUuid parses
    // the text.
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < 36; ++i) {
        const QChar c = text[i];
        const bool hyphenPosition = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphenPosition) {
            if (c != u'-')
                return std::nullopt;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return std::nullopt;
        }
    }
    const QUuid id = QUuid::fromString(text);
    // A null result also marks a parse failure, so the all-zero text is let through on its own.
    if (id.isNull() && text != QLatin1StringView("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return id;
}

} // namespace Quillbox
