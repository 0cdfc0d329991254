// .deletion-challenge.json.
#include "../FuzzTarget.h"

#include "Quillbox/Features/deletion/GuardianConfig.h"

using namespace Quillbox;

QUILLBOX_FUZZ_TARGET(pending_challenge)
{
    // An accepted challenge is written and parsed again, but the second result is never checked,
    // so only crashes count.
    auto pending = PendingDeletionChallenge::fromJson(data.toByteArray());
    if (!pending)
        return;
    (void)PendingDeletionChallenge::fromJson(pending->toJson());
}
