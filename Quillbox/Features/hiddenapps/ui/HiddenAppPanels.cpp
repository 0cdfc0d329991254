/*
 * Builds the hidden-apps dialogs and the running-app quit question, each opened window-modal
 * without a nested event loop. HideAppPanel is a file-system tree where selecting, activating or
 * typing a path either enters a folder or, for an app bundle or AppImage, accepts with m_chosen
 * set. RestoreAppPanel embeds Qt's folder chooser and accepts with its first selected folder.
 * openHideAppPanel and openRestoreAppPanel wire a panel through answerOnce, which calls the
 * caller's answer a single time from finished or destroyed; the quit question reports to the
 * screen controller instead.
 */
#include "HiddenAppPanels.h"

#include "Quillbox/Features/hiddenapps/HiddenAppsScreenController.h"
#include "Quillbox/Features/hiddenapps/HiddenAppsService.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <memory>

namespace Quillbox {

namespace {

QLabel* messageLabel(const QString& text, QWidget* parent, const QString& name)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QPushButton* plainButton(const QString& text, QWidget* parent, const QString& name)
{
    // Doubling each ampersand keeps it literal rather than a mnemonic marker, so "Q&A" shows as
    // written.
    auto* button = new QPushButton(QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")), parent);
    button->setObjectName(name);
    // Return belongs to the list and the location field, never to a default button: one
    // key press makes one choice.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// Only "~" and "~/…" expand: "~/Apps" becomes the home path plus "/Apps"; "~other" and any other
// text are returned unchanged.
QString expandHome(const QString& text)
{
    if (text == QLatin1String("~"))
        return QDir::homePath();
    if (text.startsWith(QLatin1String("~/")))
        return QDir::homePath() + text.mid(1);
    return text;
}

// Answers once, whichever comes first: the panel's end or its deletion.
template <typename Panel>
void answerOnce(Panel* panel, PanelAnswer answer, std::function<std::optional<QString>(Panel*, int)> read)
{
    // The answer sits in a shared slot that is emptied before it is called, so whichever of
    // finished and destroyed comes second finds nothing and returns.
    auto pending = std::make_shared<PanelAnswer>(std::move(answer));
    auto reply = [pending](std::optional<QString> value) {
        if (!*pending)
            return;
        PanelAnswer call = std::move(*pending);
        *pending = nullptr;
        call(std::move(value));
    };
    QObject::connect(panel, &QDialog::finished, panel, [panel, reply, read = std::move(read)](int result) {
        reply(read(panel, result));
        // Deleting later emits destroyed, which reaches reply only after the answer is already
        // spent.
        panel->deleteLater();
    });
    // The application object is the context because the panel is the object being destroyed; this
    // path answers nothing when the panel goes away with its parent before finishing.
    QObject::connect(panel, &QObject::destroyed, QCoreApplication::instance(), [reply] { reply(std::nullopt); });
}

} // namespace

const QString HideAppPanel::message = QStringLiteral(
    "Choose an app. It will be moved into QELT Vault and removed from the file manager and the application menu. If the app belongs "
    "to another account, Linux asks for administrator approval. Apps installed by the package manager under /usr cannot be moved.");

bool HideAppPanel::isChoosable(const QString& path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    // The length checks refuse a bare ".app" or ".AppImage" with no name in front; ".app" matches
    // in any case, ".AppImage" only as written.
    if (name.size() > 4 && name.endsWith(QLatin1String(".app"), Qt::CaseInsensitive))
        return info.isDir() || info.isSymLink();
    return name.size() > 9 && name.endsWith(QLatin1String(".AppImage")) && info.isFile();
}

QString HideAppPanel::defaultFolder()
{
    return HiddenAppsService::usualAppsFolder();
}

HideAppPanel::HideAppPanel(const QString& startFolder, QWidget* parent)
    : QDialog(parent)
    , m_model(new QFileSystemModel(this))
{
    setObjectName(QStringLiteral("hideAppPanel"));
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(messageLabel(message, this, QStringLiteral("hidePanelMessage")));

    auto* top = new QHBoxLayout;
    m_up = plainButton(QStringLiteral("↑"), this, QStringLiteral("hidePanelUp"));
    m_up->setToolTip(QStringLiteral("Enclosing folder"));
    top->addWidget(m_up);
    m_location = new QLineEdit(this);
    m_location->setObjectName(QStringLiteral("hidePanelLocation"));
    m_location->setClearButtonEnabled(true);
    top->addWidget(m_location, 1);
    layout->addLayout(top);

    // Folders to walk through, app bundles and AppImages to choose; nothing else.
    m_model->setFilter(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot);
    // Folders stay listed because the filter includes QDir::AllDirs; files that match neither
    // pattern are hidden rather than greyed out.
    m_model->setNameFilters({ QStringLiteral("*.app"), QStringLiteral("*.AppImage") });
    m_model->setNameFilterDisables(false);
    m_model->setReadOnly(true);
    m_view = new QTreeView(this);
    m_view->setObjectName(QStringLiteral("hidePanelList"));
    m_view->setModel(m_model);
    m_view->setRootIsDecorated(false);
    m_view->setItemsExpandable(false);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setSortingEnabled(true);
    m_view->sortByColumn(0, Qt::AscendingOrder);
    // Of the file system model's columns only 0 (name) and 3 (date modified) stay visible.
    for (int column = 1; column < m_model->columnCount(); ++column)
        m_view->setColumnHidden(column, column != 3);
    m_view->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    layout->addWidget(m_view, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = plainButton(QStringLiteral("Cancel"), this, QStringLiteral("hidePanelCancel"));
    m_accept = plainButton(confirmTitle, this, QStringLiteral("hidePanelAccept"));
    buttons->addWidget(cancel);
    buttons->addWidget(m_accept);
    layout->addLayout(buttons);

    auto* upKey = new QAction(m_view);
    upKey->setShortcuts({ QKeySequence(Qt::Key_Backspace), QKeySequence(Qt::ALT | Qt::Key_Up) });
    // Bound to the view alone, so Backspace in the location field still deletes text.
    upKey->setShortcutContext(Qt::WidgetShortcut);
    m_view->addAction(upKey);

    connect(m_view, &QAbstractItemView::activated, this, &HideAppPanel::activate);
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this, &HideAppPanel::selectionMoved);
    // The absolute path of the folder is its parent: /home/a/Apps goes to /home/a, and "/" stays
    // "/", where the button is disabled.
    connect(m_up, &QPushButton::clicked, this, [this] { setFolder(QFileInfo(m_folder).absolutePath()); });
    connect(upKey, &QAction::triggered, this, [this] { setFolder(QFileInfo(m_folder).absolutePath()); });
    connect(m_location, &QLineEdit::returnPressed, this, &HideAppPanel::useTypedLocation);
    connect(m_location, &QLineEdit::textEdited, this, &HideAppPanel::selectionMoved);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // A choosable selection wins; otherwise the typed location is used, which may pick an app or
    // enter a folder.
    connect(m_accept, &QPushButton::clicked, this, [this] {
        const QString selected = currentPath();
        if (!selected.isEmpty() && isChoosable(selected))
            choose(selected);
        else
            useTypedLocation();
    });

    // A start folder that is not an existing directory falls back to the default folder.
    setFolder(QFileInfo(startFolder).isDir() ? startFolder : defaultFolder());
    resize(640, 460);
    m_view->setFocus();
}

void HideAppPanel::setFolder(const QString& folder)
{
    // Cleaned and absolute so the later comparisons with typed folders and with "/" match.
    m_folder = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    m_model->setRootPath(m_folder);
    m_view->setRootIndex(m_model->index(m_folder));
    // The selection belonged to the previous folder; clearing it and then calling selectionMoved
    // recomputes the accept button for the new one.
    m_view->selectionModel()->clear();
    m_location->setText(m_folder);
    m_up->setEnabled(m_folder != QLatin1String("/"));
    selectionMoved();
}

QString HideAppPanel::currentPath() const
{
    const QModelIndexList selected = m_view->selectionModel()->selectedRows(0);
    return selected.size() == 1 ? m_model->filePath(selected.first()) : QString();
}

void HideAppPanel::selectionMoved()
{
    const QString selected = currentPath();
    // Only a selection change writes into the field; on textEdited the user's typing is left
    // alone.
    if (sender() == m_view->selectionModel() && !selected.isEmpty())
        m_location->setText(selected);
    const QString typed = expandHome(m_location->text().trimmed());
    // Accept is enabled for a choosable selection or typed path, or for a typed existing folder
    // other than the current one, which accepting would enter.
    m_accept->setEnabled((!selected.isEmpty() && isChoosable(selected)) || isChoosable(typed)
                         || (!typed.isEmpty() && QFileInfo(typed).isDir() && QDir::cleanPath(typed) != m_folder));
}

void HideAppPanel::activate(const QModelIndex& index)
{
    // Activation may come from the date column, so the path is always read from column 0.
    const QString path = m_model->filePath(index.siblingAtColumn(0));
    if (isChoosable(path))
        choose(path);
    else if (QFileInfo(path).isDir())
        setFolder(path);
}

void HideAppPanel::useTypedLocation()
{
    QString typed = expandHome(m_location->text().trimmed());
    if (typed.isEmpty())
        return;
    // A relative entry is resolved against the shown folder: "Tools" typed in /home/a becomes
    // /home/a/Tools.
    if (!QFileInfo(typed).isAbsolute())
        typed = QDir(m_folder).filePath(typed);
    typed = QDir::cleanPath(typed);
    if (isChoosable(typed))
        choose(typed);
    else if (QFileInfo(typed).isDir())
        setFolder(typed);
}

void HideAppPanel::choose(const QString& path)
{
    // Activation, Return and the accept button may all reach here; once the panel is accepted and
    // hidden, later calls change nothing.
    if (!isVisible() && result() == QDialog::Accepted)
        return; // already answered
    m_chosen = path;
    accept();
}

QString RestoreAppPanel::startFolder(const HiddenAppEntry& entry)
{
    // The folder that held the app: /home/a/Apps/Foo.app yields /home/a/Apps; an empty original
    // path or a folder no longer there falls back to the default folder.
    const QString original = QFileInfo(entry.originalPath).absolutePath();
    if (!entry.originalPath.isEmpty() && QFileInfo(original).isDir())
        return original;
    return HideAppPanel::defaultFolder();
}

RestoreAppPanel::RestoreAppPanel(const HiddenAppEntry& entry, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("restoreAppPanel"));
    setWindowTitle(QStringLiteral("Restore ") + entry.displayName);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(messageLabel(QStringLiteral("Choose where to put ") + entry.originalName() + QLatin1Char('.'), this,
                                   QStringLiteral("restorePanelMessage")));
    // Qt's own chooser inside the panel: the desktop's has no place for the message.
    m_chooser = new QFileDialog(this, QString(), startFolder(entry));
    m_chooser->setObjectName(QStringLiteral("restoreFolderChooser"));
    // Qt::Widget turns the dialog into a child widget laid out inside the panel instead of a
    // window of its own.
    m_chooser->setWindowFlags(Qt::Widget);
    m_chooser->setOption(QFileDialog::DontUseNativeDialog);
    m_chooser->setOption(QFileDialog::ShowDirsOnly);
    m_chooser->setAcceptMode(QFileDialog::AcceptOpen);
    m_chooser->setFileMode(QFileDialog::Directory);
    m_chooser->setLabelText(QFileDialog::Accept, confirmTitle);
    layout->addWidget(m_chooser, 1);
    // The chooser's own accept or cancel ends the whole panel; an accept with no selected folder
    // counts as a cancel.
    connect(m_chooser, &QFileDialog::finished, this, [this](int result) {
        const QStringList folders = m_chooser->selectedFiles();
        if (result == QDialog::Accepted && !folders.isEmpty()) {
            m_chosen = folders.first();
            accept();
        } else {
            reject();
        }
    });
    resize(700, 480);
}

HideAppPanel* openHideAppPanel(QWidget* parent, PanelAnswer answer, const QString& startFolder)
{
    auto* panel = new HideAppPanel(startFolder, parent);
    panel->setWindowModality(Qt::WindowModal);
    answerOnce<HideAppPanel>(panel, std::move(answer), [](HideAppPanel* p, int result) -> std::optional<QString> {
        // An accepted panel with an empty chosen path still answers nothing.
        if (result != QDialog::Accepted || p->chosenPath().isEmpty())
            return std::nullopt;
        return p->chosenPath();
    });
    // open() returns at once; the answer arrives later through answerOnce, after which the panel
    // deletes itself, so the returned pointer is good only until then.
    panel->open();
    return panel;
}

RestoreAppPanel* openRestoreAppPanel(QWidget* parent, const HiddenAppEntry& entry, PanelAnswer answer)
{
    auto* panel = new RestoreAppPanel(entry, parent);
    panel->setWindowModality(Qt::WindowModal);
    answerOnce<RestoreAppPanel>(panel, std::move(answer), [](RestoreAppPanel* p, int result) -> std::optional<QString> {
        if (result != QDialog::Accepted || p->chosenFolder().isEmpty())
            return std::nullopt;
        return p->chosenFolder();
    });
    panel->open();
    return panel;
}

QMessageBox* openQuitRunningAppQuestion(QWidget* parent, HiddenAppsScreenController& screen)
{
    // With no pending question the text is left empty.
    const QString question = screen.quitConfirmText().value_or(QString());
    auto* box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("hiddenAppQuitDialog"));
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("QELT Vault"));
    // The name comes from the app's own Info.plist: never read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(question);
    box->setInformativeText(HiddenAppsScreenController::quitConfirmMessage);
    QPushButton* quit = box->addButton(QString(screen.quitConfirmButtonTitle()).replace(QLatin1Char('&'), QStringLiteral("&&")),
                                       QMessageBox::DestructiveRole);
    quit->setObjectName(QStringLiteral("quitRunningAppButton"));
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    // Return must not quit someone's work: Cancel is the default.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // The guarded pointer turns a controller deleted while the box was open into a no-op rather
    // than a call through a dangling reference.
    QPointer<HiddenAppsScreenController> target(&screen);
    QObject::connect(box, &QMessageBox::finished, box, [target, box, quit] {
        if (!target)
            return;
        // Only the quit button confirms; Cancel, Escape and closing the window leave another or no
        // clicked button and cancel.
        if (box->clickedButton() == quit)
            target->confirmQuit();
        else
            target->cancelQuit();
    });
    box->open();
    return box;
}

} // namespace Quillbox
