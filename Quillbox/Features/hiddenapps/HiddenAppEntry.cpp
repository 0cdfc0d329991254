/*
 * Converts hidden-app records to and from a compact JSON manifest, an object holding "version" and
 * an "entries" array, and validates each entry as it is decoded. decode parses the document, then
 * decodeEntry checks each entry's types, id, size, optional texts, stored folder name and original
 * path. One bad or repeated entry rejects the whole manifest. encode writes the same keys back,
 * leaving optional ones out when absent. It writes ids in the uppercase form that parseCanonicalId
 * accepts on the way back.
 */
#include "HiddenAppEntry.h"

#include "Quillbox/Core/vault/VaultManifest.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>

#include <limits>

namespace Quillbox {

namespace {

bool hasNul(const QString& text)
{
    return text.contains(QChar(u'\0'));
}

// There are three outcomes: a missing key gives nullopt and leaves `bad` alone, a wrong type or a
// NUL sets `bad`, and anything else gives the text. `bad` accumulates, so decodeEntry checks it
// once after all three calls.
std::optional<QString> optionalText(const QJsonObject& object, const char* key, bool& bad)
{
    const QJsonValue value = object.value(QLatin1StringView(key));
    if (value.isUndefined())
        return std::nullopt;
    if (!value.isString() || hasNul(value.toString())) {
        bad = true;
        return std::nullopt;
    }
    return value.toString();
}

std::optional<HiddenAppEntry> decodeEntry(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QLatin1StringView("id"));
    const QJsonValue name = object.value(QLatin1StringView("displayName"));
    const QJsonValue stored = object.value(QLatin1StringView("storedFolderName"));
    const QJsonValue original = object.value(QLatin1StringView("originalPath"));
    const QJsonValue added = object.value(QLatin1StringView("addedAt"));
    const QJsonValue size = object.value(QLatin1StringView("sizeBytes"));
    // JSON numbers are all doubles to QJsonValue, so isDouble accepts any number here.
    // Integer-ness is checked below.
    if (!id.isString() || !name.isString() || !stored.isString() || !original.isString() || !added.isDouble() || !size.isDouble())
        return std::nullopt;
    HiddenAppEntry entry;
    // Besides the pattern, an unparsable id refuses the entry rather than getting a fresh one.
    const auto parsed = parseCanonicalId(id.toString());
    if (!parsed)
        return std::nullopt;
    entry.id = *parsed;
    entry.displayName = name.toString();
    entry.storedFolderName = stored.toString();
    entry.originalPath = original.toString();
    entry.addedAt = added.toDouble();
    constexpr qint64 notInteger = std::numeric_limits<qint64>::min();
    // toInteger returns the fallback for a number that is not a whole qint64, such as 12.5. The
    // minimum value marks that case, and negative sizes are refused along with it.
    entry.sizeBytes = size.toInteger(notInteger);
    if (entry.sizeBytes == notInteger || entry.sizeBytes < 0)
        return std::nullopt;
    bool bad = false;
    entry.bundleIdentifier = optionalText(object, "bundleIdentifier", bad);
    entry.version = optionalText(object, "version", bad);
    entry.symlinkDestination = optionalText(object, "symlinkDestination", bad);
    // The three required texts get the same NUL check the optional ones got in optionalText.
    if (bad || hasNul(entry.displayName) || hasNul(entry.storedFolderName) || hasNul(entry.originalPath))
        return std::nullopt;
    // The stored bundle sits directly inside the hidden-apps folder.
    const QString& folder = entry.storedFolderName;
    // "Foo.app" passes. ".app" is only four characters and is refused, and so is "a/Foo.app".
    if (folder.contains(QLatin1Char('/')) || !folder.endsWith(QLatin1StringView(".app")) || folder.size() <= 4)
        return std::nullopt;
    // The gate goes to the original path: it must name one place, absolute and clean.
    const QString& path = entry.originalPath;
    // "/opt/Foo.app" passes. "/opt//Foo.app" and "/opt/x/../Foo.app" change under cleanPath and
    // are refused, as is "/" itself.
    if (!path.startsWith(QLatin1Char('/')) || path == QLatin1StringView("/") || QDir::cleanPath(path) != path)
        return std::nullopt;
    return entry;
}

} // namespace

QString HiddenAppEntry::originalName() const
{
    // With no slash the whole path is the name. Decoded entries always start with one.
    const qsizetype slash = originalPath.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? originalPath : originalPath.mid(slash + 1);
}

bool HiddenAppEntry::isAppImage() const
{
    // The suffix test is case-sensitive, and an entry that is a link never counts as an AppImage
    // whatever its name.
    return !isSymlink() && originalName().endsWith(QLatin1StringView(".AppImage"));
}

QDateTime HiddenAppEntry::addedAtDateTime() const
{
    // No date (rather than a refused app) for a number beyond any real one.
    return fromReferenceSeconds(addedAt);
}

QString canonicalIdText(const QUuid& id)
{
    // Hyphenated uppercase hex without braces, the only form decode accepts.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> parseCanonicalId(const QString& text)
{
    // The pattern refuses braces and surrounding text that QUuid::fromString alone would accept.
    // Case is free on input. The expression is built once and reused.
    static const QRegularExpression pattern(QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    const QUuid id = QUuid::fromString(text);
    if (id.isNull())
        return std::nullopt;
    return id;
}

namespace HiddenAppsManifest {

QByteArray encode(const std::vector<HiddenAppEntry>& entries)
{
    QJsonArray array;
    for (const HiddenAppEntry& entry : entries) {
        QJsonObject object;
        object.insert(QStringLiteral("id"), canonicalIdText(entry.id));
        object.insert(QStringLiteral("displayName"), entry.displayName);
        if (entry.bundleIdentifier)
            object.insert(QStringLiteral("bundleIdentifier"), *entry.bundleIdentifier);
        if (entry.version)
            object.insert(QStringLiteral("version"), *entry.version);
        object.insert(QStringLiteral("storedFolderName"), entry.storedFolderName);
        object.insert(QStringLiteral("originalPath"), entry.originalPath);
        object.insert(QStringLiteral("addedAt"), entry.addedAt);
        object.insert(QStringLiteral("sizeBytes"), entry.sizeBytes);
        if (entry.symlinkDestination)
            object.insert(QStringLiteral("symlinkDestination"), *entry.symlinkDestination);
        array.append(object);
    }
    QJsonObject manifest;
    // decode requires this value to be a number but never checks which one.
    manifest.insert(QStringLiteral("version"), 1);
    manifest.insert(QStringLiteral("entries"), array);
    return QJsonDocument(manifest).toJson(QJsonDocument::Compact);
}

std::optional<std::vector<HiddenAppEntry>> decode(QByteArrayView json)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(json.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject manifest = document.object();
    // The format version is read but not checked; it must still be a number.
    if (!manifest.value(QLatin1StringView("version")).isDouble() || !manifest.value(QLatin1StringView("entries")).isArray())
        return std::nullopt;
    std::vector<HiddenAppEntry> entries;
    // A repeated id rejects the whole manifest rather than keeping either copy.
    QSet<QUuid> seen;
    for (const QJsonValue& value : manifest.value(QLatin1StringView("entries")).toArray()) {
        auto entry = decodeEntry(value);
        // A bad entry is never skipped: it rejects the whole manifest.
        if (!entry || seen.contains(entry->id))
            return std::nullopt;
        seen.insert(entry->id);
        entries.push_back(std::move(*entry));
    }
    // An empty entries array gives an empty list, not nullopt.
    return entries;
}

} // namespace HiddenAppsManifest

} // namespace Quillbox
