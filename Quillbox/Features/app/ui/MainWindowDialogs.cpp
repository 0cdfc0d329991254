/*
 * Builds the main window's dialogs as free functions. Each builds a widget parented to `owner`,
 * connects its buttons and opens it with open(), which returns at once. Results come back only
 * through the caller's std::function callbacks. The returned pointer lets the caller close or
 * delete the dialog itself. The move chooser keeps a shared flag between its choose handler and
 * its finished handler, so a choice and a cancel never both reach the caller.
 */
#include "MainWindowDialogs.h"

#include "Icons.h"
#include "TextLabels.h"
#include "WindowWidgets.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QUuid>
#include <QVBoxLayout>

#include <memory>

namespace Quillbox {

QMessageBox* openMessageBox(QWidget* owner, const QString& name, const QString& text, const QString& informative)
{
    // The box gets no buttons here; every caller adds its own before opening it.
    auto* box = new QMessageBox(owner);
    box->setObjectName(name);
    box->setText(text);
    // Names in the message may be long and unbroken: they wrap instead of widening the box.
    box->setInformativeText(wrappable(informative));
    // Deleted when it closes, so a caller that keeps the pointer must hold it in a guarded
    // pointer.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    makePlainAndWide(box);
    return box;
}

// The submit button's enabled state and the caller's copy of the name both follow every text
// change; `onSubmit` does not close the dialog.
QDialog* openNamePrompt(QWidget* owner, const QString& name, const NamePromptSheet& sheet, const QString& text,
                        std::function<void(const QString&)> onText, std::function<void()> onSubmit,
                        std::function<void()> onCancel)
{
    auto* dialog = new QDialog(owner);
    dialog->setObjectName(name);
    dialog->setWindowTitle(sheet.title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(boldLabel(sheet.title, dialog, 1.2));
    auto* field = new QLineEdit(text, dialog);
    field->setObjectName(QStringLiteral("nameField"));
    field->setPlaceholderText(sheet.placeholder);
    field->setMinimumWidth(280);
    layout->addWidget(field);
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* cancel = buttons->addButton(MainWindowTexts::cancelTitle, QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    QPushButton* submit = buttons->addButton(sheet.actionTitle, QDialogButtonBox::AcceptRole);
    submit->setObjectName(QStringLiteral("submitButton"));
    submit->setDefault(true);
    // textChanged does not fire for the text given to the constructor, so the starting name is
    // checked here once.
    submit->setEnabled(NamePromptSheet::canSubmit(text));
    layout->addWidget(buttons);
    QObject::connect(field, &QLineEdit::textChanged, dialog, [submit, onText](const QString& value) {
        submit->setEnabled(NamePromptSheet::canSubmit(value));
        onText(value);
    });
    // Return and the action button act only while the name is usable. The sheet stays
    // until the controller is done with it: a name the vault refuses leaves it open with
    // what was typed, under the error.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [field, onSubmit] {
        if (NamePromptSheet::canSubmit(field->text()))
            onSubmit();
    });
    // reject() closes the dialog and emits finished, which reaches onCancel below.
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // Cancel, Escape and the window's close button end here, so the sheet never comes
    // back by itself.
    QObject::connect(dialog, &QDialog::finished, owner, [onCancel](int) { onCancel(); });
    dialog->open();
    field->setFocus();
    // The proposed name is selected, so typing replaces it whole.
    field->selectAll();
    return dialog;
}

QDialog* openImportPanel(QWidget* owner, std::function<void(const QStringList&)> chosen)
{
    auto* panel = new QDialog(owner);
    panel->setObjectName(QStringLiteral("importPanel"));
    panel->setWindowTitle(FilesViewController::importPanelButton);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(panel);
    QLabel* message = plainLabel(FilesViewController::importPanelMessage, panel);
    message->setObjectName(QStringLiteral("importPanelMessage"));
    message->setWordWrap(true);
    layout->addWidget(message);
    // The desktop's own chooser has no place for the message: this one is Qt's, inside the panel.
    auto* chooser = new QFileDialog(panel, QString(), QDir::homePath());
    chooser->setObjectName(QStringLiteral("importFileChooser"));
    // Plain widget flags turn the file dialog into a child widget that sits in the panel's layout
    // instead of a separate window.
    chooser->setWindowFlags(Qt::Widget);
    chooser->setOption(QFileDialog::DontUseNativeDialog);
    chooser->setAcceptMode(QFileDialog::AcceptOpen);
    chooser->setFileMode(QFileDialog::ExistingFiles);
    chooser->setLabelText(QFileDialog::Accept, FilesViewController::importPanelButton);
    layout->addWidget(chooser);
    QObject::connect(chooser, &QFileDialog::finished, panel, [panel, chooser, chosen = std::move(chosen)](int result) {
        // Paths are read from the chooser before the panel is finished. A cancel, or an accept
        // with nothing selected, gives an empty list and no call to `chosen`.
        const QStringList paths = result == QDialog::Accepted ? chooser->selectedFiles() : QStringList();
        panel->done(result);
        if (!paths.isEmpty())
            chosen(paths);
    });
    // 760 by 520 gives the embedded chooser room for its folder list and file list.
    panel->resize(760, 520);
    panel->open();
    return panel;
}

QFileDialog* openExportPanel(QWidget* owner, const QString& suggestedName, std::function<void(const QString&)> chosen)
{
    // The Downloads folder, else the home folder (never the working folder the panel
    // would fall back to when the folder it is given does not exist).
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    // The starting path joins the folder and the proposed name, for example
    // "/home/user/Downloads/Report.pdf".
    auto* panel = new QFileDialog(owner, QString(), QDir(folder).filePath(suggestedName));
    panel->setObjectName(QStringLiteral("exportPanel"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(Qt::WindowModal);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setLabelText(QFileDialog::Accept, FilesViewController::exportButtonTitle);
    // Puts the proposed name into the chooser's name field as well.
    panel->selectFile(suggestedName);
    QObject::connect(panel, &QFileDialog::finished, panel, [panel, chosen = std::move(chosen)](int result) {
        // Only the first selected path is passed on; a rejected panel passes nothing.
        const QStringList paths = panel->selectedFiles();
        if (result == QDialog::Accepted && !paths.isEmpty())
            chosen(paths.first());
    });
    panel->open();
    return panel;
}

QDialog* openMoveChooser(QWidget* owner, const QString& itemName, const QList<MoveDestination>& destinations,
                         std::function<void(const std::optional<QUuid>&)> onChoose, std::function<void()> onCancel)
{
    auto* dialog = new QDialog(owner);
    dialog->setObjectName(QStringLiteral("moveChooser"));
    dialog->setWindowTitle(FilesViewController::moveToTitle);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(boldLabel(FilesViewController::moveToTitle, dialog, 1.2));
    QLabel* subject = plainLabel(itemName, dialog);
    subject->setObjectName(QStringLiteral("moveChooserItem"));
    subject->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(subject);
    auto* list = new QListWidget(dialog);
    list->setObjectName(QStringLiteral("moveDestinations"));
    list->setMinimumSize(320, 240);
    list->setTextElideMode(Qt::ElideMiddle);
    for (const MoveDestination& destination : destinations) {
        auto* row = new QListWidgetItem(symbolIcon(QStringLiteral("folder.fill")), destination.title, list);
        row->setToolTip(plainToolTip(destination.title));
        // Each row stores its folder id as text without braces, or an empty string for a
        // destination without an id; choose turns the empty string back into nullopt.
        row->setData(Qt::UserRole, destination.id ? destination.id->toString(QUuid::WithoutBraces) : QString());
    }
    // The first row is preselected, so "Move" works without a click; with no destinations there is
    // no current row and choose does nothing.
    list->setCurrentRow(0);
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* cancel = buttons->addButton(MainWindowTexts::cancelTitle, QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    QPushButton* move = buttons->addButton(FilesViewController::moveButtonTitle, QDialogButtonBox::AcceptRole);
    move->setObjectName(QStringLiteral("moveButton"));
    move->setDefault(true);
    layout->addWidget(buttons);
    // The choice is handed over once; closing afterwards is no cancel.
    auto chosen = std::make_shared<bool>(false);
    // The flag lives in a shared_ptr, so this handler and the finished handler below see one
    // value, and it outlives the dialog's own members.
    auto choose = [dialog, list, chosen, onChoose] {
        QListWidgetItem* row = list->currentItem();
        // The flag stops a double-click followed by "Move" from handing over two choices.
        if (!row || *chosen)
            return;
        *chosen = true;
        const QString id = row->data(Qt::UserRole).toString();
        const std::optional<QUuid> folder = id.isEmpty() ? std::nullopt : std::optional<QUuid>(QUuid::fromString(id));
        // accept() emits finished at once and sees the flag already set, so onCancel is skipped;
        // onChoose then runs with the decoded folder.
        dialog->accept();
        onChoose(folder);
    };
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, choose);
    QObject::connect(list, &QListWidget::itemDoubleClicked, dialog, choose);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // Runs for every way the dialog ends; only when no row was chosen does it count as a cancel.
    QObject::connect(dialog, &QDialog::finished, owner, [chosen, onCancel](int) {
        if (!*chosen)
            onCancel();
    });
    dialog->open();
    list->setFocus();
    return dialog;
}

} // namespace Quillbox
