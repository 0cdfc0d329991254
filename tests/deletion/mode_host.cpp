// Stands in for the bundle's executable in end-to-end tests: the real guardian with a
// short poll, and the challenge's lifetime rules without a screen.
#include "Quillbox/Core/common/ProcessHardening.h"
#include "Quillbox/Features/deletion/GuardianService.h"

#include <cstring>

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
            return Quillbox::runHeadlessChallenge(argc, argv);
    return 2;
}
