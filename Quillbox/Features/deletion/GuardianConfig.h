#pragma once

#include "Quillbox/Core/common/Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace Quillbox {

enum class DeletionProtectionError {
    installFailed,
    copyFailed,
    unsupported,
    vaultMissing,
    vaultLocked,
    runningFromGuardian,
};

template <>
struct ErrorTraits<DeletionProtectionError> {
    static constexpr std::string_view domain = "DeletionProtectionError";
    // installFailed and copyFailed without their detail; see deletionProtectionError().
    static QString describe(DeletionProtectionError e);
};

// "Deletion protection could not be installed: " + detail, and the like.
[[nodiscard]] Error deletionProtectionError(DeletionProtectionError e, const QString& detail);

// deletion-guardian.json: what the guardian watches and where its copy lives.
struct GuardianConfig {
    static constexpr qint64 kSizeLimit = 64 * 1024;

    QString appPath;
    std::optional<QString> projectPath;
    QString guardianAppPath;
    QDateTime enabledAt;

    [[nodiscard]] QByteArray toJson() const;
    // Absent for anything that is not the expected object (damaged or hand-edited files
    // count as no configuration).
    [[nodiscard]] static std::optional<GuardianConfig> fromJson(const QByteArray& json);
};

// .deletion-challenge.json: no challenge is launched before `dismissedUntil`.
struct PendingDeletionChallenge {
    static constexpr qint64 kSizeLimit = 4096;

    QDateTime startedAt;
    QDateTime dismissedUntil;

    [[nodiscard]] QByteArray toJson() const;
    [[nodiscard]] static std::optional<PendingDeletionChallenge> fromJson(const QByteArray& json);
};

} // namespace Quillbox
