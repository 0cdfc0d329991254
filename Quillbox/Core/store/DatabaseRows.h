#pragma once

#include "VaultObject.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <sqlite3.h>

#include <memory>
#include <optional>

// How a VaultObject travels to and from a row of `objects`: the database manager's binding
// and decoding, kept apart from its connection handling.
namespace Quillbox::DatabaseRows {

struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

void bindText(sqlite3_stmt* s, int index, const QString& text);
void bindBlob(sqlite3_stmt* s, int index, const QByteArray& bytes);
[[nodiscard]] double toUnixSeconds(const QDateTime& t);
[[nodiscard]] QDateTime fromUnixSeconds(double seconds);
[[nodiscard]] QString encodeTags(const QStringList& tags);
[[nodiscard]] QStringList decodeTags(const unsigned char* text, int length);
[[nodiscard]] QString columnText(sqlite3_stmt* s, int column);
// A row in the column order of DatabaseManager::objectColumns; absent when its id is not one.
[[nodiscard]] std::optional<VaultObject> decodeRow(sqlite3_stmt* s);
// Binds the eleven non-id fields in column order starting at `first`.
void bindFields(sqlite3_stmt* s, int first, const VaultObject& o);

} // namespace Quillbox::DatabaseRows
