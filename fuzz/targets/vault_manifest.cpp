// vault.json.
#include "../FuzzTarget.h"

#include "Quillbox/Core/vault/VaultManifest.h"

using namespace Quillbox;

QUILLBOX_FUZZ_TARGET(vault_manifest)
{
    auto manifest = VaultManifest::fromJson(data.toByteArray());
    if (!manifest)
        return;
    Fuzz::require(manifest->createdAt.isValid() && manifest->lastModified.isValid(), "a manifest with an impossible date was accepted");
    Fuzz::require(checkKDFParameters(manifest->kdfParams).ok(), "a manifest with bad key-derivation settings was accepted");
    (void)manifest->toJson();
}
