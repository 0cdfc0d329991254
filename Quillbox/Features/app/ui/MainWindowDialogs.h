#pragma once

#include <QString>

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

} // namespace Quillbox
