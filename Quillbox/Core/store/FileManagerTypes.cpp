/*
 * Maps the file service's error codes to user-facing texts and builds the two errors that carry an
 * item's name. describe() gives one fixed text per code. Its texts for importFailed and
 * exportFailed have no name in them, so callers build those errors with importFailedError() and
 * exportFailedError(), which fill the name into the message. objectsFolder() derives the payload
 * folder from the vault's directory.
 */
#include "FileManagerTypes.h"

#include "../vault/VaultManager.h"

#include <QDir>

namespace Quillbox {

QString ErrorTraits<FileManagerError>::describe(FileManagerError e)
{
    switch (e) {
    case FileManagerError::importFailed:
        return QStringLiteral("Could not read “”.");
    case FileManagerError::exportFailed:
        return QStringLiteral("Could not export “”.");
    case FileManagerError::invalidName:
        return QStringLiteral("Names cannot be empty or contain “/”, “\\”, or “:”.");
    case FileManagerError::fileNotFound:
        return QStringLiteral("The encrypted file data could not be found.");
    case FileManagerError::notAFile:
        return QStringLiteral("This item is a folder, not a file.");
    case FileManagerError::destinationUnavailable:
        return QStringLiteral("The destination folder no longer exists or is in the Trash.");
    case FileManagerError::readOnlyLocation:
        return QStringLiteral("Items in the Trash cannot be changed. Restore the folder first.");
    case FileManagerError::stoppedByLock:
        return QStringLiteral("The vault was locked before this file was finished. The original was not changed.");
    case FileManagerError::moveIntoItself:
        return QStringLiteral("A folder cannot be moved into itself or into a folder inside it.");
    }
    // Reached only for a value outside the enumerators, for example one cast from an integer; the
    // description is then an empty string.
    return {};
}

Error importFailedError(const QString& name)
{
    // For the name "report.pdf" the message reads “Could not read “report.pdf”.”, while the code
    // stays importFailed.
    return Error::withMessage(FileManagerError::importFailed, QStringLiteral("Could not read “%1”.").arg(name));
}

Error exportFailedError(const QString& name)
{
    return Error::withMessage(FileManagerError::exportFailed, QStringLiteral("Could not export “%1”.").arg(name));
}

std::optional<QString> objectsFolder(const VaultManager& vault)
{
    const auto directory = vault.getVaultDirectory();
    // Without a vault directory there is no payload folder, so callers get nullopt instead of a
    // path relative to the working directory.
    if (!directory)
        return std::nullopt;
    // A vault at "<vault>" gives "<vault>/objects".
    return QDir(*directory).filePath(QStringLiteral("objects"));
}

} // namespace Quillbox
