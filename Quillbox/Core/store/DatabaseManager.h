#pragma once

#include "../common/FolderLock.h"
#include "../common/Result.h"
#include "VaultObject.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace Quillbox {

enum class DatabaseError {
    notInitialized,
    openFailed,
    prepareFailed,
    executeFailed,
    queryFailed,
};

template <>
struct ErrorTraits<DatabaseError> {
    static constexpr std::string_view domain = "DatabaseError";
    static QString describe(DatabaseError e);
};

// The only code that touches metadata.db. Opens lazily, creates the schema on every
// open, and serialises every statement under one recursive lock, so any thread may call.
// While open it holds the vault folder locked (shared), so that a restore in another
// process does not move the vault away underneath it; it does not open while a restore
// holds the folder.
class DatabaseManager final {
public:
    // Where the vault lives right now, without links on the way (as the vault manager gives
    // it; the database refuses a path through a link); absent when there is no vault folder.
    using DirectoryProvider = std::function<std::optional<QString>()>;

    static DatabaseManager& shared();

    explicit DatabaseManager(DirectoryProvider vaultDirectory);
    ~DatabaseManager();
    DatabaseManager(const DatabaseManager&) = delete;
    DatabaseManager& operator=(const DatabaseManager&) = delete;

    static constexpr const char* objectColumns =
        "id, parent_id, name, type, object_id, size, created_at, modified_at, tags, is_favorite, is_in_trash, encryption_version";

    // Opens (or creates) metadata.db in the vault folder. Fails with restoreUnderway's
    // text while a restore holds the folder.
    [[nodiscard]] Status initialize();
    void close();
    static inline const QString restoreUnderway =
        QStringLiteral("The vault is being restored. Try again when the restore has finished.");
    [[nodiscard]] bool isOpen() const;
    [[nodiscard]] std::optional<QString> databasePath() const;

    [[nodiscard]] Result<std::vector<VaultObject>> fetchChildren(const std::optional<QUuid>& parent, bool includeTrash);
    [[nodiscard]] Result<std::vector<VaultObject>> fetchAll(bool includeTrash);
    [[nodiscard]] Result<std::vector<VaultObject>> fetchFavorites();
    [[nodiscard]] Result<std::vector<VaultObject>> fetchTrash();
    [[nodiscard]] Result<std::vector<VaultObject>> fetchRecent(int limit = 100);
    [[nodiscard]] Result<std::optional<VaultObject>> fetchObject(const QUuid& id);
    [[nodiscard]] Result<std::optional<VaultObject>> fetchFirstObject();

    [[nodiscard]] Status insertObject(const VaultObject& object);
    [[nodiscard]] Status updateObject(const VaultObject& object);
    // All rows go or none do.
    [[nodiscard]] Status deleteObjects(const std::vector<QUuid>& ids);
    [[nodiscard]] Status deleteObject(const QUuid& id);
    [[nodiscard]] Result<VaultStorageStats> storageStats();

    // Runs `work` under the database lock inside one transaction (BEGIN IMMEDIATE …
    // COMMIT, rolled back when `work` fails). Used where several rows must change
    // together; the statements above may be called from inside `work`.
    [[nodiscard]] Status transaction(const std::function<Status()>& work);

    // Opens a vault database that is not the one this process works in (a backup's, a
    // restore's staged copy) read-only and at least as strictly as the vault's own: no link
    // at the file, defensive mode, untrusted schema, nothing but the schema this program
    // creates (the objects table included), journals beside it ignored, and a bound on the
    // work any statement may do. `work` runs with the open connection.
    [[nodiscard]] static Status readOtherDatabase(const QString& path, const std::function<Status(sqlite3*)>& work);

private:
    [[nodiscard]] Status ensureOpen();
    // Refuses a file whose schema holds anything this program does not create.
    [[nodiscard]] Status checkSchema();
    [[nodiscard]] Status execute(const char* sql);
    [[nodiscard]] Result<std::vector<VaultObject>> fetch(const QByteArray& sql, const std::function<void(sqlite3_stmt*)>& bind);
    [[nodiscard]] Result<sqlite3_stmt*> prepare(const QByteArray& sql);
    [[nodiscard]] Status runWrite(const char* sql, const std::function<void(sqlite3_stmt*)>& bind);

    DirectoryProvider m_vaultDirectory;
    mutable std::recursive_mutex m_lock;
    sqlite3* m_db = nullptr;
    std::optional<QString> m_databasePath;
    FolderLock m_folderLock; // the vault folder, shared, while m_db is open
    bool m_inTransaction = false;
};

} // namespace Quillbox
