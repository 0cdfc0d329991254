#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace Quillbox {

// Texts the parts of the main window share in their alerts and dialogs.
namespace MainWindowTexts {
inline const QString defaultErrorTitle = QStringLiteral("Error");
inline const QString cancelTitle = QStringLiteral("Cancel");
inline const QString okTitle = QStringLiteral("OK");
} // namespace MainWindowTexts

// The platform panels, replaceable so tests never wait on a modal loop. Both open
// without blocking and call back at most once, only with a choice; a panel closed by a
// lock or cancelled never calls back.
struct MainWindowPanels {
    // The open panel of an import.
    std::function<void(std::function<void(const QStringList& paths)> chosen)> pickImportFiles;
    // The save panel of an export, proposing `suggestedName`.
    std::function<void(const QString& suggestedName, std::function<void(const QString& path)> chosen)>
        chooseExportLocation;
    std::function<void()> openSettings;
};

} // namespace Quillbox
