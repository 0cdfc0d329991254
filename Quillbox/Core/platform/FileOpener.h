#pragma once

#include "../common/Result.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace Quillbox {

// Why the desktop did not open a file.
enum class FileOpenError {
    noApplication, // nothing on this computer handles its type
    openerFailed, // the opener ran and reported failure (the message names its status)
    openerNotStarted,
};

template <>
struct ErrorTraits<FileOpenError> {
    static constexpr std::string_view domain = "FileOpenError";
    static QString describe(FileOpenError e);
};

// "Open with the default application". The windowed application supplies its own
// implementation (which first checks that the desktop has an application for the type);
// the core's default runs xdg-open.
class FileOpener {
public:
    // Called once, on the thread that asked (from its event loop, or before the request
    // returns): success once the file is handed over, the reason when it was not.
    using Outcome = std::function<void(Status)>;

    virtual ~FileOpener() = default;
    // Asks the desktop to open the file and returns without waiting for the application.
    virtual void openWithDefaultApplication(const QString& path, Outcome outcome) = 0;
};

// Runs `xdg-open PATH` (the path the single argument, never through a shell) as a child
// whose exit status is watched from the event loop: xdg-open hands the file to an
// application and ends, with a non-zero status when it could not. On desktops where it
// waits for the application instead, the file counts as handed over once `handOverTime`
// has passed with the opener still running; it is left to run, and reaped when it ends.
class XdgFileOpener final : public FileOpener {
public:
    static constexpr std::chrono::milliseconds kDefaultHandOverTime { 15000 };

    explicit XdgFileOpener(QString program = QStringLiteral("xdg-open"),
                           std::chrono::milliseconds handOverTime = kDefaultHandOverTime);
    void openWithDefaultApplication(const QString& path, Outcome outcome) override;

private:
    QString m_program;
    std::chrono::milliseconds m_handOverTime;
};

} // namespace Quillbox
