#pragma once

#include "HiddenAppEntry.h"

#include "Quillbox/Core/common/Result.h"
#include "Quillbox/Core/common/SymmetricKey.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace Quillbox {

class FileFlags;

// The sealed list of hidden apps in the vault's "HiddenApps" folder.
namespace HiddenAppsCatalogue {

inline const QString folderName = QStringLiteral("HiddenApps");
inline const QString manifestName = QStringLiteral("manifest.bin");
inline const QString gatewaysName = QStringLiteral("Gateways");
// Where stored items wait for their removal once no entry names them; never recoverable.
inline const QString removingName = QStringLiteral(".Removing");
// The associated data of the sealed manifest, used for this file only.
inline constexpr QByteArrayView associatedData { "QELT-HiddenApps-v1" };
static_assert(associatedData.size() == 18);

[[nodiscard]] QString folderPath(const QString& vault);
[[nodiscard]] QString manifestPath(const QString& vault);
[[nodiscard]] QString gatewaysPath(const QString& vault);
[[nodiscard]] QString removingPath(const QString& vault);

// Creates "HiddenApps" when missing: 0700 (set again explicitly), hidden from the file
// browser, with the markers that keep desktop search indexers out.
[[nodiscard]] Status ensureFolder(const QString& vault, FileFlags& flags);

// No manifest: an empty list. Anything unreadable, unopenable or invalid:
// manifestUnreadable, with nothing partially accepted.
[[nodiscard]] Result<std::vector<HiddenAppEntry>> load(const QString& vault, const SymmetricKey& key);
// Seals and writes the whole list atomically (0600).
[[nodiscard]] Status save(const std::vector<HiddenAppEntry>& entries, const QString& vault, const SymmetricKey& key, FileFlags& flags);

// Stored bundles in "HiddenApps" that no entry names: left over from an interrupted
// operation. They are listed so the user can recover them, never removed.
[[nodiscard]] QStringList orphans(const QString& vault, const std::vector<HiddenAppEntry>& entries);

// The catalogue's read-change-write lock, shared by every process that changes it (the
// application and the command-line tool). Held while the object lives.
class Lock final {
public:
    [[nodiscard]] static Result<Lock> acquire(const QString& vault, FileFlags& flags);
    Lock(Lock&& other) noexcept;
    Lock& operator=(Lock&&) = delete;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock();

private:
    explicit Lock(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

} // namespace HiddenAppsCatalogue

} // namespace Quillbox
