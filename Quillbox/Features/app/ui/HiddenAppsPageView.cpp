/*
 * Builds the Hidden Apps section's page around the shared hidden-apps screen controller when the
 * build and the services provide one, and otherwise a title over an empty list. The constructor
 * clears whatever the screen kept from an earlier window, wraps the screen in its page, and routes
 * the screen's alerts, confirmations and panels to message boxes and panels owned by `m_owner`.
 * Selection flows both ways: `render` pushes the page controller's selection into the screen, and
 * the screen's `changed` signal pulls a differing selection back or emits `detailChanged`.
 * `appearIfShown` tells the screen when the section becomes visible, and `makeDetail` builds the
 * detail column from the store entry of the selected id.
 */
#include "HiddenAppsPageView.h"

#include "MainWindowDialogs.h"
#include "TextLabels.h"
#include "WindowWidgets.h"

#include "../screens/MainWindowShared.h"

#if defined(QUILLBOX_HAVE_HIDDENAPPS_UI)
#include "Quillbox/Features/hiddenapps/HiddenAppsScreenController.h"
#include "Quillbox/Features/hiddenapps/ui/HiddenAppPanels.h"
#include "Quillbox/Features/hiddenapps/ui/HiddenAppsWidgets.h"
#endif

#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace Quillbox {

HiddenAppsPageView::HiddenAppsPageView(HiddenAppsPageController& controller, ShellServices& services, QWidget* owner,
                                       QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_services(services)
    , m_owner(owner)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
#if defined(QUILLBOX_HAVE_HIDDENAPPS_UI)
    // A build with hidden apps but no screen in the services falls through to the empty-list page
    // below.
    if (m_services.hiddenAppsScreen) {
        HiddenAppsScreenController& screen = *m_services.hiddenAppsScreen;
        // The screen outlives this window: a new window starts with no selection and no
        // question left open from before.
        screen.cancelDelete();
        screen.cancelQuit();
        screen.dismissAlerts();
        screen.setSelection(std::nullopt);
        auto* page = new HiddenAppsView(screen, this);
        // `connectScreen` dereferences the screen without checking it, and here it is known to be
        // non-null.
        connectScreen();
        outer->addWidget(page);
        // Returning here keeps the fallback page from being added as well.
        return;
    }
#endif
    // Built without hidden apps: the section shows its title over an empty list.
    auto* view = new QWidget(this);
    view->setObjectName(QStringLiteral("hiddenAppsView"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->addWidget(boldLabel(sectionTitle(SidebarSection::hiddenApps), view, 1.4));
    auto* list = new QListWidget(view);
    list->setObjectName(QStringLiteral("hiddenAppsList"));
    layout->addWidget(list, 1);
    outer->addWidget(view);
}

void HiddenAppsPageView::disconnectScreen()
{
#if defined(QUILLBOX_HAVE_HIDDENAPPS_UI)
    if (m_services.hiddenAppsScreen)
        disconnect(m_services.hiddenAppsScreen, nullptr, this, nullptr);
#endif
}

void HiddenAppsPageView::connectScreen()
{
#if defined(QUILLBOX_HAVE_HIDDENAPPS_UI)
    HiddenAppsScreenController& screen = *m_services.hiddenAppsScreen;
    // Alerts and questions open without a loop of their own: a lock that deletes this
    // screen while a modal loop runs would pull the box from under it.
    auto alert = [this, &screen](const QString& name, const QString& title, const QString& message, QMessageBox::Icon icon) {
        // An alert still open is hidden and deleted later, so this page shows one alert at a time.
        // `m_alert` is a QPointer, so it reads null once Qt has deleted the box.
        if (m_alert) {
            m_alert->hide();
            m_alert->deleteLater();
        }
        m_alert = openMessageBox(m_owner, name, title, message);
        m_alert->setIcon(icon);
        m_alert->setWindowTitle(title);
        QPushButton* ok = m_alert->addButton(MainWindowTexts::okTitle, QMessageBox::AcceptRole);
        ok->setObjectName(QStringLiteral("okButton"));
        m_alert->setEscapeButton(ok);
        makePlainAndWide(m_alert);
        // Closing the alert in any way, whether by OK, Escape or the close button, clears the
        // screen's alerts.
        connect(m_alert, &QMessageBox::finished, &screen, &HiddenAppsScreenController::dismissAlerts);
        m_alert->open();
    };
    connect(&screen, &HiddenAppsScreenController::errorRaised, this, [alert](const QString& message) {
        // An empty error message is replaced by a generic sentence, so the box never opens blank.
        alert(QStringLiteral("hiddenAppsErrorAlert"), HiddenAppsScreenController::errorTitle,
              message.isEmpty() ? QStringLiteral("Something went wrong.") : message, QMessageBox::Warning);
    });
    connect(&screen, &HiddenAppsScreenController::infoRaised, this, [alert](const QString& message) {
        alert(QStringLiteral("hiddenAppsInfoAlert"), QStringLiteral("QELT Vault"), message, QMessageBox::Information);
    });
    connect(&screen, &HiddenAppsScreenController::deleteConfirmationRequested, this, [this, &screen] {
        QMessageBox* box = openMessageBox(m_owner, QStringLiteral("hiddenAppDeleteDialog"), screen.deleteConfirmTitle(),
                                          HiddenAppsScreenController::deleteConfirmMessage);
        box->setIcon(QMessageBox::Warning);
        box->setWindowTitle(screen.deleteConfirmTitle());
        QPushButton* trash = box->addButton(QStringLiteral("Move to Trash"), QMessageBox::DestructiveRole);
        trash->setObjectName(QStringLiteral("moveToTrashButton"));
        QPushButton* cancel = box->addButton(MainWindowTexts::cancelTitle, QMessageBox::RejectRole);
        cancel->setObjectName(QStringLiteral("cancelButton"));
        // Cancel is both the default and the escape button, so Return or Escape alone never moves
        // an app to Trash.
        box->setDefaultButton(cancel);
        box->setEscapeButton(cancel);
        makePlainAndWide(box);
        // Escape and the close button count as Cancel; a lock answers nothing.
        connect(box, &QMessageBox::finished, &screen, [&screen, box, trash] {
            if (box->clickedButton() == trash)
                screen.confirmDelete();
            else
                screen.cancelDelete();
        });
        box->open();
    });

    // The panels open without a loop of their own, as children of the window's screen: a
    // lock closes them with it, and they then answer "no choice".
    QWidget* owner = m_owner;
    // These are assigned rather than connected, so each new page replaces the callbacks the screen
    // holds. They capture only the owner widget.
    screen.chooseAppPanel = [owner](HiddenAppsScreenController::PanelAnswer answer) {
        openHideAppPanel(owner, std::move(answer));
    };
    screen.chooseFolderPanel = [owner](const HiddenAppEntry& entry, HiddenAppsScreenController::PanelAnswer answer) {
        openRestoreAppPanel(owner, entry, std::move(answer));
    };

    // The selection is the main window's (a launch hand-over sets it); the page follows it
    // and reports the user's choice back.
    connect(&screen, &HiddenAppsScreenController::changed, this, [this, &screen] {
        // If the screen's selection differs while the section is shown, the page controller takes
        // it (screen A, controller B gives `selectHiddenApp(A)`). If they match, only the detail
        // is refreshed. While the section is hidden, nothing happens.
        if (screen.selection() != m_controller.selectedHiddenAppID() && m_controller.isShown())
            m_controller.selectHiddenApp(screen.selection());
        else if (m_controller.isShown())
            emit detailChanged();
    });
#endif
}

void HiddenAppsPageView::render()
{
#if defined(QUILLBOX_HAVE_HIDDENAPPS_UI)
    // Nothing is pushed while the section is hidden, so the screen's selection may drift until the
    // next render while shown.
    if (!m_services.hiddenAppsScreen || !m_controller.isShown())
        return;
    // The selection is set only when the two differ, so a render that changes nothing makes no
    // call into the screen.
    if (m_services.hiddenAppsScreen->selection() != m_controller.selectedHiddenAppID())
        m_services.hiddenAppsScreen->setSelection(m_controller.selectedHiddenAppID());
#endif
}

void HiddenAppsPageView::appearIfShown()
{
    const bool shown = m_controller.isShown();
    // The screen's `appear` runs only on a hidden-to-shown edge. For example, false then true
    // calls it once; true then true does not; and going hidden resets `m_shown`, so the next
    // showing calls it again.
    if (shown && !m_shown) {
#if defined(QUILLBOX_HAVE_HIDDENAPPS_UI)
        if (m_services.hiddenAppsScreen)
            m_services.hiddenAppsScreen->appear();
#endif
    }
    m_shown = shown;
}

QWidget* HiddenAppsPageView::makeDetail([[maybe_unused]] QWidget* parent) const
{
#if defined(QUILLBOX_HAVE_HIDDENAPPS_UI)
    if (m_services.hiddenAppsScreen) {
        HiddenAppsStore& store = m_services.hiddenAppsScreen->store();
        const std::optional<QUuid> id = m_controller.selectedHiddenAppID();
        // With no selected id, or an id the store has no entry for, the about view is shown
        // instead of a detail.
        const std::optional<HiddenAppEntry> entry = id ? store.entry(*id) : std::nullopt;
        if (entry)
            return new HiddenAppDetailView(*entry, store.isMissing(*entry), parent);
        return new HiddenAppsAboutView(parent);
    }
#endif
    // A null result means no detail content, either because the build lacks hidden apps or because
    // the services have no screen.
    return nullptr;
}

} // namespace Quillbox
