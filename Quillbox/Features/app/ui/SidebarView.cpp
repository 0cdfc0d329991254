/*
 * Builds the sidebar column once and keeps it in step with a SidebarController. Clicks on the
 * list, the face card, Settings and Lock go straight to the controller, and render copies the
 * controller's state back into the widgets. The list holds one row per entry of
 * allSidebarSections, in the same order, so a row index and a position in that list name the same
 * section. While render writes, m_rendering is raised, so its own row change is not sent back as
 * if the user had chosen it.
 */
#include "SidebarView.h"

#include "Icons.h"
#include "WindowWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace Quillbox {

SidebarView::SidebarView(SidebarController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("sidebarColumn"));
    // The column stays between 188 and 280 pixels wide, whatever the titles or the window size.
    setMinimumWidth(188);
    setMaximumWidth(280);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(boldLabel(SidebarController::sidebarTitle, this, 1.2));

    m_sidebar = new QListWidget(this);
    m_sidebar->setObjectName(QStringLiteral("sidebar"));
    m_sidebar->setFrameShape(QFrame::NoFrame);
    // One size for every section icon, so the titles line up.
    m_sidebar->setIconSize(QSize(18, 18));
    for (SidebarSection section : allSidebarSections())
        m_sidebar->addItem(new QListWidgetItem(symbolIcon(sectionIcon(section)), sectionTitle(section)));
    layout->addWidget(m_sidebar, 1);
    connect(m_sidebar, &QListWidget::currentRowChanged, this, [this](int row) {
        // This is ignored while render sets the row, so the controller is not asked to select what
        // it already holds. Row -1 arrives when the selection is cleared.
        if (m_rendering || row < 0 || row >= allSidebarSections().size())
            return;
        m_controller.selectSection(allSidebarSections().at(row));
    });

    m_faceCard = new QPushButton(this);
    m_faceCard->setObjectName(QStringLiteral("faceCardButton"));
    m_faceCard->setMinimumHeight(48);
    layout->addWidget(m_faceCard);
    connect(m_faceCard, &QPushButton::clicked, &m_controller, &SidebarController::openFaceEnrollment);

    auto* footerRow = new QHBoxLayout;
    auto* settings = toolButton(QStringLiteral("settingsButton"), QStringLiteral("gearshape"), QStringLiteral("Settings"),
                                QString(), this);
    auto* lock = toolButton(QStringLiteral("sidebarLockButton"), QStringLiteral("lock.fill"), QStringLiteral("Lock"),
                            SidebarController::lockToolTip(), this);
    footerRow->addWidget(settings);
    footerRow->addStretch();
    footerRow->addWidget(lock);
    layout->addLayout(footerRow);
    connect(settings, &QToolButton::clicked, &m_controller, &SidebarController::openSettings);
    connect(lock, &QToolButton::clicked, &m_controller, &SidebarController::lock);
}

void SidebarView::render()
{
    m_rendering = true;
    const SidebarController& c = m_controller;
    // A section missing from the list gives index -1, which clears the selection.
    m_sidebar->setCurrentRow(int(allSidebarSections().indexOf(c.selectedSection())));
    m_faceCard->setEnabled(c.isFaceModelAvailable());
    m_faceCard->setIcon(symbolIcon(c.faceCardIcon()));
    // Title and subtitle share the button on two lines.
    m_faceCard->setText(c.faceCardTitle() + QLatin1Char('\n') + c.faceCardSubtitle());
    m_faceCard->setToolTip(c.faceToolTip());
    m_rendering = false;
}

} // namespace Quillbox
