#pragma once

#include <QString>

#include <memory>

namespace Quillbox {

// "Open with the default application". The windowed application supplies its own
// implementation through the desktop services; the core's default runs xdg-open.
class FileOpener {
public:
    virtual ~FileOpener() = default;
    // Asks the desktop to open the file; returns without waiting for the application.
    // False when the request could not even be made.
    virtual bool openWithDefaultApplication(const QString& path) = 0;
};

// Starts `xdg-open PATH` detached: the path is passed as the single argument, never
// through a shell.
class XdgFileOpener final : public FileOpener {
public:
    bool openWithDefaultApplication(const QString& path) override;
};

} // namespace Quillbox
