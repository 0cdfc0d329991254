#include "FilesView.h"

#include "Icons.h"

#include <QDir>
#include <QListWidget>
#include <QDrag>
#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QUuid>
#include <QWidget>

// Dragging items out of the files view and dropping onto it: moves inside the vault,
// imports of dropped files, and decrypted copies for drops elsewhere.
namespace Quillbox {

namespace {

// An item dragged inside the window: its id.
const QString kItemFormat = QStringLiteral("application/x-qeltvault-item");
const QString kUriListFormat = QStringLiteral("text/uri-list");

// What a drag out of the window carries. The decrypted copy is written only when a drop
// target asks for the file list (hovering over targets only asks which formats there are),
// into a folder of ours outside the vault, and once per drag.
class DragExportData final : public QMimeData {
public:
    DragExportData(const QUuid& id, std::function<std::optional<QString>()> exporter)
        : m_id(id)
        , m_exporter(std::move(exporter))
    {
    }

    [[nodiscard]] QStringList formats() const override
    {
        QStringList formats { kItemFormat };
        if (m_exporter)
            formats << kUriListFormat;
        return formats;
    }
    [[nodiscard]] bool hasFormat(const QString& mimeType) const override { return formats().contains(mimeType); }

protected:
    [[nodiscard]] QVariant retrieveData(const QString& mimeType, QMetaType) const override
    {
        if (mimeType == kItemFormat)
            return m_id.toString(QUuid::WithoutBraces).toLatin1();
        if (mimeType != kUriListFormat || !m_exporter)
            return {};
        if (!m_exported)
            m_exported = m_exporter().value_or(QString());
        if (m_exported->isEmpty())
            return {};
        return QUrl::fromLocalFile(*m_exported).toEncoded() + QByteArray("\r\n");
    }

private:
    QUuid m_id;
    std::function<std::optional<QString>()> m_exporter;
    mutable std::optional<QString> m_exported; // empty once an export failed
};

} // namespace

QMimeData* FilesView::dragDataFor(const VaultObject& item)
{
    std::function<std::optional<QString>()> exporter;
    if (!item.isFolder()) {
        const QPointer<FilesView> self(this);
        exporter = [self, item]() -> std::optional<QString> {
            if (!self)
                return std::nullopt;
            if (!self->m_dragFolder) {
                self->m_dragFolder = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("qeltvault-drag-XXXXXX")));
                if (!self->m_dragFolder->isValid()) {
                    self->m_dragFolder.reset();
                    return std::nullopt;
                }
            }
            // A folder per drag, so two files of the same name never meet.
            const QString folder = self->m_dragFolder->filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
            if (!QDir().mkdir(folder))
                return std::nullopt;
            return self->m_controller.exportDraggedCopy(item, folder);
        };
    }
    auto* data = new DragExportData(item.id, std::move(exporter));
    m_dragData = data;
    return data;
}

void FilesView::startDrag(const QUuid& id)
{
    const std::optional<VaultObject> item = itemWithID(id);
    if (!item)
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(dragDataFor(*item));
    const QIcon icon = item->isFolder() ? symbolIcon(FilesViewController::itemIcon(*item))
                                        : fileTypeIcon(m_controller.displayName(*item));
    drag->setPixmap(icon.pixmap(32, 32));
    // Copy for the desktop (the item stays in the vault), move for folders inside the window.
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
}

bool FilesView::handleDrop(QDropEvent* event, QWidget* target, const QUuid& rowID, bool drop)
{
    const QMimeData* data = event->mimeData();
    const bool fromHere = m_dragData && data == m_dragData;
    const bool onCrumb = target != m_list && target != m_grid;
    // The folder under the pointer: a breadcrumb element's, or a folder row's.
    std::optional<QUuid> folder;
    bool folderRow = false;
    if (onCrumb) {
        folderRow = true;
        if (!rowID.isNull())
            folder = rowID;
    } else if (!rowID.isNull()) {
        const std::optional<VaultObject> row = itemWithID(rowID);
        if (row && row->isFolder()) {
            folder = rowID;
            folderRow = true;
        }
    }
    const bool entering = event->type() == QEvent::DragEnter;
    bool accepted = false;
    if (fromHere && data->hasFormat(kItemFormat)) {
        // An item of this window: a move, onto a folder other than itself.
        const QUuid moving = QUuid::fromString(QString::fromLatin1(data->data(kItemFormat)));
        accepted = m_controller.canMoveItems() && (entering || (folderRow && folder != moving));
        if (accepted && drop && !entering) {
            event->setDropAction(Qt::MoveAction);
            event->accept();
            const std::optional<QUuid> destination = folder;
            // After the drag's own loop has ended.
            QTimer::singleShot(0, &m_controller, [controller = &m_controller, moving, destination] {
                controller->moveItemInto(moving, destination);
            });
            return true;
        }
    } else if (!fromHere && !event->source() && !onCrumb && data->hasUrls()) {
        // Files from the desktop: imported like "Import", into the folder row or the folder shown.
        accepted = m_controller.canDropFiles();
        if (accepted && drop) {
            QStringList paths;
            for (const QUrl& url : data->urls()) {
                if (!url.isLocalFile())
                    continue;
                paths << QDir::cleanPath(url.toLocalFile());
            }
            // The source gets a copy action: the originals go only after the confirmation.
            event->setDropAction(Qt::CopyAction);
            event->accept();
            const std::optional<QUuid> destination = folderRow ? folder : std::nullopt;
            QTimer::singleShot(0, &m_controller, [controller = &m_controller, paths, destination] {
                controller->dropFiles(paths, destination);
            });
            return true;
        }
    }
    if (accepted) {
        event->setDropAction(fromHere ? Qt::MoveAction : Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
    return accepted;
}

} // namespace Quillbox
