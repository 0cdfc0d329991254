/*
 * Converts between VaultObject fields and the parameters and columns of statements on the objects
 * table. decodeRow reads columns in DatabaseManager::objectColumns order, and bindFields fills the
 * eleven non-id fields, so the SQL a caller prepares must match both orders. Dates are stored as
 * fractional Unix seconds, tags as a compact JSON array of strings, names as blobs and ids as UUID
 * text. Decoding treats the file as outside input: a bad id drops the row, a bad parent becomes no
 * parent, bad tags become an empty list and an out-of-range date becomes an invalid QDateTime.
 */
#include "DatabaseRows.h"

#include "../vault/VaultManifest.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace Quillbox::DatabaseRows {

void bindText(sqlite3_stmt* s, int index, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the local utf8 buffer may go when the
    // function returns; the explicit byte length means no terminator is needed.
    sqlite3_bind_text(s, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}

void bindBlob(sqlite3_stmt* s, int index, const QByteArray& bytes)
{
    // A zero-length blob, never NULL: the column is NOT NULL.
    sqlite3_bind_blob64(s, index, bytes.isEmpty() ? "" : bytes.constData(), static_cast<sqlite3_uint64>(bytes.size()),
                        SQLITE_TRANSIENT);
}

double toUnixSeconds(const QDateTime& t)
{
    // Keeps millisecond precision as a fraction, e.g. 1500 ms since the epoch becomes 1.5.
    return static_cast<double>(t.toMSecsSinceEpoch()) / 1000.0;
}

QDateTime fromUnixSeconds(double seconds)
{
    // The database file is outside input: a number beyond any real date (or NaN) would
    // overflow the conversion to milliseconds, so it is no date at all.
    if (!(std::fabs(seconds) <= kReferenceSecondsLimit))
        return QDateTime();
    // Rounds back to whole milliseconds in UTC, e.g. 1.5 becomes 1500 ms.
    return QDateTime::fromMSecsSinceEpoch(qRound64(seconds * 1000.0), Qt::UTC);
}

QString encodeTags(const QStringList& tags)
{
    const QByteArray json = QJsonDocument(QJsonArray::fromStringList(tags)).toJson(QJsonDocument::Compact);
    // An empty list encodes as "[]", the form decodeTags recognises without parsing.
    return json.isEmpty() ? QStringLiteral("[]") : QString::fromUtf8(json);
}

QStringList decodeTags(const unsigned char* text, int length)
{
    if (text == nullptr)
        return {};
    // The length is tested before the bytes, so a shorter value is never read past its end.
    if (length == 2 && text[0] == '[' && text[1] == ']') // what every row holds; no parser needed
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(text), length));
    if (!doc.isArray())
        return {};
    QStringList tags;
    for (const QJsonValue& v : doc.array()) {
        // One non-string element drops the whole list, not just that element.
        if (!v.isString())
            return {};
        tags.append(v.toString());
    }
    return tags;
}

QString columnText(sqlite3_stmt* s, int column)
{
    // The text pointer is fetched before the byte count, the order SQLite needs for the count to
    // describe that text; a NULL column gives an empty string.
    const auto* text = sqlite3_column_text(s, column);
    if (text == nullptr)
        return {};
    return QString::fromUtf8(reinterpret_cast<const char*>(text), sqlite3_column_bytes(s, column));
}

std::optional<VaultObject> decodeRow(sqlite3_stmt* s)
{
    // A row without a usable id cannot be addressed, so it is skipped rather than returned
    // half-filled.
    if (sqlite3_column_type(s, 0) == SQLITE_NULL)
        return std::nullopt;
    const QUuid id = QUuid::fromString(columnText(s, 0));
    if (id.isNull())
        return std::nullopt;
    VaultObject o { VaultObject::Uninitialized {} };
    o.id = id;
    if (sqlite3_column_type(s, 1) != SQLITE_NULL) {
        const QUuid parent = QUuid::fromString(columnText(s, 1));
        // A parent that does not parse leaves parentID empty, so the item reads as being at the
        // top level.
        if (!parent.isNull())
            o.parentID = parent;
    }
    const void* blob = sqlite3_column_blob(s, 2);
    const int blobSize = sqlite3_column_bytes(s, 2);
    // A NULL or empty blob both give an empty name.
    o.name = blob != nullptr && blobSize > 0 ? QByteArray(static_cast<const char*>(blob), blobSize) : QByteArray();
    // A NULL type reads as a file; other text goes through vaultObjectTypeFromRaw.
    o.type = sqlite3_column_type(s, 3) == SQLITE_NULL ? VaultObjectType::file : vaultObjectTypeFromRaw(columnText(s, 3));
    o.objectID = columnText(s, 4);
    o.size = sqlite3_column_int64(s, 5);
    o.createdAt = fromUnixSeconds(sqlite3_column_double(s, 6));
    o.modifiedAt = fromUnixSeconds(sqlite3_column_double(s, 7));
    o.tags = decodeTags(sqlite3_column_text(s, 8), sqlite3_column_bytes(s, 8));
    o.isFavorite = sqlite3_column_int64(s, 9) != 0;
    o.isInTrash = sqlite3_column_int64(s, 10) != 0;
    o.encryptionVersion = sqlite3_column_int(s, 11);
    return o;
}

void bindFields(sqlite3_stmt* s, int first, const VaultObject& o)
{
    // Parameters follow objectColumns without id: parent, name, type, object id, size, created,
    // modified, tags, favourite, trash, encryption version; with first = 2 they fill parameters 2
    // to 12.
    int i = first;
    if (o.parentID)
        bindText(s, i++, uuidText(*o.parentID));
    else
        sqlite3_bind_null(s, i++);
    bindBlob(s, i++, o.name);
    bindText(s, i++, rawValue(o.type));
    bindText(s, i++, o.objectID);
    sqlite3_bind_int64(s, i++, o.size);
    sqlite3_bind_double(s, i++, toUnixSeconds(o.createdAt));
    sqlite3_bind_double(s, i++, toUnixSeconds(o.modifiedAt));
    bindText(s, i++, encodeTags(o.tags));
    sqlite3_bind_int(s, i++, o.isFavorite ? 1 : 0);
    sqlite3_bind_int(s, i++, o.isInTrash ? 1 : 0);
    sqlite3_bind_int(s, i++, static_cast<int>(o.encryptionVersion));
}

} // namespace Quillbox::DatabaseRows
