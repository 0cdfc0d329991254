/*
 * Fills a scroll area's single body widget either with the controller's selected item or with a
 * widget handed in from elsewhere. Both render() and showContent() first run clearLayout on the
 * same vertical layout, so each call replaces what the column showed before, while the body widget
 * itself stays for the view's life. render() reads everything from DetailController, and every
 * button it adds sends its action back to the controller with the item as it was rendered.
 */
#include "DetailView.h"

#include "Icons.h"
#include "TextLabels.h"
#include "WindowWidgets.h"

#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace Quillbox {

DetailView::DetailView(DetailController& controller, QWidget* parent)
    : QScrollArea(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("detailColumn"));
    // The body is stretched to the viewport's width, which is what lets the wrapping name label
    // wrap instead of widening the column.
    setWidgetResizable(true);
    // Long names wrap inside the column; it never scrolls sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMinimumWidth(240);
    // Created once; render() and showContent() only change what its layout holds.
    m_body = new QWidget(this);
    m_layout = new QVBoxLayout(m_body);
    m_layout->setContentsMargins(16, 16, 16, 16);
    setWidget(m_body);
}

void DetailView::showContent(QWidget* content)
{
    clearLayout(m_layout);
    if (content)
        m_layout->addWidget(content);
    else
        m_layout->addStretch();
}

void DetailView::render()
{
    clearLayout(m_layout);
    const DetailController& c = m_controller;
    const std::optional<VaultObject> item = c.selectedItem();
    if (!item) {
        // The stretches above and below centre the placeholder icon and text vertically.
        m_layout->addStretch();
        QLabel* icon = plainLabel(QString(), m_body);
        icon->setPixmap(symbolIcon(QStringLiteral("lock.doc")).pixmap(48, 48));
        icon->setAlignment(Qt::AlignCenter);
        QLabel* text = plainLabel(DetailController::noSelectionText, m_body);
        text->setObjectName(QStringLiteral("noSelectionLabel"));
        text->setAlignment(Qt::AlignCenter);
        text->setForegroundRole(QPalette::PlaceholderText);
        m_layout->addWidget(icon);
        m_layout->addWidget(text);
        m_layout->addStretch();
        return;
    }
    QLabel* icon = plainLabel(QString(), m_body);
    // Folders take a symbol from the controller's item icon; files get one from fileTypeIcon,
    // chosen by their display name.
    const QIcon typeIcon = item->isFolder() ? symbolIcon(FilesViewController::itemIcon(*item)) : fileTypeIcon(c.displayName(*item));
    icon->setPixmap(typeIcon.pixmap(56, 56));
    m_layout->addWidget(icon);
    auto* name = new WrappingLabel(c.displayName(*item), m_body);
    bold(name, 1.3);
    name->setObjectName(QStringLiteral("detailName"));
    m_layout->addWidget(name);
    QLabel* kind = plainLabel(DetailController::kindText(*item), m_body);
    kind->setObjectName(QStringLiteral("detailKind"));
    kind->setForegroundRole(QPalette::PlaceholderText);
    m_layout->addWidget(kind);
    auto* form = new QFormLayout;
    for (const DetailField& field : c.detailFields(*item)) {
        QLabel* value = plainLabel(field.value, m_body);
        // Each value label is named after its field, so a field labelled "Size" gives
        // "detailSize".
        value->setObjectName(QStringLiteral("detail") + field.label);
        form->addRow(field.label, value);
    }
    m_layout->addLayout(form);
    if (!item->isFolder()) {
        QLabel* note = plainLabel(m_controller.openedFilesNoteText(), m_body);
        note->setObjectName(QStringLiteral("detailNote"));
        note->setWordWrap(true);
        note->setForegroundRole(QPalette::PlaceholderText);
        m_layout->addWidget(note);
    }
    // A copy of the item: each button triggers its action on the item as rendered, even if the
    // selection has moved by the time it is clicked; the controller is the connection's context,
    // so the slot goes with it.
    const VaultObject target = *item;
    DetailController* controller = &m_controller;
    for (const ItemActionEntry& entry : c.detailActions(target)) {
        auto* button = new QPushButton(entry.title, m_body);
        button->setObjectName(QStringLiteral("detailAction_%1").arg(int(entry.action)));
        const ItemAction action = entry.action;
        connect(button, &QPushButton::clicked, controller, [controller, action, target] { controller->trigger(action, target); });
        m_layout->addWidget(button);
    }
    m_layout->addStretch();
}

} // namespace Quillbox
