// Stands in for the bundle's executable in end-to-end tests: the real guardian with a
// short poll, and the challenge's lifetime rules without a screen.
#include "Quillbox/Core/common/ProcessHardening.h"
#include "Quillbox/Features/deletion/GuardianService.h"

#include <QCoreApplication>

#include <cstring>

namespace {

// The challenge without any screen: holds the lock and follows the lifetime rules until
// it is told to end.
int runHeadlessChallenge(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quillbox"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillbox"));
    Quillbox::ChallengeLifetime lifetime;
    if (!lifetime.acquire())
        return 0;
    app.exec();
    lifetime.finish();
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    // Non-dumpable like the real program: others see its command line, not its executable.
    Quillbox::hardenProcess();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--deletion-guardian") == 0) {
            Quillbox::GuardianOptions options;
            options.pollInterval = std::chrono::milliseconds(50);
            options.handOverToLeanGuardian = false;
            return Quillbox::runGuardianMode(argc, argv, options);
        }
    }
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--deletion-challenge") == 0)
            return runHeadlessChallenge(argc, argv);
    return 2;
}
