// open: a decrypted copy for the desktop's program, whose saves come back into the vault
// while the command waits, and which is erased when it ends.
#include "Cli.h"

#include "Quillbox/Core/store/DatabaseManager.h"
#include "Quillbox/Core/store/FileManagerService.h"
#include "Quillbox/Core/store/ItemPath.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using namespace Quillbox;
using Cli::Context;

namespace {

// Ctrl-C and a polite kill end the wait the way Enter does: through a pipe that the event
// loop reads, since nothing else may be done in a signal handler.
int g_signalPipe[2] = { -1, -1 };

void noteSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    (void)!::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

class EndSignals final {
public:
    EndSignals()
    {
        if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        struct sigaction action {};
        action.sa_handler = noteSignal;
        ::sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            ::sigaction(kSignals[i], &action, &m_previous[i]);
        m_installed = true;
    }
    ~EndSignals()
    {
        if (m_installed) {
            for (std::size_t i = 0; i < kSignals.size(); ++i)
                ::sigaction(kSignals[i], &m_previous[i], nullptr);
        }
        for (int& fd : g_signalPipe) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
    }
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

    [[nodiscard]] int readEnd() const { return g_signalPipe[0]; }

private:
    static constexpr std::array<int, 3> kSignals { SIGINT, SIGTERM, SIGHUP };
    std::array<struct sigaction, kSignals.size()> m_previous {};
    bool m_installed = false;
};

int openCommand(Context& context)
{
    const qsizetype count = context.arguments().size();
    if (count != 1 || context.arguments().first().startsWith(QLatin1StringView("--"))) {
        Context::err(QStringLiteral("Usage: qeltvault open ITEM"));
        return 2;
    }
    if (!Cli::unlockSharedVault(context))
        return 1;
    FileManagerService& files = FileManagerService::shared();
    auto item = ItemPath::resolve(files, DatabaseManager::shared(), context.arguments().first());
    if (!item) {
        Context::err(item.error().message());
        return 1;
    }
    if (item->isFolder()) {
        Context::err(ErrorTraits<FileManagerError>::describe(FileManagerError::notAFile));
        return 1;
    }

    EndSignals endSignals;
    QEventLoop loop;
    int status = 0;
    bool ended = false;
    const QObject guard;
    QObject::connect(&files, &FileManagerService::copySaved, &guard,
                     [](const QString& name) { Context::out(QStringLiteral("Saved changes to ") + name); });
    QObject::connect(&files, &FileManagerService::copySaveFailed, &guard, [](const QString& name, const Error& error) {
        Context::err(QStringLiteral("Could not save changes to %1: %2").arg(name, error.message()));
    });
    QObject::connect(&files, &FileManagerService::openFailed, &guard, [&](const QString& name, const Error& error) {
        Context::err(QStringLiteral("“%1” could not be opened: %2").arg(name, error.message()));
        status = 1;
        loop.quit();
    });
    // Standard input is read once the desktop has the file (its opener has answered), so
    // a script that closes it at once still gets its program's changes.
    std::unique_ptr<QSocketNotifier> input;
    QString copy;
    QStringList handedOver;
    const auto watchInput = [&] {
        if (input)
            return;
        input = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(input.get(), &QSocketNotifier::activated, &guard, [&] {
            char buffer[256];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                return;
            // A line (Enter), the end of the input, or an input that cannot be read.
            if (n <= 0 || std::memchr(buffer, '\n', static_cast<std::size_t>(n)) != nullptr) {
                input->setEnabled(false);
                ended = true;
                loop.quit();
            }
        });
    };
    QObject::connect(&files, &FileManagerService::copyHandedOver, &guard, [&](const QString& path) {
        handedOver.append(path);
        if (path == copy)
            watchInput();
    });
    std::unique_ptr<QSocketNotifier> interrupted;
    if (endSignals.readEnd() >= 0) {
        interrupted = std::make_unique<QSocketNotifier>(endSignals.readEnd(), QSocketNotifier::Read);
        QObject::connect(interrupted.get(), &QSocketNotifier::activated, &guard, [&] {
            ended = true;
            loop.quit();
        });
    }

    const QStringList before = files.temporaryExports();
    if (auto opened = files.openFile(*item); !opened) {
        Context::err(opened.error().message());
        return 1;
    }
    for (const QString& path : files.temporaryExports()) {
        if (!before.contains(path))
            copy = path;
    }
    if (!copy.isEmpty()) {
        Context::out(QStringLiteral("Decrypted copy: ") + copy);
        Context::out(QStringLiteral("Waiting for changes, which are saved into the vault; press Enter or Ctrl-C when done."));
        std::fflush(stdout); // whoever reads this through a pipe learns it now
        if (handedOver.contains(copy))
            watchInput();
    }
    if (!ended && status == 0 && !copy.isEmpty())
        loop.exec();

    // The last change, however recent, goes in before the copy is erased.
    const QStringList keptBefore = files.keptCopies();
    const int kept = files.saveChangedCopies();
    files.cleanupTemporaryExports();
    if (kept > 0) {
        for (const QString& path : files.keptCopies()) {
            if (!keptBefore.contains(path))
                Context::err(QStringLiteral("The changes could not be saved into the vault; the copy is kept at ") + path);
        }
        return 1;
    }
    return status;
}

} // namespace

static Cli::Registrar openRegistrar({ QStringLiteral("open"), QStringLiteral("open [--password-stdin] ITEM"),
                                      QStringLiteral("Open a decrypted copy with the desktop's program and save its changes back "
                                                     "until Enter, Ctrl-C or the end of input; then erase the copy."),
                                      openCommand });
