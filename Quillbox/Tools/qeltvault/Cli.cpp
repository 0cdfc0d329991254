#include "Cli.h"

#include "Quillbox/Core/common/SecureBytes.h"
#include "Quillbox/Core/vault/VaultManager.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <termios.h>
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
    if (index + 1 >= m_arguments.size()) {
        m_arguments.removeAt(index);
        if (missingValue != nullptr)
            *missingValue = true;
        return std::nullopt;
    }
    QString value = m_arguments.at(index + 1);
    m_arguments.remove(index, 2);
    return value;
}

namespace {

// Reads one line from a file descriptor byte by byte into wiped memory.
std::optional<QString> readLine(int fd)
{
    SecureBytes buffer(4096);
    std::size_t length = 0;
    char c = 0;
    bool any = false;
    while (true) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            break;
        any = true;
        if (c == '\n')
            break;
        if (length == buffer.size())
            return std::nullopt; // absurdly long; refuse rather than grow unwiped copies
        buffer.data()[length++] = static_cast<std::uint8_t>(c);
    }
    if (!any)
        return std::nullopt;
    if (length > 0 && buffer.data()[length - 1] == '\r')
        --length;
    return QString::fromUtf8(reinterpret_cast<const char*>(buffer.data()), static_cast<qsizetype>(length));
}

std::optional<QString> readFromTerminal(const QString& prompt)
{
    const int fd = ::isatty(STDIN_FILENO) ? STDIN_FILENO : -1;
    if (fd < 0)
        return std::nullopt;
    std::fprintf(stderr, "%s", prompt.toLocal8Bit().constData());
    std::fflush(stderr);
    termios original {};
    const bool haveTermios = ::tcgetattr(fd, &original) == 0;
    if (haveTermios) {
        termios silent = original;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        silent.c_lflag |= ECHONL;
        ::tcsetattr(fd, TCSAFLUSH, &silent);
    }
    auto line = readLine(fd);
    if (haveTermios)
        ::tcsetattr(fd, TCSAFLUSH, &original);
    return line;
}

} // namespace

std::optional<QString> Context::readPassword(const QString& prompt)
{
    if (m_passwordStdin) {
        auto line = readLine(STDIN_FILENO);
        if (!line)
            err(QStringLiteral("No password on standard input."));
        return line;
    }
    if (!::isatty(STDIN_FILENO)) {
        err(QStringLiteral("No terminal to ask for the password; pass --password-stdin and write it to standard input."));
        return std::nullopt;
    }
    auto line = readFromTerminal(prompt);
    if (!line)
        err(QStringLiteral("No password entered."));
    return line;
}

std::optional<QString> Context::readNewPassword()
{
    auto first = readPassword(QStringLiteral("New master password: "));
    if (!first || m_passwordStdin)
        return first;
    auto second = readPassword(QStringLiteral("Repeat the master password: "));
    if (!second)
        return std::nullopt;
    const bool same = *first == *second;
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
    std::fprintf(stdout, "%s\n", text.toUtf8().constData());
}

void Context::err(const QString& text)
{
    endProgress();
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
}

bool Context::stdoutIsTerminal()
{
    return ::isatty(STDOUT_FILENO) != 0;
}

namespace {
bool g_progressShown = false;
}

void Context::progress(const QString& text)
{
    if (!::isatty(STDERR_FILENO))
        return;
    std::fprintf(stderr, "\r\033[K%s", text.toUtf8().constData());
    std::fflush(stderr);
    g_progressShown = true;
}

void Context::endProgress()
{
    if (!g_progressShown)
        return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    g_progressShown = false;
}

std::vector<Command>& registry()
{
    static std::vector<Command> commands;
    return commands;
}

bool unlockSharedVault(Context& context)
{
    VaultManager& vault = VaultManager::shared();
    if (!vault.vaultExists()) {
        Context::err(ErrorTraits<VaultError>::describe(VaultError::notFound));
        return false;
    }
    auto password = context.readPassword(QStringLiteral("Master password: "));
    if (!password)
        return false;
    const Status unlocked = vault.unlockVault(*password);
    secureWipe(*password);
    if (!unlocked) {
        Context::err(unlocked.error().message());
        return false;
    }
    return true;
}

} // namespace Quillbox::Cli
