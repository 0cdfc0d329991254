#pragma once

#include "Quillbox/Core/common/Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace Quillbox {

enum class DeletionBackupError {
    backupFailed,
    verificationFailed,
    restoreFailed,
    vaultMissing,
    insufficientSpace,
    invalidBackup,
    invalidKey,
};

template <>
struct ErrorTraits<DeletionBackupError> {
    static constexpr std::string_view domain = "DeletionBackupError";
    // The three cases with a detail are described without it; see deletionBackupError().
    static QString describe(DeletionBackupError e);
};

// "The backup could not be created: " + detail, and the like.
[[nodiscard]] Error deletionBackupError(DeletionBackupError e, const QString& detail);

// Backup.json: what a deletion backup holds and where it came from.
struct BackupManifest {
    static constexpr qint64 kSizeLimit = 64 * 1024;

    int version = 1;
    QDateTime createdAt;
    QString appPath;
    std::optional<QString> projectPath;
    qint64 vaultFileCount = 0;
    qint64 vaultByteCount = 0; // every file copied into Vault, the database included
    bool includedApp = true;

    // Pretty-printed, keys in sorted order, no "projectPath" key when there is none.
    [[nodiscard]] QByteArray toJson() const;
    // Any JSON layout; every key but "projectPath" is required with its type.
    [[nodiscard]] static Result<BackupManifest> fromJson(const QByteArray& json);
};

// A backup folder found on disk; its identity is the folder's path.
struct BackupLocation {
    QString folder;
    BackupManifest manifest;

    [[nodiscard]] QString vaultURL() const { return folder + QStringLiteral("/Vault"); }
    [[nodiscard]] QString appURL() const { return folder + QStringLiteral("/QELT Vault.app"); }
    friend bool operator==(const BackupLocation& a, const BackupLocation& b) { return a.folder == b.folder; }
};

// A backup just written.
struct DeletionBackup {
    QString folder;
    BackupManifest manifest;
};

// The read-me text of a backup made at `createdAt`.
[[nodiscard]] QString backupReadme(const QDateTime& createdAt);

} // namespace Quillbox
