// Secrets stay out of core files: the process is non-dumpable, and the memory holding keys
// and plaintext is marked to be left out of any dump and locked where the limit allows.
#include "Quillbox/Core/common/ProcessHardening.h"
#include "Quillbox/Core/common/SecureBytes.h"
#include "Quillbox/Core/common/SymmetricKey.h"

#include <QFile>
#include <QList>

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>

using namespace Quillbox;

namespace {

// The kernel's flags for the mapping that holds `address` ("dd": left out of dumps,
// "lo": locked), from /proc/self/smaps.
QList<QByteArray> mappingFlags(const void* address)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return {};
    const auto target = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        const qsizetype dash = line.indexOf('-');
        const qsizetype space = line.indexOf(' ');
        // A mapping's header starts "start-end perms …"; the fields below it start "Name:".
        const bool header = dash > 0 && space > dash && !line.left(space).contains(':');
        if (header) {
            bool ok1 = false, ok2 = false;
            const auto start = line.left(dash).toULongLong(&ok1, 16);
            const auto end = line.mid(dash + 1, space - dash - 1).toULongLong(&ok2, 16);
            inside = ok1 && ok2 && target >= start && target < end;
        } else if (inside && line.startsWith("VmFlags:")) {
            return line.mid(8).simplified().split(' ');
        }
    }
    return {};
}

// Runs `check` in a child process (so the test process itself keeps its limits) and
// returns its exit code.
int inChild(const std::function<int()>& check)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(check());
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace

TEST(SecretMemory, KeysAndPlaintextBuffersAreLeftOutOfDumps)
{
    const auto key = SymmetricKey::fromBytes(QByteArray(32, 'k'));
    ASSERT_TRUE(key);
    const SecureBytes password = SecureBytes::fromUtf8(QStringLiteral("correct horse battery"));
    SecureBytes piece(std::size_t(4) << 20); // a plaintext piece of a file
    for (const void* secret : { static_cast<const void*>(key->data()), static_cast<const void*>(password.data()),
                                static_cast<const void*>(piece.data()) }) {
        const QList<QByteArray> flags = mappingFlags(secret);
        ASSERT_FALSE(flags.isEmpty()) << "no mapping found";
        EXPECT_TRUE(flags.contains("dd")) << flags.join(' ').constData();
    }
    // Copies live in secret memory too, and compare equal without being the same bytes.
    const SymmetricKey copy = *key;
    EXPECT_NE(copy.data(), key->data());
    EXPECT_TRUE(copy == *key);
    EXPECT_TRUE(mappingFlags(copy.data()).contains("dd"));
}

// Locking is best effort: with no memory-lock allowance at all, secrets are still made
// and still kept out of dumps.
TEST(SecretMemory, NoMemoryLockAllowanceIsNotAFailure)
{
    const int result = inChild([] {
        struct rlimit none { 0, 0 };
        if (::setrlimit(RLIMIT_MEMLOCK, &none) != 0)
            return 10;
        SecureBytes piece(std::size_t(8) << 20);
        piece.data()[piece.size() - 1] = 1;
        if (!mappingFlags(piece.data()).contains("dd"))
            return 11;
        const auto key = SymmetricKey::fromBytes(QByteArray(32, 'k'));
        return key && key->view() == QByteArray(32, 'k') ? 0 : 12;
    });
    EXPECT_EQ(result, 0);
}

TEST(ProcessHardening, NonDumpableWithoutCoreFiles)
{
    const int result = inChild([] {
        hardenProcess();
        struct rlimit core {};
        if (::getrlimit(RLIMIT_CORE, &core) != 0 || core.rlim_cur != 0 || core.rlim_max != 0)
            return 20;
        return isProcessDumpable() ? 21 : 0;
    });
    EXPECT_EQ(result, 0);
}
