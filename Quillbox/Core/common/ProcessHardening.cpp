/*
 * Makes the process non-dumpable and zeroes both core-file limits, ignoring refusals;
 * isProcessDumpable returns true while the dumpable flag is nonzero.
 */
#include "ProcessHardening.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace Quillbox {

void hardenProcess()
{
    (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    struct rlimit none {};
    none.rlim_cur = 0;
    none.rlim_max = 0;
    (void)::setrlimit(RLIMIT_CORE, &none);
}

bool isProcessDumpable()
{
    return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0;
}

} // namespace Quillbox
