/*
 * Turns deletion-backup errors into user-facing messages, writes and reads Backup.json, and builds
 * the backup's read-me text. toJson writes every manifest field and adds "projectPath" only when
 * one is set. fromJson caps the input size, parses it, and requires each key with its exact type.
 * It turns reference seconds into a QDateTime and rejects times that fall out of range. integerOf
 * guards the numeric keys, because JSON numbers arrive as doubles.
 */
#include "BackupManifest.h"
#include "Quillbox/Core/common/PlatformWords.h"

#include "Quillbox/Core/vault/VaultManifest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <cmath>

namespace Quillbox {

// Each case gets a fixed sentence with no detail; the trailing empty return covers a value outside
// the enumeration.
QString ErrorTraits<DeletionBackupError>::describe(DeletionBackupError e)
{
    switch (e) {
    case DeletionBackupError::backupFailed:
        return QStringLiteral("The backup could not be created.");
    case DeletionBackupError::verificationFailed:
        return QStringLiteral("The backup did not pass verification.");
    case DeletionBackupError::restoreFailed:
        return QStringLiteral("The backup could not be opened.");
    case DeletionBackupError::vaultMissing:
        return QStringLiteral("No encrypted vault was found to back up.");
    case DeletionBackupError::insufficientSpace:
        return QStringLiteral("There is not enough free space in Downloads for the backup.");
    case DeletionBackupError::invalidBackup:
        return QStringLiteral("This folder is not a valid QELT Vault backup.");
    case DeletionBackupError::invalidKey:
        return QStringLiteral("The backup key does not match this vault.");
    }
    return {};
}

// Only the three failure cases append the caller's detail after a colon. For example, backupFailed
// with "disk full" gives "The backup could not be created: disk full". Every other case ignores
// the detail and keeps its plain description.
Error deletionBackupError(DeletionBackupError e, const QString& detail)
{
    switch (e) {
    case DeletionBackupError::backupFailed:
        return Error::withMessage(e, QStringLiteral("The backup could not be created: ") + detail);
    case DeletionBackupError::verificationFailed:
        return Error::withMessage(e, QStringLiteral("The backup did not pass verification: ") + detail);
    case DeletionBackupError::restoreFailed:
        return Error::withMessage(e, QStringLiteral("The backup could not be opened: ") + detail);
    default:
        return Error(e);
    }
}

QByteArray BackupManifest::toJson() const
{
    // QJsonObject keeps its keys sorted, which is the order the format asks for.
    QJsonObject o {
        { QStringLiteral("version"), version },
        { QStringLiteral("createdAt"), toReferenceSeconds(createdAt) },
        { QStringLiteral("appPath"), appPath },
        { QStringLiteral("vaultFileCount"), vaultFileCount },
        { QStringLiteral("vaultByteCount"), vaultByteCount },
        { QStringLiteral("includedApp"), includedApp },
    };
    // Leaving the key out entirely, instead of writing null, is what lets fromJson read a missing
    // key back as no project path.
    if (projectPath)
        o.insert(QStringLiteral("projectPath"), *projectPath);
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

namespace {

// Every decoding failure becomes a platform error with the same prefix, so the reason always
// follows "Backup.json could not be read: ".
Error invalid(const QString& why)
{
    return Error::platform(QStringLiteral("Backup.json could not be read: ") + why);
}

// A whole number that a double holds exactly (JSON numbers arrive as doubles).
std::optional<qint64> integerOf(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // 9007199254740992 is 2^53; past it a double no longer holds every whole number. So 3.5 fails
    // the floor test, and 1e300 fails the magnitude test.
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9007199254740992.0)
        return std::nullopt;
    // Within ±2^53 the conversion to qint64 is exact.
    return static_cast<qint64>(d);
}

} // namespace

Result<BackupManifest> BackupManifest::fromJson(const QByteArray& json)
{
    // The size is checked before parsing, so a file over kSizeLimit (64 KiB) is never handed to
    // the JSON parser.
    if (json.size() > kSizeLimit)
        return invalid(QStringLiteral("the file is too large"));
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // A top-level array or scalar is refused just like malformed text.
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return invalid(QStringLiteral("not a JSON object"));
    const QJsonObject o = document.object();
    BackupManifest m;
    const auto version = integerOf(o.value(QStringLiteral("version")));
    const auto count = integerOf(o.value(QStringLiteral("vaultFileCount")));
    const auto bytes = integerOf(o.value(QStringLiteral("vaultByteCount")));
    const QJsonValue created = o.value(QStringLiteral("createdAt"));
    const QJsonValue app = o.value(QStringLiteral("appPath"));
    const QJsonValue included = o.value(QStringLiteral("includedApp"));
    // Both counts must be whole and not negative, createdAt must be a finite number, and
    // includedApp must be a real boolean. The string "true" therefore fails.
    if (!version || !count || !bytes || *count < 0 || *bytes < 0 || !created.isDouble()
        || !std::isfinite(created.toDouble()) || !app.isString() || !included.isBool())
        return invalid(QStringLiteral("a key is missing or has the wrong type"));
    m.version = static_cast<int>(*version);
    m.createdAt = fromReferenceSeconds(created.toDouble());
    // A finite number of seconds can still lie outside what QDateTime represents, and then the
    // converted value is invalid.
    if (!m.createdAt.isValid())
        return invalid(QStringLiteral("createdAt is out of range"));
    m.appPath = app.toString();
    m.vaultFileCount = *count;
    m.vaultByteCount = *bytes;
    m.includedApp = included.toBool();
    // The key is optional, but when present it must be text; a null value is rejected rather than
    // read as absent.
    if (o.contains(QStringLiteral("projectPath"))) {
        const QJsonValue project = o.value(QStringLiteral("projectPath"));
        if (!project.isString())
            return invalid(QStringLiteral("projectPath is not text"));
        m.projectPath = project.toString();
    }
    return m;
}

QString backupReadme(const QDateTime& createdAt)
{
    const QLocale locale = QLocale::system();
    // The stored instant is shown in local time, with the date in the system locale's long format
    // and the time in its short format.
    const QDateTime local = createdAt.toLocalTime();
    const QString created = locale.toString(local.date(), QLocale::LongFormat) + QStringLiteral(" at ")
        + locale.toString(local.time(), QLocale::ShortFormat);
    // Only the body text passes through platformText; the heading and the created line are joined
    // unchanged.
    return QStringLiteral("QELT Vault encrypted backup\nCreated: ") + created
        + platformText(QStringLiteral(
            "\n\nThis folder contains:\n"
            "\u2022 Vault/ \u2014 your encrypted vault data\n"
            "\u2022 QELT Vault.app \u2014 a copy of the app so this backup is self-contained\n"
            "\u2022 Backup.json \u2014 backup metadata\n\n"
            "To open this backup:\n"
            "1. Launch QELT Vault.app inside this folder.\n"
            "2. Choose Open Backup.\n"
            "3. Authenticate with Touch ID or your Mac login password.\n"
            "   If the backup key is unavailable, you can use the original vault password instead.\n\n"
            "Keep this folder intact. Moving QELT Vault.app out of the folder is fine, but keep it\n"
            "together with Vault/ when you open the backup.\n\n"
            "Hidden apps are stored unencrypted in the live vault, so they are not included here.\n"
            "Restore them from QELT Vault after opening the backup."));
}

} // namespace Quillbox
