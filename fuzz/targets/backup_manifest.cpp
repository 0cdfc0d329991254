// Backup.json.
#include "../FuzzTarget.h"

#include "Quillbox/Features/backup/BackupManifest.h"

using namespace Quillbox;

QUILLBOX_FUZZ_TARGET(backup_manifest)
{
    auto manifest = BackupManifest::fromJson(data.toByteArray());
    if (!manifest)
        return;
    Fuzz::require(manifest->createdAt.isValid(), "a backup with an impossible date was accepted");
    Fuzz::require(manifest->vaultFileCount >= 0 && manifest->vaultByteCount >= 0, "a backup with a negative count was accepted");
    // Whatever it accepts it must also be able to write and read again.
    Fuzz::require(BackupManifest::fromJson(manifest->toJson()).ok(), "a backup manifest does not read back what it wrote");
}
