#pragma once

#include "../common/Result.h"
#include "VaultObject.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace Quillbox {

class VaultManager;

enum class FileManagerError {
    importFailed, // carries the item's name: use importFailedError()
    exportFailed, // carries the item's name: use exportFailedError()
    invalidName,
    fileNotFound,
    notAFile,
    destinationUnavailable, // the target folder is gone or is not a folder
    readOnlyLocation,       // the target folder is in the Trash
    stoppedByLock,          // an import the vault's lock stopped before its row was written
    moveIntoItself,         // a folder cannot go inside itself or anything below it
};

template <>
struct ErrorTraits<FileManagerError> {
    static constexpr std::string_view domain = "FileManagerError";
    static QString describe(FileManagerError e);
};

// “Could not read “<name>”.” and “Could not export “<name>”.”
[[nodiscard]] Error importFailedError(const QString& name);
[[nodiscard]] Error exportFailedError(const QString& name);

// What the file service shows: a folder (absent = the vault root) or one of the three
// item collections.
struct Listing {
    enum class Kind { folder, favorites, recent, trash };
    Kind kind = Kind::folder;
    std::optional<QUuid> folderID; // only for `folder`

    static Listing folder(std::optional<QUuid> id = std::nullopt) { return { Kind::folder, id }; }
    static Listing favorites() { return { Kind::favorites, std::nullopt }; }
    static Listing recent() { return { Kind::recent, std::nullopt }; }
    static Listing trash() { return { Kind::trash, std::nullopt }; }

    friend bool operator==(const Listing& a, const Listing& b)
    {
        return a.kind == b.kind && (a.kind != Kind::folder || a.folderID == b.folderID);
    }
};

struct ImportReport {
    int imported = 0;
    QStringList failures; // "<file name>: <error message>"
    QStringList warnings; // "<file name>: <warning>"
    QStringList notAttempted; // file names the batch never started (it stopped at a lock)
    bool stoppedByLock = false;
};

struct ImportResult {
    VaultObject object;
    std::optional<QString> removalWarning;
};

// An item with the folders above it, for choosing a destination and for finding names
// anywhere in the vault.
struct PlacedItem {
    VaultObject item;
    std::vector<QUuid> folderIDs; // from the top of the vault down to its parent
    QString folderPath;           // their display names joined with "/"; empty at the top
};

struct IntegrityReport {
    int objectsChecked = 0;
    int payloadsChecked = 0;
    QStringList failures;
};

// Points where another program's moves can be staged at the worst moment; empty in the
// program itself.
struct ImportHooks {
    // Just before the first byte of an imported original is overwritten (its path).
    std::function<void(const QString&)> beforeOverwritingOriginal;
};

// Limits of the file service and its units; callers know them as FileManagerService::k….
struct FileManagerLimits {
    static constexpr qint64 kOverwriteLimit = qint64(64) << 20;
    static constexpr qint64 kOverwriteChunk = qint64(1) << 20;
    static constexpr int kBreadcrumbLimit = 256;
    static constexpr int kMaximumNameLength = 255;
};

// The vault's `objects` folder, where the payloads are; absent without a vault folder.
[[nodiscard]] std::optional<QString> objectsFolder(const VaultManager& vault);

} // namespace Quillbox
