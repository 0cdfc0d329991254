/*
 * Builds the detail column's content for one selected item by asking the FilesViewController it
 * holds by reference: the note on where opened files are decrypted, the actions offered and
 * labelled fact rows. It keeps no state of its own, so each answer follows the files view's
 * current section and settings.
 */
#include "DetailController.h"

namespace Quillbox {

DetailController::DetailController(FilesViewController& files, QObject* parent)
    : QObject(parent)
    , m_files(files)
{
}

QString DetailController::openedFilesNoteText() const
{
    return m_files.copiesInMemory() ? openedFilesInMemoryNote : openedFilesNote;
}

QList<ItemActionEntry> DetailController::detailActions(const VaultObject& item) const
{
    if (m_files.selectedSection() == SidebarSection::trash)
        return m_files.contextActions(item);
    QList<ItemActionEntry> actions;
    // Outside the Trash only reading actions pass, in the menu's order: a folder keeps Open
    // Folder, a file keeps Open and Export.
    for (const ItemActionEntry& entry : m_files.contextActions(item)) {
        if (entry.action == ItemAction::open || entry.action == ItemAction::openFolder
            || entry.action == ItemAction::exportCopy)
            actions.append(entry);
    }
    return actions;
}

QString DetailController::kindText(const VaultObject& item)
{
    return item.isFolder() ? QStringLiteral("Folder") : QStringLiteral("Encrypted file");
}

QList<DetailField> DetailController::detailFields(const VaultObject& item) const
{
    QList<DetailField> fields;
    // Folders get no Size row, so a file yields five rows and a folder four.
    if (!item.isFolder())
        fields.append({ QStringLiteral("Size"), fileStyleByteCount(item.size) });
    fields.append({ QStringLiteral("Created"), FilesViewController::formattedDate(item.createdAt) });
    fields.append({ QStringLiteral("Modified"), FilesViewController::formattedDate(item.modifiedAt) });
    fields.append({ QStringLiteral("Favorite"), item.isFavorite ? QStringLiteral("Yes") : QStringLiteral("No") });
    fields.append({ QStringLiteral("Status"), item.isInTrash ? QStringLiteral("In Trash") : QStringLiteral("In Vault") });
    return fields;
}

} // namespace Quillbox
