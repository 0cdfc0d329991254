#pragma once

#include "../common/Result.h"
#include "../common/SymmetricKey.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// The sealing work of a password change: everything the old master key sealed is opened
// and sealed again with the new one. Large payloads stream through fixed buffers, and a
// new payload is proved by opening it beside its original and comparing the plaintexts.
namespace Quillbox::Rekey {

// Room for one piece of a payload on its way through.
inline constexpr qsizetype kBufferSize = qsizetype(4) << 20;

// Opens the sealed file `from` with `oldKey` and writes it sealed with `newKey` to `to`
// (created, 0600; it must not exist yet). The new file is not flushed: the caller flushes
// the whole staged copy once. A failing old tag (found at the end) fails the whole file.
// `buffer` holds kBufferSize bytes; what the file used of it is wiped before return.
[[nodiscard]] Status resealFile(const QString& from, const QString& to, const SymmetricKey& oldKey, const SymmetricKey& newKey,
                                unsigned char* buffer);

// Proves resealFile(): `resealed` opens with `newKey` (its tag checks) to exactly the
// plaintext `original` opens to with `oldKey` (whose tag checks too). `buffers` holds
// 2 × kBufferSize bytes; what the files used of them is wiped before return.
[[nodiscard]] Status compareSealedFiles(const QString& original, const SymmetricKey& oldKey, const QString& resealed,
                                        const SymmetricKey& newKey, unsigned char* buffers);

// A small sealed value (a name, the key check, a catalogue), opened with `oldKey` and
// sealed again with `newKey` under the same associated data.
[[nodiscard]] Result<QByteArray> resealValue(QByteArrayView sealed, const SymmetricKey& oldKey, const SymmetricKey& newKey,
                                             std::optional<QByteArrayView> associatedData = std::nullopt);
// Whether `resealed` opens with `newKey` to the plaintext `original` opens to with `oldKey`.
[[nodiscard]] bool sameValue(QByteArrayView original, const SymmetricKey& oldKey, QByteArrayView resealed,
                             const SymmetricKey& newKey, std::optional<QByteArrayView> associatedData = std::nullopt);

// Every item name in the metadata database at `path` (a staged copy no one else has open),
// sealed again in one transaction. Returns the number of rows.
[[nodiscard]] Result<qint64> resealNames(const QString& path, const SymmetricKey& oldKey, const SymmetricKey& newKey);
// Proves resealNames(): every row of `staged` names the same item as the row of `original`
// with the same id, opened with the respective key, and both hold the same rows.
[[nodiscard]] Status checkNames(const QString& original, const SymmetricKey& oldKey, const QString& staged,
                                const SymmetricKey& newKey);

} // namespace Quillbox::Rekey
