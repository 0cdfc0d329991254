#pragma once

#include "MainWindowShared.h"
#include "ShellServices.h"

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QString>

namespace Quillbox {

class AppState;

enum class SidebarSection {
    allFiles,
    recent,
    favorites,
    hiddenApps,
    projects,
    tags,
    trash,
    storage,
};

// All sections in sidebar order.
[[nodiscard]] const QList<SidebarSection>& allSidebarSections();
[[nodiscard]] QString sectionTitle(SidebarSection section);
[[nodiscard]] QString sectionIcon(SidebarSection section);
// The four sections that show vault items.
[[nodiscard]] bool isFilesSection(SidebarSection section);

// The sidebar: the selected section, the face card (and the face-setup hand-over of the
// application state, which opens the same sheet), Settings and Lock.
class SidebarController final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SidebarController)

public:
    static inline const QString sidebarTitle = QStringLiteral("QELT Vault");
    // The key of "Lock Vault", and the tooltip of the Lock buttons naming it as this
    // platform writes it ("Lock Vault (Ctrl+L)").
    [[nodiscard]] static QKeySequence lockShortcut() { return QKeySequence(Qt::CTRL | Qt::Key_L); }
    [[nodiscard]] static QString lockToolTip();

    SidebarController(AppState& state, ShellServices& services, MainWindowPanels& panels, QObject* parent = nullptr);

    [[nodiscard]] SidebarSection selectedSection() const { return m_selectedSection; }
    [[nodiscard]] bool showFaceEnrollment() const { return m_showFaceEnrollment; }

    // Face card and toolbar button.
    [[nodiscard]] bool isFaceModelAvailable() const;
    [[nodiscard]] bool isFaceEnrolled() const;
    [[nodiscard]] QString faceCardTitle() const;
    [[nodiscard]] QString faceCardSubtitle() const;
    [[nodiscard]] QString faceCardIcon() const;
    [[nodiscard]] QString faceToolTip() const;
    [[nodiscard]] QString faceToolbarTitle() const;

    // A different section: the window loads it (see sectionSelected).
    void selectSection(SidebarSection section);
    void openFaceEnrollment();
    void closeFaceEnrollment();
    void runFaceSetupHandOver();
    // The face model or enrollment may have changed elsewhere (the window was activated):
    // the face buttons read them again.
    void recheckFace();
    void openSettings();
    void lock();

signals:
    void changed();
    // The section changed; the window loads what it shows and then announces the change.
    void sectionSelected(SidebarSection section);

private:
    AppState& m_state;
    ShellServices& m_services;
    MainWindowPanels& m_panels;

    SidebarSection m_selectedSection = SidebarSection::allFiles;
    bool m_showFaceEnrollment = false;
};

} // namespace Quillbox
