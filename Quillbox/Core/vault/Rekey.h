#pragma once

#include "../common/Result.h"
#include "../common/SymmetricKey.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// The sealing work of a password change: everything the old master key sealed is opened
// and sealed again with the new one. Large payloads stream through a fixed buffer; the
// plaintext's SHA-256 is taken on the way so that the new file can be proved against it.
namespace Quillbox::Rekey {

// Room for one piece of a payload on its way through.
inline constexpr qsizetype kBufferSize = qsizetype(4) << 20;

// Opens the sealed file `from` with `oldKey` and writes it sealed with `newKey` to `to`
// (created, 0600; it must not exist yet). The new file is not flushed: the caller flushes
// the whole staged copy once. Returns the SHA-256 of the plaintext, which is only known to
// be the original's once the old tag has checked, at the end. `buffer` holds kBufferSize
// bytes and is wiped before return.
[[nodiscard]] Result<QByteArray> resealFile(const QString& from, const QString& to, const SymmetricKey& oldKey,
                                            const SymmetricKey& newKey, unsigned char* buffer);

// Opens the sealed file at `path` with `key` and returns the SHA-256 of its plaintext;
// decryptionFailed for a wrong key or altered bytes.
[[nodiscard]] Result<QByteArray> sealedFileDigest(const QString& path, const SymmetricKey& key, unsigned char* buffer);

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
