#pragma once

#include "FilesViewController.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace Quillbox {

struct DetailField {
    QString label;
    QString value;
};

// The detail column: the selected item's facts and the actions it offers there. In the
// Hidden Apps section the hidden-apps page fills the column instead.
class DetailController final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DetailController)

public:
    static inline const QString noSelectionText = QStringLiteral("Select an item to see details");
    static inline const QString openedFilesNote =
        QStringLiteral("Opened files are decrypted into a hidden temporary folder and erased when QELT Vault locks or quits.");
    static inline const QString openedFilesInMemoryNote =
        QStringLiteral("Opened files are decrypted into memory, never onto the disk; changes you save are encrypted back "
                       "into the vault, and the copies are erased when QELT Vault locks or quits.");

    explicit DetailController(FilesViewController& files, QObject* parent = nullptr);

    [[nodiscard]] bool showsHiddenApp() const { return m_files.selectedSection() == SidebarSection::hiddenApps; }
    [[nodiscard]] std::optional<VaultObject> selectedItem() const { return m_files.selectedItem(); }
    [[nodiscard]] QString displayName(const VaultObject& item) const { return m_files.displayName(item); }
    [[nodiscard]] QList<ItemActionEntry> detailActions(const VaultObject& item) const;
    [[nodiscard]] QList<DetailField> detailFields(const VaultObject& item) const;
    [[nodiscard]] static QString kindText(const VaultObject& item);
    // Where opened files are decrypted: memory when the session offers a private RAM
    // folder, the vault's hidden temporary folder otherwise.
    [[nodiscard]] QString openedFilesNoteText() const;

    void trigger(ItemAction action, const VaultObject& item) { m_files.trigger(action, item); }

private:
    FilesViewController& m_files;
};

} // namespace Quillbox
