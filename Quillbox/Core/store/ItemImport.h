#pragma once

#include "../common/Result.h"
#include "FileManagerTypes.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace Quillbox {

class Clock;
class CryptoEngine;
class DatabaseManager;
class ItemNames;
class ItemOperations;
class VaultManager;

// Brings files into the vault: each is sealed into a payload, its row written, and only
// then is the original overwritten and removed. Any thread; a lock stops the work.
class ItemImport final {
public:
    ItemImport(VaultManager& vault, DatabaseManager& database, ItemNames& names, ItemOperations& operations,
               const CryptoEngine& crypto, const Clock& clock, ImportHooks hooks = {});
    ItemImport(const ItemImport&) = delete;
    ItemImport& operator=(const ItemImport&) = delete;

    // One file: sealed payload and row on stable storage first, then the original is
    // overwritten and removed. `progress` gets the fraction of this file done.
    [[nodiscard]] Result<ImportResult> importFile(const QString& path, const std::optional<QUuid>& parentID,
                                                  const std::function<void(double)>& progress = {});
    // A whole list, in batches; `publish` gets the fraction of the list done and whether a
    // file has just finished.
    ImportReport runBatch(const QStringList& paths, const std::optional<QUuid>& parentID,
                          const std::function<void(double, bool)>& publish); // progress, file finished

    // Like runBatch, but a folder among `paths` comes in with its whole tree: a vault folder
    // for each folder, each file imported into its folder's copy; the folders the import
    // emptied are removed at the end. Links are never followed (one inside a folder is
    // reported and left alone), and a tree deeper or larger than the limits is cut off
    // with a failure line.
    ImportReport runTree(const QStringList& paths, const std::optional<QUuid>& parentID,
                         const std::function<void(double, bool)>& publish); // progress, file finished

    static constexpr int kTreeDepthLimit = 64;
    static constexpr qsizetype kTreeEntryLimit = 100000;

private:
    struct SealedImport;
    struct OriginalRemoval;
    // Reads and seals one file into a new payload, whose flush is left to its batch. With
    // `checkPlaces`, first checks the destination and makes sure `objects` is there and
    // private (once per batch is enough).
    [[nodiscard]] Result<SealedImport> sealImport(const QString& path, const std::optional<QUuid>& parentID, quint64 epoch,
                                                  const std::function<void(double)>& progress, bool checkPlaces);
    // Flushes the batch's payloads, writes all their rows in one transaction, then removes
    // the originals; one outcome per file, in order. A failure before the rows are written
    // fails every file of the batch and leaves every original untouched.
    [[nodiscard]] std::vector<Result<ImportResult>> commitBatch(std::vector<SealedImport>& batch,
                                                                const std::optional<QUuid>& parentID, quint64 epoch,
                                                                quint64 generation);
    // Overwrites the original in the folder it was found in, only while its name still
    // leads to the sealed file (`note` says when only its name may go); the caller flushes
    // the written bytes, then removeOverwrittenOriginal removes the name after checking it
    // once more.
    [[nodiscard]] Status overwriteOriginal(OriginalRemoval& original);
    [[nodiscard]] Status removeOverwrittenOriginal(OriginalRemoval& original);

    VaultManager& m_vault;
    DatabaseManager& m_db;
    ItemNames& m_names;
    ItemOperations& m_operations;
    const CryptoEngine& m_crypto;
    const Clock& m_clock;
    ImportHooks m_hooks;
};

} // namespace Quillbox
