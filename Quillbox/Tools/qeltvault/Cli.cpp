/*
 * Shared plumbing for the command-line tool's commands. Context owns the argument list and strips
 * flags and options out of it, reads passwords from standard input or the terminal, and prints
 * output, errors and a single rewritable progress line on standard error. Errors clear that
 * progress line before printing, so the two never share a line. Password checks go through
 * tryMasterPassword, which waits out the lock-out both before and after reading, records failures
 * and clears the lock-out on success. checkVaultPassword only verifies the password, while
 * unlockSharedVault unlocks the vault and then removes leftover temporary copies.
 */
#include "Cli.h"

#include "PasswordPrompt.h"
#include "TerminalText.h"

#include "Quillbox/Core/common/SecureBytes.h"
#include "Quillbox/Core/store/FileManagerService.h"
#include "Quillbox/Core/vault/AuthManager.h"
#include "Quillbox/Core/vault/PasswordLockout.h"
#include "Quillbox/Core/vault/VaultManager.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace Quillbox::Cli {

Context::Context(QStringList arguments)
    : m_arguments(std::move(arguments))
{
    // The flag must follow the command name directly; it is honoured anywhere after it.
    m_passwordStdin = takeFlag(QStringLiteral("--password-stdin"));
}

bool Context::takeFlag(const QString& flag)
{
    // Only the first occurrence is removed; any repeat of the flag stays in the arguments.
    const qsizetype index = m_arguments.indexOf(flag);
    if (index < 0)
        return false;
    m_arguments.removeAt(index);
    return true;
}

std::optional<QString> Context::takeOption(const QString& name, bool* missingValue)
{
    if (missingValue != nullptr)
        *missingValue = false;
    const qsizetype index = m_arguments.indexOf(name);
    if (index < 0)
        return std::nullopt;
    // When the name is the last argument, it is dropped and missingValue is set, so a caller can
    // tell an absent option from one given without a value.
    if (index + 1 >= m_arguments.size()) {
        m_arguments.removeAt(index);
        if (missingValue != nullptr)
            *missingValue = true;
        return std::nullopt;
    }
    QString value = m_arguments.at(index + 1);
    // Removes the name and its value together: for [a, --out, f, b] the list becomes [a, b] and f
    // is returned.
    m_arguments.remove(index, 2);
    return value;
}

std::optional<QString> Context::readPassword(const QString& prompt)
{
    // With --password-stdin, one line is read with no prompt, even when standard input is a
    // terminal.
    if (m_passwordStdin) {
        auto line = readSecretLine(STDIN_FILENO);
        if (!line)
            err(QStringLiteral("No password on standard input."));
        return line;
    }
    // Without the flag, a standard input that is not a terminal is refused rather than read.
    if (!::isatty(STDIN_FILENO)) {
        err(QStringLiteral("No terminal to ask for the password; pass --password-stdin and write it to standard input."));
        return std::nullopt;
    }
    auto line = readFromTerminal(STDIN_FILENO, prompt);
    if (!line)
        err(QStringLiteral("No password entered."));
    return line;
}

std::optional<QString> Context::readNewPassword()
{
    auto first = readPassword(QStringLiteral("New master password: "));
    // A password from standard input is taken once, without the repeat check.
    if (!first || m_passwordStdin)
        return first;
    auto second = readPassword(QStringLiteral("Repeat the master password: "));
    if (!second)
        return std::nullopt;
    const bool same = *first == *second;
    // The repeat is wiped once compared. The first entry is wiped too on a mismatch; otherwise it
    // goes back to the caller, who must wipe it.
    secureWipe(*second);
    if (!same) {
        secureWipe(*first);
        err(QStringLiteral("The passwords do not match."));
        return std::nullopt;
    }
    return first;
}

void Context::out(const QString& text)
{
    std::fprintf(stdout, "%s\n", terminalSafe(text).toUtf8().constData());
}

void Context::outFields(const QStringList& fields)
{
    QStringList safe;
    safe.reserve(fields.size());
    for (const QString& field : fields)
        safe.append(terminalSafe(field));
    // Each field passes through terminalSafe on its own before the join, so the separating tabs
    // are kept.
    const QString row = safe.join(QLatin1Char('\t'));
    std::fprintf(stdout, "%s\n", row.toUtf8().constData());
}

void Context::err(const QString& text)
{
    // Clears any progress line first, so the error starts on a clean line.
    endProgress();
    std::fprintf(stderr, "%s\n", terminalSafe(text).toUtf8().constData());
}

bool Context::stdoutIsTerminal()
{
    return ::isatty(STDOUT_FILENO) != 0;
}

namespace {
// Whether a progress line is on screen. It is shared by every Context and every progress callback.
bool g_progressShown = false;
}

std::function<void(qint64, qint64)> Context::percentProgress(const QString& text)
{
    struct Shown {
        // The mutex guards the last printed percent in case the callback is called from more than
        // one thread.
        std::mutex lock;
        int percent = -1;
    };
    progress(text);
    return [shown = std::make_shared<Shown>(), text](qint64 done, qint64 total) {
        // 37 done of 200 gives 18%. A total of zero or less counts as 100%, and the clamp keeps
        // any overshoot within 0..100.
        const int percent = total > 0 ? static_cast<int>(std::clamp<qint64>(done * 100 / total, 0, 100)) : 100;
        std::lock_guard guard(shown->lock);
        // A repeated percent prints nothing, so the line is redrawn only when the whole-number
        // percent changes.
        if (percent == shown->percent)
            return;
        shown->percent = percent;
        progress(QStringLiteral("%1 %2%").arg(text).arg(percent));
    };
}

void Context::progress(const QString& text)
{
    // Nothing is drawn when stderr is not a terminal, so redirected output gets no carriage
    // returns or escape codes.
    if (!::isatty(STDERR_FILENO))
        return;
    // \r returns to column 0 and ESC[K erases to the end of the line, so each call overwrites the
    // previous text.
    std::fprintf(stderr, "\r\033[K%s", terminalSafe(text).toUtf8().constData());
    std::fflush(stderr);
    g_progressShown = true;
}

void Context::endProgress()
{
    // Erases only when progress drew something, so an error printed on a clean line adds no escape
    // codes.
    if (!g_progressShown)
        return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    g_progressShown = false;
}

namespace {

void printQtMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    Context::err(message);
}

} // namespace

void routeQtMessages()
{
    // Qt's own messages go through err, so they also clear the progress line first.
    qInstallMessageHandler(printQtMessage);
}

std::vector<Command>& registry()
{
    // A function-local static is built on first use, so static registrations in other files find
    // it ready whatever their initialization order.
    static std::vector<Command> commands;
    return commands;
}

LockoutWait::LockoutWait(PasswordLockout& lockout, Waiter wait)
    : m_lockout(lockout)
    , m_wait(std::move(wait))
{
}

void LockoutWait::untilAllowed()
{
    // Each round waits at most one lock-out length, so a clock set back cannot make it
    // endless; a failure elsewhere meanwhile starts another round.
    for (qint64 remaining = m_lockout.remainingMilliseconds(); remaining > 0; remaining = m_lockout.remainingMilliseconds()) {
        // The lock-out message is printed once per LockoutWait, not once per round.
        if (!m_told) {
            Context::err(ErrorTraits<AuthError>::describe(AuthError::lockedOut));
            m_told = true;
        }
        m_wait(std::chrono::milliseconds(remaining));
    }
}

namespace {

LockoutWait::Waiter& lockoutWaiter()
{
    // The default waiter blocks the calling thread; setLockoutWaiter replaces it for every later
    // attempt.
    static LockoutWait::Waiter waiter = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
    return waiter;
}

} // namespace

PasswordLockout& sharedLockout()
{
    // One lock-out for the whole process, given a function that returns the vault directory rather
    // than a fixed path.
    static PasswordLockout lockout(systemClock(), [] { return VaultManager::shared().getVaultDirectory(); });
    return lockout;
}

void setLockoutWaiter(LockoutWait::Waiter wait)
{
    lockoutWaiter() = std::move(wait);
}

bool tryMasterPassword(Context& context, PasswordLockout& lockout, const std::function<Status(const QString&)>& attempt)
{
    // A new LockoutWait per attempt, so the lock-out message can appear again on the next attempt.
    LockoutWait wait(lockout, lockoutWaiter());
    wait.untilAllowed();
    auto password = context.readPassword(QStringLiteral("Master password: "));
    if (!password)
        return false;
    // The typing may have taken a while, and another process may have failed meanwhile.
    wait.untilAllowed();
    const Status result = attempt(*password);
    // Wiped as soon as the attempt returns, whether it succeeded or not.
    secureWipe(*password);
    if (!result) {
        // Only a rejected password counts as a failure; a password that was never read returned
        // false above without recording one.
        lockout.recordFailure();
        Context::err(result.error().message());
        return false;
    }
    lockout.clear();
    return true;
}

bool checkVaultPassword(Context& context)
{
    VaultManager& vault = VaultManager::shared();
    if (!vault.vaultExists()) {
        Context::err(ErrorTraits<VaultError>::describe(VaultError::notFound));
        return false;
    }
    // A verify error and a plain no both fail the attempt; a plain no is reported as
    // invalidPassword.
    return tryMasterPassword(context, sharedLockout(), [&vault](const QString& password) -> Status {
        auto verified = vault.verifyPassword(password);
        if (!verified)
            return verified.error();
        if (!*verified)
            return VaultError::invalidPassword;
        return {};
    });
}

bool unlockSharedVault(Context& context)
{
    VaultManager& vault = VaultManager::shared();
    if (!vault.vaultExists()) {
        Context::err(ErrorTraits<VaultError>::describe(VaultError::notFound));
        return false;
    }
    if (!tryMasterPassword(context, sharedLockout(), [&vault](const QString& password) { return vault.unlockVault(password); }))
        return false;
    // Decrypted copies that a killed program left behind go as they would at its next
    // start; never while another process has the vault open.
    (void)FileManagerService::shared().removeLeftoverTemporaryCopies();
    return true;
}

} // namespace Quillbox::Cli
