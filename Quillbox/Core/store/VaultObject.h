#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace Quillbox {

enum class VaultObjectType {
    file,
    folder,
    project,
};

[[nodiscard]] QString rawValue(VaultObjectType type);
// Any text other than the three raw values reads as `file`.
[[nodiscard]] VaultObjectType vaultObjectTypeFromRaw(const QString& raw);

// The canonical stored form of an identifier: upper case, hyphens, no braces.
[[nodiscard]] QString uuidText(const QUuid& id);
// Parses the 8-4-4-4-12 form in either letter case, nothing else.
[[nodiscard]] std::optional<QUuid> parseCanonicalUuid(QStringView text);

// One item of the vault: a row of the `objects` table.
struct VaultObject {
    VaultObject() = default;
    // For rows read back from the database, whose every field is set right after: skips
    // drawing fresh identifiers and reading the clock (system calls that dominate the
    // decoding of large listings).
    struct Uninitialized {};
    explicit VaultObject(Uninitialized) : id(), objectID(), createdAt(), modifiedAt() {}

    QUuid id = QUuid::createUuid();
    std::optional<QUuid> parentID;
    QByteArray name; // sealed UTF-8 display name
    VaultObjectType type = VaultObjectType::file;
    QString objectID = uuidText(QUuid::createUuid());
    qint64 size = 0;
    QDateTime createdAt = QDateTime::currentDateTimeUtc();
    QDateTime modifiedAt = createdAt;
    QStringList tags;
    bool isFavorite = false;
    bool isInTrash = false;
    int encryptionVersion = 1;

    [[nodiscard]] bool isFolder() const { return type == VaultObjectType::folder; }
    friend bool operator==(const VaultObject& a, const VaultObject& b) = default;
};

struct VaultStorageStats {
    qint64 usedBytes = 0;
    int fileCount = 0;
    int folderCount = 0;

    static constexpr VaultStorageStats zero() { return {}; }
    friend bool operator==(const VaultStorageStats&, const VaultStorageStats&) = default;
};

} // namespace Quillbox
