/*
 * Converts the guardian configuration and the pending-challenge record to and from compact JSON,
 * and builds the messages for deletion-protection errors. Both fromJson functions check the size
 * first, then parse through objectOf, and read times through dateOf. Anything wrong (oversize
 * input, JSON that is not an object, a missing or non-numeric time, a relative path) yields
 * nullopt, never a partly filled value. Times are written with toReferenceSeconds and read back
 * with fromReferenceSeconds, so the two directions must stay paired.
 */
#include "GuardianConfig.h"

#include "Quillbox/Core/vault/VaultManifest.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace Quillbox {

QString ErrorTraits<DeletionProtectionError>::describe(DeletionProtectionError e)
{
    switch (e) {
    case DeletionProtectionError::installFailed:
        return QStringLiteral("Deletion protection could not be installed.");
    case DeletionProtectionError::copyFailed:
        return QStringLiteral("The guardian copy could not be created.");
    case DeletionProtectionError::unsupported:
        return QStringLiteral("Deletion protection is only available from the QELT Vault app bundle.");
    case DeletionProtectionError::vaultMissing:
        return QStringLiteral("Create a vault before enabling deletion protection.");
    case DeletionProtectionError::vaultLocked:
        return QStringLiteral("Unlock the vault before enabling deletion protection.");
    case DeletionProtectionError::runningFromGuardian:
        return QStringLiteral("Deletion protection cannot be enabled from the guardian copy of QELT Vault. Open QELT Vault from Applications instead.");
    }
    // Reached only for a value outside the enumeration; the message is then an empty string.
    return {};
}

// Only installFailed and copyFailed keep the detail. Every other case drops it and falls back to
// the plain code, whose text comes from describe().
Error deletionProtectionError(DeletionProtectionError e, const QString& detail)
{
    switch (e) {
    case DeletionProtectionError::installFailed:
        return Error::withMessage(e, QStringLiteral("Deletion protection could not be installed: ") + detail);
    case DeletionProtectionError::copyFailed:
        return Error::withMessage(e, QStringLiteral("The guardian copy could not be created: ") + detail);
    default:
        return Error(e);
    }
}

namespace {

// A parse error and a top-level array or scalar are treated alike: both give nullopt.
std::optional<QJsonObject> objectOf(const QByteArray& json)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<QDateTime> dateOf(const QJsonValue& value)
{
    // Only numbers are accepted, so a quoted "123" fails. Magnitudes above 1e11 are rejected
    // before conversion: 2e11 gives nullopt, while -5e10 is converted.
    if (!value.isDouble() || !std::isfinite(value.toDouble()) || std::fabs(value.toDouble()) > 1e11)
        return std::nullopt;
    return fromReferenceSeconds(value.toDouble());
}

} // namespace

QByteArray GuardianConfig::toJson() const
{
    QJsonObject o { { QStringLiteral("appPath"), appPath },
                    { QStringLiteral("guardianAppPath"), guardianAppPath },
                    { QStringLiteral("enabledAt"), toReferenceSeconds(enabledAt) } };
    // An absent projectPath writes no key at all, which is the case fromJson tells apart with
    // contains().
    if (projectPath)
        o.insert(QStringLiteral("projectPath"), *projectPath);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<GuardianConfig> GuardianConfig::fromJson(const QByteArray& json)
{
    // The size is checked before any parsing, so a 65,537-byte file is refused outright.
    if (json.size() > kSizeLimit)
        return std::nullopt;
    const auto o = objectOf(json);
    if (!o)
        return std::nullopt;
    const QJsonValue app = o->value(QStringLiteral("appPath"));
    const QJsonValue guardian = o->value(QStringLiteral("guardianAppPath"));
    const auto enabled = dateOf(o->value(QStringLiteral("enabledAt")));
    // Paths must be absolute: a relative one would be resolved against whatever folder
    // the guardian happens to run in.
    if (!app.isString() || !guardian.isString() || !enabled || !app.toString().startsWith(QLatin1Char('/'))
        || !guardian.toString().startsWith(QLatin1Char('/')))
        return std::nullopt;
    // The aggregate follows the field order appPath, projectPath, guardianAppPath, enabledAt;
    // projectPath starts empty and is filled below.
    GuardianConfig config { app.toString(), std::nullopt, guardian.toString(), *enabled };
    if (o->contains(QStringLiteral("projectPath"))) {
        const QJsonValue project = o->value(QStringLiteral("projectPath"));
        // A projectPath key that is present but null, not a string or relative rejects the whole
        // configuration; the field is not silently dropped.
        if (!project.isString() || !project.toString().startsWith(QLatin1Char('/')))
            return std::nullopt;
        config.projectPath = project.toString();
    }
    return config;
}

QByteArray PendingDeletionChallenge::toJson() const
{
    const QJsonObject o { { QStringLiteral("startedAt"), toReferenceSeconds(startedAt) },
                          { QStringLiteral("dismissedUntil"), toReferenceSeconds(dismissedUntil) } };
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<PendingDeletionChallenge> PendingDeletionChallenge::fromJson(const QByteArray& json)
{
    if (json.size() > kSizeLimit)
        return std::nullopt;
    const auto o = objectOf(json);
    if (!o)
        return std::nullopt;
    const auto started = dateOf(o->value(QStringLiteral("startedAt")));
    const auto until = dateOf(o->value(QStringLiteral("dismissedUntil")));
    // Both times are required. A record missing either one counts as no record.
    if (!started || !until)
        return std::nullopt;
    return PendingDeletionChallenge { *started, *until };
}

} // namespace Quillbox
