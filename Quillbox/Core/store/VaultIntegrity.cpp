#include "VaultIntegrity.h"

#include "../common/Clock.h"
#include "../vault/VaultManager.h"
#include "DatabaseManager.h"
#include "FileStreams.h"
#include "ItemNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <vector>

namespace Quillbox {

VaultIntegrity::VaultIntegrity(VaultManager& vault, DatabaseManager& database, ItemNames& names, const Clock& clock)
    : m_vault(vault)
    , m_db(database)
    , m_names(names)
    , m_clock(clock)
{
}

int VaultIntegrity::removeAbandonedPartials(qint64 minimumAgeSeconds)
{
    const auto directory = m_vault.getVaultDirectory();
    if (!directory)
        return 0;
    const QDir objects(QDir(*directory).filePath(QStringLiteral("objects")));
    const QDateTime cutoff = m_clock.now().addSecs(-minimumAgeSeconds);
    int removed = 0;
    const QFileInfoList leftovers = objects.entryInfoList({ QStringLiteral(".*.partial") }, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& leftover : leftovers) {
        if (leftover.isSymLink() || leftover.lastModified().toUTC() > cutoff)
            continue;
        if (QFile::remove(leftover.absoluteFilePath()))
            ++removed;
    }
    return removed;
}

int VaultIntegrity::removeOrphanedPayloads(qint64 minimumAgeSeconds)
{
    const auto directory = m_vault.getVaultDirectory();
    if (!directory)
        return 0;
    // Only once the rows have been read in full: a failed query must never look like an
    // empty vault.
    auto rows = m_db.fetchAll(true);
    if (!rows)
        return 0;
    QSet<QString> named;
    for (const VaultObject& row : *rows) {
        if (!row.objectID.isEmpty())
            named.insert(row.objectID.toLower());
    }
    const QDir objects(QDir(*directory).filePath(QStringLiteral("objects")));
    const QDateTime cutoff = m_clock.now().addSecs(-minimumAgeSeconds);
    int removed = 0;
    const QFileInfoList entries = objects.entryInfoList(QDir::Files | QDir::System);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        // Payload names only: anything else in the folder is not ours to judge.
        if (!parseCanonicalUuid(name) || entry.isSymLink() || named.contains(name.toLower()))
            continue;
        // A payload another process has just written is named by its row a moment later.
        if (entry.lastModified().toUTC() > cutoff)
            continue;
        if (QFile::remove(entry.absoluteFilePath()))
            ++removed;
    }
    return removed;
}

VaultStorageStats VaultIntegrity::storageStats()
{
    auto stats = m_db.storageStats();
    return stats ? *stats : VaultStorageStats::zero();
}

IntegrityReport VaultIntegrity::verifyIntegrity()
{
    IntegrityReport report;
    const auto key = m_vault.getMasterKey();
    if (!key) {
        report.failures.append(Error(VaultError::locked).message());
        return report;
    }
    auto rows = m_db.fetchAll(true);
    if (!rows) {
        report.failures.append(rows.error().message());
        return report;
    }
    const auto objects = objectsFolder(m_vault);
    if (!objects) {
        report.failures.append(Error(VaultError::directoryNotFound).message());
        return report;
    }
    // Names first, then the payloads, a whole file per worker on two threads; the failure
    // lines keep row order.
    struct Line {
        QString failure;
        qsizetype payload = -1; // for a file: its index in `payloads`, whose check decides
    };
    std::vector<Line> lines;
    QStringList payloads;
    for (const VaultObject& row : *rows) {
        const auto name = m_names.openName(row, *key);
        if (!name) {
            lines.push_back({ QStringLiteral("Encrypted name for item ") + uuidText(row.id) });
            continue;
        }
        if (row.type != VaultObjectType::file)
            continue;
        lines.push_back({ QStringLiteral("File contents for “") + *name + QStringLiteral("”"), payloads.size() });
        // An empty or malformed object id names no file, and its check fails.
        const bool named = !row.objectID.isEmpty() && parseCanonicalUuid(row.objectID);
        payloads.append(named ? QDir(*objects).filePath(row.objectID) : QString());
    }
    const std::vector<Status> checked = authenticateSealedFiles(payloads, *key, Error(FileManagerError::fileNotFound));
    for (const Line& line : lines) {
        if (line.payload >= 0 && checked[static_cast<std::size_t>(line.payload)].ok())
            ++report.payloadsChecked;
        else
            report.failures.append(line.failure);
    }
    report.objectsChecked = static_cast<int>(rows->size());
    return report;
}

} // namespace Quillbox
