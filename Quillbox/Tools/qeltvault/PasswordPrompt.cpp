#include "PasswordPrompt.h"

#include "TerminalText.h"

#include "Quillbox/Core/common/SecureBytes.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdint>
#include <iterator>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace Quillbox::Cli {

namespace {

constexpr std::size_t kMaximumLine = 4096;

// Appends a byte to the line; false once it is absurdly long (refused rather than grown
// through unwiped copies).
bool append(SecureBytes& buffer, std::size_t& length, char c)
{
    if (length == buffer.size())
        return false;
    buffer.data()[length++] = static_cast<std::uint8_t>(c);
    return true;
}

QString lineText(const SecureBytes& buffer, std::size_t length)
{
    if (length > 0 && buffer.data()[length - 1] == '\r')
        --length;
    return QString::fromUtf8(reinterpret_cast<const char*>(buffer.data()), static_cast<qsizetype>(length));
}

// ---------------------------------------------------------------- signals at the prompt

constexpr std::array kPromptSignals { SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU };
volatile std::sig_atomic_t g_caught[kPromptSignals.size()] = {};
// Written to by the handler: a signal taken by another thread still ends the wait.
volatile std::sig_atomic_t g_wakeFd = -1;

extern "C" void notePromptSignal(int signal)
{
    const int savedErrno = errno;
    for (std::size_t i = 0; i < kPromptSignals.size(); ++i) {
        if (kPromptSignals[i] == signal)
            g_caught[i] = 1;
    }
    if (g_wakeFd >= 0)
        (void)!::write(g_wakeFd, "", 1);
    errno = savedErrno;
}

bool stopsProcess(int signal)
{
    return signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU;
}

// While the prompt is up, the signals above are blocked except inside the wait for
// input, and caught there: the wait ends and the prompt decides what happens.
class PromptSignals final {
public:
    PromptSignals()
    {
        if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) == 0)
            g_wakeFd = m_wake[1];
        sigset_t prompt;
        sigemptyset(&prompt);
        for (const int signal : kPromptSignals)
            sigaddset(&prompt, signal);
        ::sigprocmask(SIG_BLOCK, &prompt, &m_callerMask);
        m_waitMask = m_callerMask;
        for (const int signal : kPromptSignals)
            sigdelset(&m_waitMask, signal);
        for (std::size_t i = 0; i < kPromptSignals.size(); ++i)
            install(i);
    }
    ~PromptSignals()
    {
        restoreHandlers();
        g_wakeFd = -1;
        for (const int fd : m_wake) {
            if (fd >= 0)
                ::close(fd);
        }
        ::sigprocmask(SIG_SETMASK, &m_callerMask, nullptr);
    }
    PromptSignals(const PromptSignals&) = delete;
    PromptSignals& operator=(const PromptSignals&) = delete;

    [[nodiscard]] const sigset_t& waitMask() const { return m_waitMask; }
    [[nodiscard]] int wakeFd() const { return m_wake[0]; }
    void drainWake() const
    {
        char bytes[64];
        while (m_wake[0] >= 0 && ::read(m_wake[0], bytes, sizeof bytes) > 0) {
        }
    }

    static void clearCaught()
    {
        for (auto& caught : g_caught)
            caught = 0;
    }
    // The first caught signal, or 0.
    static int caught()
    {
        for (std::size_t i = 0; i < kPromptSignals.size(); ++i) {
            if (g_caught[i] != 0)
                return kPromptSignals[i];
        }
        return 0;
    }

    // Lets `signal` act as it would have without the prompt. For a stop this returns once
    // the process is continued, with the prompt's handler back in place.
    void deliver(int signal)
    {
        const std::size_t i = indexOf(signal);
        ::sigaction(signal, &m_previous[i], nullptr);
        m_installed[i] = false;
        ::kill(::getpid(), signal);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        ::sigprocmask(SIG_UNBLOCK, &only, nullptr); // the pending signal takes effect here
        ::sigprocmask(SIG_BLOCK, &only, nullptr);
        install(i);
    }

    void restoreHandlers()
    {
        for (std::size_t i = 0; i < kPromptSignals.size(); ++i) {
            if (m_installed[i]) {
                ::sigaction(kPromptSignals[i], &m_previous[i], nullptr);
                m_installed[i] = false;
            }
        }
    }

private:
    static std::size_t indexOf(int signal)
    {
        std::size_t i = 0;
        while (i < kPromptSignals.size() && kPromptSignals[i] != signal)
            ++i;
        return i;
    }

    void install(std::size_t i)
    {
        struct sigaction current {};
        ::sigaction(kPromptSignals[i], nullptr, &current);
        m_previous[i] = current;
        if (current.sa_handler == SIG_IGN)
            return; // ignored signals stay ignored (nohup, a shell without job control)
        struct sigaction note {};
        note.sa_handler = notePromptSignal;
        sigemptyset(&note.sa_mask);
        note.sa_flags = 0; // no SA_RESTART: the wait must end
        ::sigaction(kPromptSignals[i], &note, nullptr);
        m_installed[i] = true;
    }

    int m_wake[2] = { -1, -1 };
    sigset_t m_callerMask {};
    sigset_t m_waitMask {};
    struct sigaction m_previous[kPromptSignals.size()] {};
    bool m_installed[kPromptSignals.size()] = {};
};

void writePrompt(const QString& prompt)
{
    std::fputs(terminalSafe(prompt).toUtf8().constData(), stderr);
    std::fflush(stderr);
}

enum class LineEnd { line, endOfInput, failed, signal };

// Reads up to the end of the line. Signals are only let in while waiting, so a signal
// never lands between a check and a blocking read.
LineEnd readHiddenLine(int fd, const PromptSignals& guard, SecureBytes& buffer, std::size_t& length)
{
    while (true) {
        pollfd waits[2] = { { fd, POLLIN, 0 }, { guard.wakeFd(), POLLIN, 0 } };
        const int ready = ::ppoll(waits, guard.wakeFd() >= 0 ? 2 : 1, nullptr, &guard.waitMask());
        if (PromptSignals::caught() != 0)
            return LineEnd::signal;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return LineEnd::failed;
        }
        if (waits[1].revents != 0)
            guard.drainWake();
        if (waits[0].revents == 0)
            continue; // read only what is there: the signals are blocked during the read
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return LineEnd::failed;
        }
        if (n == 0)
            return length > 0 ? LineEnd::line : LineEnd::endOfInput;
        if (c == '\n')
            return LineEnd::line;
        if (!append(buffer, length, c))
            return LineEnd::failed;
    }
}

} // namespace

std::optional<QString> readSecretLine(int fd)
{
    SecureBytes buffer(kMaximumLine);
    std::size_t length = 0;
    bool any = false;
    while (true) {
        char c = 0;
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
        if (!append(buffer, length, c))
            return std::nullopt;
    }
    if (!any)
        return std::nullopt;
    return lineText(buffer, length);
}

std::optional<QString> readFromTerminal(int fd, const QString& prompt)
{
    termios original {};
    if (::tcgetattr(fd, &original) != 0) {
        writePrompt(prompt);
        return readSecretLine(fd);
    }
    termios silent = original;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    silent.c_lflag |= ECHONL;

    PromptSignals guard;
    SecureBytes buffer(kMaximumLine);
    while (true) {
        PromptSignals::clearCaught();
        guard.drainWake();
        std::size_t length = 0;
        // Echo goes off before the prompt shows, so nothing typed after it is echoed.
        ::tcsetattr(fd, TCSAFLUSH, &silent);
        writePrompt(prompt);
        const LineEnd end = readHiddenLine(fd, guard, buffer, length);
        ::tcsetattr(fd, TCSAFLUSH, &original);

        if (end == LineEnd::line)
            return lineText(buffer, length);
        secureWipe(buffer.data(), buffer.size());
        if (end != LineEnd::signal)
            return std::nullopt;

        const int signal = PromptSignals::caught();
        if (stopsProcess(signal)) {
            std::fputc('\n', stderr);
            std::fflush(stderr);
            guard.deliver(signal);
            continue; // continued: ask again from the start
        }
        // Nothing was echoed, not even the ^C: end the line before the shell's prompt.
        std::fputc('\n', stderr);
        std::fflush(stderr);
        guard.restoreHandlers();
        ::kill(::getpid(), signal);
        return std::nullopt; // the destructor unblocks it; only a handler of the caller's returns here
    }
}

} // namespace Quillbox::Cli
