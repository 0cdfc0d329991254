#pragma once

#include "../common/Result.h"
#include "../crypto/CryptoEngine.h"

#include <QByteArray>
#include <QDateTime>
#include <QUuid>

namespace Quillbox {

// Seconds since 2001-01-01 00:00:00 UTC, the date encoding of every JSON file we write.
[[nodiscard]] double toReferenceSeconds(const QDateTime& time);
[[nodiscard]] QDateTime fromReferenceSeconds(double seconds);

// vault.json: written once at creation, never modified.
struct VaultManifest {
    QUuid vaultID;
    QString version = QStringLiteral("1.0.0");
    QDateTime createdAt;
    QDateTime lastModified;
    KDFParameters kdfParams;
    qint64 encryptionVersion = 1;
    bool recoveryConfigured = false;
    bool touchIDEnabled = false;

    // Compact JSON with the eight keys.
    [[nodiscard]] QByteArray toJson() const;
    // All eight keys are required and must have the right JSON type.
    [[nodiscard]] static Result<VaultManifest> fromJson(const QByteArray& json);
};

} // namespace Quillbox
