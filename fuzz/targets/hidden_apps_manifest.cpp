// The hidden-app manifest: its JSON, and the sealed file the catalogue reads. Whatever it
// accepts is rewritten by every change to the list, so it must read back unchanged.
#include "../FuzzTarget.h"
#include "FuzzKey.h"

#include "Quillbox/Core/crypto/CryptoEngine.h"
#include "Quillbox/Features/hiddenapps/HiddenAppEntry.h"
#include "Quillbox/Features/hiddenapps/HiddenAppsCatalogue.h"

#include <QDir>

using namespace Quillbox;

QUILLBOX_FUZZ_TARGET(hidden_apps_manifest)
{
    const auto entries = HiddenAppsManifest::decode(data);
    if (entries) {
        // What the list screen shows of each entry.
        for (const HiddenAppEntry& entry : *entries) {
            (void)entry.originalName();
            (void)entry.isAppImage();
            (void)entry.addedAtDateTime();
        }
        const auto again = HiddenAppsManifest::decode(HiddenAppsManifest::encode(*entries));
        Fuzz::require(again.has_value(), "a hidden-app list we wrote does not read back");
        Fuzz::require(*again == *entries, "a hidden-app list changed on its way through the manifest");
    }

    // The same bytes sealed into a vault's catalogue file.
    const QString vault = Fuzz::scratchFolder() + QStringLiteral("/vault");
    Fuzz::resetFolder(HiddenAppsCatalogue::folderPath(vault));
    auto sealed = CryptoEngine::shared().encrypt(data, Fuzz::fuzzKey(), HiddenAppsCatalogue::associatedData);
    Fuzz::require(sealed.ok(), "sealing failed");
    Fuzz::writeFile(HiddenAppsCatalogue::manifestPath(vault), sealed->ciphertext);
    const auto loaded = HiddenAppsCatalogue::load(vault, Fuzz::fuzzKey());
    Fuzz::require(loaded.ok() == entries.has_value(), "the catalogue and the manifest decoder disagree");
    if (loaded && entries)
        Fuzz::require(*loaded == *entries, "the catalogue read a different list than the manifest decoder");
    (void)HiddenAppsCatalogue::orphans(vault, loaded.ok() ? *loaded : std::vector<HiddenAppEntry> {});

    // The bytes themselves as the sealed file: never accepted unless they open.
    Fuzz::writeFile(HiddenAppsCatalogue::manifestPath(vault), data);
    (void)HiddenAppsCatalogue::load(vault, Fuzz::fuzzKey());
}
