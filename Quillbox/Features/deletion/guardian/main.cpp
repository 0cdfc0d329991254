// The lean guardian: what "--deletion-guardian" hands over to. Qt Core only, so the
// background process stays small.
#include "Quillbox/Core/common/ProcessHardening.h"
#include "Quillbox/Features/deletion/GuardianService.h"

int main(int argc, char* argv[])
{
    Quillbox::hardenProcess();
    Quillbox::GuardianOptions options;
    options.handOverToLeanGuardian = false;
    return Quillbox::runGuardianMode(argc, argv, options);
}
