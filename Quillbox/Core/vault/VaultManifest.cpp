/*
 * Converts the vault manifest to and from compact JSON and checks every field when reading,
 * because vault.json is read from disk. Dates are stored as double seconds from a fixed reference
 * epoch. fromJson requires all eight keys, checks each one's type and range, and holds the key
 * derivation parameters to fixed bounds before accepting them. Any failure returns a platform
 * error whose text names the offending field.
 */
#include "VaultManifest.h"

#include "../store/VaultObject.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <cmath>

namespace Quillbox {

namespace {

constexpr qint64 kReferenceEpochMs = 978307200000LL; // 2001-01-01T00:00:00Z in Unix milliseconds

Error decodingError(const QString& what)
{
    return Error::platform(QStringLiteral("The data couldn’t be read because it isn’t in the correct format (%1).").arg(what));
}

} // namespace

// All four conditions must hold: the algorithm exactly "pbkdf2", key and salt lengths equal to the
// bounds, and iterations within the inclusive range.
Status checkKDFParameters(const KDFParameters& p)
{
    if (p.algorithm != QLatin1StringView("pbkdf2"))
        return decodingError(QStringLiteral("kdfParams.algorithm is not pbkdf2"));
    if (p.keyLength != KDFBounds::keyLength)
        return decodingError(QStringLiteral("kdfParams.keyLength is not %1").arg(KDFBounds::keyLength));
    if (p.saltLength != KDFBounds::saltLength)
        return decodingError(QStringLiteral("kdfParams.saltLength is not %1").arg(KDFBounds::saltLength));
    if (p.iterations < KDFBounds::minimumIterations || p.iterations > KDFBounds::maximumIterations)
        return decodingError(QStringLiteral("kdfParams.iterations is outside %1–%2").arg(KDFBounds::minimumIterations).arg(KDFBounds::maximumIterations));
    return {};
}

double toReferenceSeconds(const QDateTime& time)
{
    // A time 1,500 ms after the reference epoch gives 1.5; earlier times give negative values.
    return static_cast<double>(time.toMSecsSinceEpoch() - kReferenceEpochMs) / 1000.0;
}

QDateTime fromReferenceSeconds(double seconds)
{
    // Files are outside input: a number far beyond any real date would overflow the
    // conversion to milliseconds, so it is no date at all.
    if (!(std::fabs(seconds) <= kReferenceSecondsLimit))
        return QDateTime();
    // The negated comparison above also rejects NaN, since every comparison with NaN is false.
    // Here -1.0 gives one second before the reference epoch.
    return QDateTime::fromMSecsSinceEpoch(kReferenceEpochMs + qRound64(seconds * 1000.0), Qt::UTC);
}

QByteArray VaultManifest::toJson() const
{
    // The keys match the list fromJson requires, and vaultID is written in the canonical form that
    // parseCanonicalUuid accepts back.
    const QJsonObject o {
        { QStringLiteral("vaultID"), uuidText(vaultID) },
        { QStringLiteral("version"), version },
        { QStringLiteral("createdAt"), toReferenceSeconds(createdAt) },
        { QStringLiteral("lastModified"), toReferenceSeconds(lastModified) },
        { QStringLiteral("kdfParams"), kdfParams.toJson() },
        { QStringLiteral("encryptionVersion"), encryptionVersion },
        { QStringLiteral("recoveryConfigured"), recoveryConfigured },
        { QStringLiteral("touchIDEnabled"), touchIDEnabled },
    };
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

Result<VaultManifest> VaultManifest::fromJson(const QByteArray& json)
{
    QJsonParseError parseError {};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return Error::platform(QStringLiteral("The data couldn’t be read because it isn’t in the correct format (%1).")
                                   .arg(parseError.errorString()));
    if (!doc.isObject())
        return decodingError(QStringLiteral("the manifest is not an object"));
    const QJsonObject o = doc.object();
    // Presence is checked for every key before any type check, so a missing key is reported as
    // missing, not mistyped.
    for (const char* key : { "vaultID", "version", "createdAt", "lastModified", "kdfParams", "encryptionVersion",
                             "recoveryConfigured", "touchIDEnabled" }) {
        if (!o.contains(QLatin1StringView(key)))
            return Error::platform(QStringLiteral("The data couldn’t be read because it is missing (key “%1”).").arg(QLatin1StringView(key)));
    }
    auto str = [&](const char* key) { return o.value(QLatin1StringView(key)); };

    VaultManifest m;
    if (!str("vaultID").isString())
        return decodingError(QStringLiteral("vaultID is not a string"));
    const auto id = parseCanonicalUuid(str("vaultID").toString());
    if (!id)
        return decodingError(QStringLiteral("vaultID is not a UUID"));
    m.vaultID = *id;
    if (!str("version").isString())
        return decodingError(QStringLiteral("version is not a string"));
    m.version = str("version").toString();
    // Both dates must be JSON numbers, and one beyond the seconds limit becomes an invalid date,
    // which the next check rejects.
    if (!str("createdAt").isDouble() || !str("lastModified").isDouble())
        return decodingError(QStringLiteral("a date is not a number"));
    m.createdAt = fromReferenceSeconds(str("createdAt").toDouble());
    m.lastModified = fromReferenceSeconds(str("lastModified").toDouble());
    if (!m.createdAt.isValid() || !m.lastModified.isValid())
        return decodingError(QStringLiteral("a date is out of range"));
    // Parameters are decoded first and then held to the fixed bounds, so a well-formed but
    // out-of-range value still fails.
    auto kdf = KDFParameters::fromJson(str("kdfParams"));
    if (!kdf)
        return kdf.error();
    if (auto bounded = checkKDFParameters(*kdf); !bounded)
        return bounded.error();
    m.kdfParams = *kdf;
    const double version = str("encryptionVersion").toDouble();
    // Bounded before the conversion: a larger number does not fit an integer.
    if (!str("encryptionVersion").isDouble() || version != std::floor(version) || !(std::fabs(version) <= 9.0e15))
        return decodingError(QStringLiteral("encryptionVersion is not an integer"));
    m.encryptionVersion = static_cast<qint64>(version);
    // The flags must be true JSON booleans, so a 0 or 1 is rejected.
    if (!str("recoveryConfigured").isBool() || !str("touchIDEnabled").isBool())
        return decodingError(QStringLiteral("a flag is not a boolean"));
    m.recoveryConfigured = str("recoveryConfigured").toBool();
    m.touchIDEnabled = str("touchIDEnabled").toBool();
    return m;
}

} // namespace Quillbox
