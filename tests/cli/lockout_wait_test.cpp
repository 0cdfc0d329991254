// The lock-out as qeltvault keeps it: a command waits a lock-out out (saying so once) and
// then tries, its failures count for the program too, and its success ends the count.
#include "Cli.h"

#include "fakes/FakeClock.h"

#include "Quillbox/Core/vault/PasswordLockout.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <unistd.h>

using namespace Quillbox;
using namespace std::chrono_literals;
using Cli::LockoutWait;

namespace {

const std::string kLockedOut = "Too many failed attempts. Please try again later.\n";

class LockoutWaitTest : public ::testing::Test {
protected:
    // Sleeping moves the fake clock instead; `duringWait` runs in each wait, before the
    // clock moves (another process failing meanwhile, a clock set back).
    LockoutWait::Waiter waiter()
    {
        return [this](std::chrono::milliseconds duration) {
            waits.push_back(duration);
            if (duringWait)
                duringWait(waits.size());
            clock->advance(duration);
        };
    }

    void lockOut()
    {
        for (int i = 0; i < PasswordLockout::maxFailedAttempts; ++i)
            lockout.recordFailure();
    }

    QTemporaryDir folder;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(QDateTime::currentDateTimeUtc());
    PasswordLockout lockout { clock, [this]() -> std::optional<QString> { return folder.path(); } };
    std::vector<std::chrono::milliseconds> waits;
    std::function<void(std::size_t)> duringWait;
};

TEST_F(LockoutWaitTest, WaitsOutTheLockoutSayingSoOnce)
{
    struct Case {
        const char* what;
        std::chrono::seconds sinceLatest; // when the wait starts
        std::function<void(std::size_t)> duringWait;
        std::vector<std::chrono::milliseconds> waits;
    };
    const std::vector<Case> cases {
        { "no lock-out", 300s, {}, {} },
        { "the rest of it", 120s, {}, { 180s } },
        // Another process fails during the wait: a fresh lock-out, still one message.
        { "extended meanwhile", 0s,
          [this](std::size_t round) {
              if (round != 1)
                  return;
              clock->advance(100s);
              lockout.recordFailure();
              clock->advance(-100s);
          },
          { 300s, 100s } },
        // The clock goes back a day during the wait: at most one more lock-out length.
        { "clock set back", 0s,
          [this](std::size_t round) {
              if (round == 1)
                  clock->advance(-24h);
          },
          { 300s, 300s } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lockout.clear();
        lockOut();
        clock->advance(c.sinceLatest);
        waits.clear();
        duringWait = c.duringWait;
        testing::internal::CaptureStderr();
        LockoutWait wait(lockout, waiter());
        wait.untilAllowed();
        wait.untilAllowed();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(waits, c.waits);
        EXPECT_EQ(said, c.waits.empty() ? std::string() : kLockedOut);
        EXPECT_FALSE(lockout.isLockedOut());
    }
}

// The password from standard input, as with --password-stdin.
class StandardInput {
public:
    explicit StandardInput(const QByteArray& text)
    {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        EXPECT_EQ(::write(fds[1], text.constData(), static_cast<size_t>(text.size())), text.size());
        ::close(fds[1]);
        m_saved = ::dup(STDIN_FILENO);
        ::dup2(fds[0], STDIN_FILENO);
        ::close(fds[0]);
    }
    ~StandardInput()
    {
        ::dup2(m_saved, STDIN_FILENO);
        ::close(m_saved);
    }
    StandardInput(const StandardInput&) = delete;
    StandardInput& operator=(const StandardInput&) = delete;

private:
    int m_saved = -1;
};

TEST_F(LockoutWaitTest, CommandsCountFailuresAndClearThemOnSuccess)
{
    Cli::setLockoutWaiter(waiter());
    const QString correct = QStringLiteral("correct horse battery");
    int tries = 0;
    const auto attempt = [&](const QString& password) -> Status {
        ++tries;
        return password == correct ? Status() : Status(Error::platform(QStringLiteral("Incorrect master password")));
    };
    const auto run = [&](const char* password) {
        StandardInput input(QByteArray(password) + '\n');
        Cli::Context context({ QStringLiteral("--password-stdin") });
        return Cli::tryMasterPassword(context, lockout, attempt);
    };

    testing::internal::CaptureStderr();
    for (int i = 1; i <= PasswordLockout::maxFailedAttempts; ++i)
        EXPECT_FALSE(run("wrong password")) << i;
    std::string wrong;
    for (int i = 0; i < PasswordLockout::maxFailedAttempts; ++i)
        wrong += "Incorrect master password\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), wrong);
    EXPECT_TRUE(lockout.isLockedOut());
    EXPECT_TRUE(waits.empty());

    // The sixth waits the lock-out out first, then is tried, and its success ends the count.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(run("correct horse battery"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kLockedOut);
    EXPECT_EQ(waits, std::vector<std::chrono::milliseconds> { 300s });
    EXPECT_EQ(tries, 6);
    EXPECT_EQ(lockout.current(), FailedAttempts {});
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(PasswordLockout::fileName)));
    Cli::setLockoutWaiter([](std::chrono::milliseconds) { ADD_FAILURE() << "a real wait"; });
}

} // namespace
