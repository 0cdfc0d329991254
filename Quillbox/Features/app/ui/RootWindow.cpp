#include "RootWindow.h"

#include "../AppState.h"

#include <QAction>
#include <QLabel>
#include <QMenuBar>
#include <QVBoxLayout>

namespace Quillbox {

RootWindow::RootWindow(AppState& state, LaunchMode mode, bool runningFromBackup, QWidget* parent)
    : QMainWindow(parent)
    , m_state(state)
{
    setObjectName(QStringLiteral("rootWindow"));
    setWindowTitle(QStringLiteral("QELT Vault"));
    resize(defaultSize(mode, runningFromBackup));
    setMinimumSize(minimumSizeFor(mode, runningFromBackup));

    QMenu* vaultMenu = menuBar()->addMenu(QStringLiteral("Vault"));
    m_lockAction = vaultMenu->addAction(QStringLiteral("Lock Vault"));
    m_lockAction->setObjectName(QStringLiteral("lockVaultAction"));
    m_lockAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    connect(m_lockAction, &QAction::triggered, &m_state, &AppState::lock);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    m_status = new QLabel(central);
    m_status->setObjectName(QStringLiteral("vaultStatusLabel"));
    m_status->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_status);
    setCentralWidget(central);

    connect(&m_state, &AppState::stateChanged, this, &RootWindow::refresh);
    refresh();
}

QSize RootWindow::defaultSize(LaunchMode mode, bool runningFromBackup)
{
    if (mode == LaunchMode::challenge || runningFromBackup)
        return { 640, 720 };
    return { 1140, 740 };
}

QSize RootWindow::minimumSizeFor(LaunchMode mode, bool runningFromBackup)
{
    if (mode == LaunchMode::challenge || runningFromBackup)
        return { 640, 600 };
    return { 980, 620 };
}

void RootWindow::refresh()
{
    m_lockAction->setEnabled(!m_state.isLocked());
    if (m_state.isOnboardingRequired())
        m_status->setText(QStringLiteral("No vault exists yet."));
    else if (m_state.isLocked())
        m_status->setText(QStringLiteral("The vault is locked."));
    else
        m_status->setText(QStringLiteral("The vault is unlocked."));
}

} // namespace Quillbox
