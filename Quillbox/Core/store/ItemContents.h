#pragma once

#include "../common/Result.h"
#include "VaultObject.h"

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>

namespace Quillbox {

class DatabaseManager;
class FileOpener;
class ItemNames;
class VaultManager;

// The plaintext of vault files: in memory, exported to a chosen place, or as a hidden
// temporary copy that a default application opens and that goes again at the clean-up.
// Any thread.
class ItemContents final {
public:
    // `opener` is never null.
    ItemContents(VaultManager& vault, DatabaseManager& database, ItemNames& names, std::unique_ptr<FileOpener> opener);
    ~ItemContents();
    ItemContents(const ItemContents&) = delete;
    ItemContents& operator=(const ItemContents&) = delete;

    // The windowed application hands in its desktop-services opener (never null).
    void setFileOpener(std::unique_ptr<FileOpener> opener);
    [[nodiscard]] FileOpener& fileOpener() { return *m_opener; }

    // The whole plaintext in memory; for small files.
    [[nodiscard]] Result<QByteArray> decryptContents(const VaultObject& item);
    // Decrypts into a temporary file beside `destination` and renames it into place only
    // once the tag has been checked.
    [[nodiscard]] Status exportFile(const VaultObject& item, const QString& destination);
    // Writes the hidden temporary copy and returns its path (recorded for clean-up).
    [[nodiscard]] Result<QString> prepareTemporaryCopy(const VaultObject& item);
    // Erases a temporary copy of this process at once (the desktop could not open it).
    void discardTemporaryCopy(const QString& path);
    // Deletes every temporary copy and the whole `tmp` folder. Never fails.
    void cleanupTemporaryExports();
    // The same for copies that a program which ended without its clean-up (killed, a power
    // cut) left in `tmp`, but only while no other process has the vault open (its folder
    // lock can be taken exclusively): a running program's copies may be open in other
    // applications. This process's own database connection is closed for it (it opens
    // again at its next use); for the command-line tool, which never makes such copies.
    // Whether the folder was erased.
    bool removeLeftoverTemporaryCopies();
    [[nodiscard]] QStringList temporaryExports() const;
    // "<UUID>-<safe display name>" for a temporary copy.
    [[nodiscard]] static QString temporaryCopyName(const QString& displayName, const QUuid& id = QUuid::createUuid());

private:
    struct PayloadSource;
    [[nodiscard]] Result<PayloadSource> openPayload(const VaultObject& item);

    VaultManager& m_vault;
    DatabaseManager& m_db;
    ItemNames& m_names;
    std::unique_ptr<FileOpener> m_opener;

    mutable QMutex m_exportsLock;
    QStringList m_temporaryExports;
};

} // namespace Quillbox
