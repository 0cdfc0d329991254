#pragma once

#include "../common/Result.h"
#include "../crypto/CryptoEngine.h"

#include <QByteArray>
#include <QDateTime>
#include <QUuid>

namespace Quillbox {

// Seconds since 2001-01-01 00:00:00 UTC, the date encoding of every JSON file we write.
[[nodiscard]] double toReferenceSeconds(const QDateTime& time);
// Invalid beyond kReferenceSecondsLimit either way (about 3,000 years) or for NaN.
inline constexpr double kReferenceSecondsLimit = 1e11;
[[nodiscard]] QDateTime fromReferenceSeconds(double seconds);

// The key-derivation settings a vault (or a backup of one) may carry: PBKDF2 with a 32-byte
// key and salt, and an iteration count that neither weakens the key nor turns one unlock
// attempt into minutes of work. Anything else is a decoding error.
struct KDFBounds {
    static constexpr qint64 minimumIterations = 100000;
    static constexpr qint64 maximumIterations = 10000000;
    static constexpr qint64 saltLength = 32;
    static constexpr qint64 keyLength = 32;
};
[[nodiscard]] Status checkKDFParameters(const KDFParameters& parameters);

// Upper bounds for the small vault files, checked before they are read.
inline constexpr qint64 kManifestSizeLimit = 64 * 1024;
inline constexpr qint64 kSaltFileSizeLimit = 1024;
inline constexpr qint64 kKeyCheckSizeLimit = 4096;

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
    // All eight keys are required and must have the right JSON type; the key-derivation
    // settings must pass checkKDFParameters.
    [[nodiscard]] static Result<VaultManifest> fromJson(const QByteArray& json);
};

} // namespace Quillbox
