#pragma once

#include "Quillbox/Core/common/Result.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace Quillbox {
class PasswordLockout;
}

namespace Quillbox::Cli {

// What a command gets: its arguments (after the command name) and helpers for output
// and for reading the master password safely.
class Context final {
public:
    explicit Context(QStringList arguments);

    [[nodiscard]] const QStringList& arguments() const { return m_arguments; }
    // Removes a flag from the arguments; true when it was there.
    bool takeFlag(const QString& flag);
    // Removes "--name VALUE"; absent when missing. A missing VALUE is reported as an error.
    std::optional<QString> takeOption(const QString& name, bool* missingValue = nullptr);

    // The password: from standard input (one line) after --password-stdin, otherwise
    // from the terminal without echo. Never from an argument or the environment.
    // Absent when it could not be read (a message has been printed).
    std::optional<QString> readPassword(const QString& prompt);
    // Asks twice on a terminal; once from standard input.
    std::optional<QString> readNewPassword();
    [[nodiscard]] bool passwordFromStdin() const { return m_passwordStdin; }

    // Everything printed goes through terminalSafe() here, once: names, paths and error
    // texts reach the terminal with their control characters (line breaks too) shown as
    // escapes, so one call prints exactly one line. Text a caller already escaped is not
    // changed again.
    static void out(const QString& text); // standard output, with a newline
    // One row of tab-separated fields; tabs and line breaks inside a field are escaped.
    static void outFields(const QStringList& fields);
    static void err(const QString& text); // standard error, with a newline
    [[nodiscard]] static bool stdoutIsTerminal();
    // A one-line progress display on a terminal (\r-updated); silent otherwise.
    static void progress(const QString& text);
    static void endProgress();
    // Shows `text` now, then `text` and the percentage done each time it changes; for work
    // that reports (done, total) bytes from several threads.
    [[nodiscard]] static std::function<void(qint64 done, qint64 total)> percentProgress(const QString& text);

private:
    QStringList m_arguments;
    bool m_passwordStdin = false;
};

struct Command {
    QString name;
    QString usage; // e.g. "import [--into FOLDER] FILE..."
    QString summary;
    std::function<int(Context&)> run; // returns the exit status
};

// Commands register themselves from their own source files.
std::vector<Command>& registry();
struct Registrar {
    explicit Registrar(Command command) { registry().push_back(std::move(command)); }
};

// Qt's own warnings go to standard error through the same escaping as everything else.
void routeQtMessages();

// The program's lock-out after too many wrong passwords holds here too. Before the
// password is asked for, and again before it is tried, a command waits for the lock-out to
// end, saying "Too many failed attempts. Please try again later." once; another process's
// failures meanwhile make it wait longer. `wait` sleeps for the time given (tests pass one
// that moves a fake clock).
class LockoutWait final {
public:
    using Waiter = std::function<void(std::chrono::milliseconds)>;
    LockoutWait(PasswordLockout& lockout, Waiter wait);
    void untilAllowed();
    [[nodiscard]] bool hasWaited() const { return m_told; }

private:
    PasswordLockout& m_lockout;
    Waiter m_wait;
    bool m_told = false;
};

// The lock-out over the shared vault's folder, and the real sleep; replaceable for tests.
PasswordLockout& sharedLockout();
void setLockoutWaiter(LockoutWait::Waiter wait);

// Reads the master password under the lock-out and hands it to `attempt`. A failure is
// counted (and its message printed), a success ends the count, as on the lock screen.
bool tryMasterPassword(Context& context, PasswordLockout& lockout, const std::function<Status(const QString&)>& attempt);

// Unlocks the shared vault with the password (reading it as above). Prints the error and
// returns false on failure ("Incorrect master password" for a wrong one).
bool unlockSharedVault(Context& context);
// Asks for the master password and checks it without unlocking, for commands that act for
// the vault's owner (backups, deletion protection). Prints the error and returns false
// when there is no vault or the password is wrong.
bool checkVaultPassword(Context& context);

} // namespace Quillbox::Cli
