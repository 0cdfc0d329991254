// deletion-guardian.json.
#include "../FuzzTarget.h"

#include "Quillbox/Features/deletion/GuardianConfig.h"

using namespace Quillbox;

QUILLBOX_FUZZ_TARGET(guardian_config)
{
    auto config = GuardianConfig::fromJson(data.toByteArray());
    if (!config)
        return;
    // What the guardian writes back it must read again.
    auto again = GuardianConfig::fromJson(config->toJson());
    // The JSON written from an accepted configuration must parse again.
    Fuzz::require(again.has_value(), "a guardian configuration does not read back what it wrote");
    // Only the three path fields are compared; other fields may change on the round trip without a
    // failure.
    Fuzz::require(again->appPath == config->appPath && again->projectPath == config->projectPath
                      && again->guardianAppPath == config->guardianAppPath,
                  "a guardian configuration changed its paths on the way through");
}
