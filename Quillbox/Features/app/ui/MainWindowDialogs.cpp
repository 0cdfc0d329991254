#include "MainWindowDialogs.h"

#include "TextLabels.h"

#include <QMessageBox>

namespace Quillbox {

QMessageBox* openMessageBox(QWidget* owner, const QString& name, const QString& text, const QString& informative)
{
    auto* box = new QMessageBox(owner);
    box->setObjectName(name);
    box->setText(text);
    // Names in the message may be long and unbroken: they wrap instead of widening the box.
    box->setInformativeText(wrappable(informative));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    makePlainAndWide(box);
    return box;
}

} // namespace Quillbox
