#pragma once

#include "../screens/FilesViewController.h"

#include <QString>
#include <QStringList>

#include <functional>

class QDialog;
class QFileDialog;
class QMessageBox;
class QWidget;

namespace Quillbox {

// The dialogs the main window's parts open. Each belongs to `owner` (the screen, so a lock
// closes it with it), is window-modal, deletes itself when closed and never runs a modal
// loop of its own.

// A message box with `text` over `informative`, both plain text; the caller adds its
// buttons and opens it.
[[nodiscard]] QMessageBox* openMessageBox(QWidget* owner, const QString& name, const QString& text,
                                          const QString& informative);

// The New Folder and Rename sheet: `onText` follows the field, `onSubmit` runs for a
// usable name (the sheet stays open until the caller closes it), `onCancel` when it is
// cancelled or closed.
[[nodiscard]] QDialog* openNamePrompt(QWidget* owner, const QString& name, const NamePromptSheet& sheet,
                                      const QString& text, std::function<void(const QString&)> onText,
                                      std::function<void()> onSubmit, std::function<void()> onCancel);

// The open panel of an import: the panel's message above a file chooser whose confirm
// button reads "Import". `chosen` runs only for a choice.
QDialog* openImportPanel(QWidget* owner, std::function<void(const QStringList&)> chosen);

// The save panel of an export, proposing the item's name in the Downloads folder.
QFileDialog* openExportPanel(QWidget* owner, const QString& suggestedName, std::function<void(const QString&)> chosen);

// The "Move to…" chooser: the destinations as a list ("All Files" first); `onChoose` runs
// with the chosen one when "Move" is pressed (or a row double-clicked), `onCancel` when it
// is cancelled or closed.
[[nodiscard]] QDialog* openMoveChooser(QWidget* owner, const QString& itemName, const QList<MoveDestination>& destinations,
                                       std::function<void(const std::optional<QUuid>&)> onChoose,
                                       std::function<void()> onCancel);

} // namespace Quillbox
