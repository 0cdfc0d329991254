#pragma once

#include "HiddenAppEntry.h"

#include "Quillbox/Core/common/Result.h"

#include <QString>

#include <optional>
#include <vector>

namespace Quillbox {

class FileFlags;

// The gate that stands in for a hidden app at its original place: a small bundle in
// "HiddenApps/Gateways" whose program hands the launch URL to the vault, and a link at
// the original path leading to it.
namespace LaunchGates {

inline const QString launchScheme = QStringLiteral("qeltvault");
inline const QString gateProgramName = QStringLiteral("QELTGate");

// qeltvault://launch?app=<upper-case id>
[[nodiscard]] QString launchURL(const QUuid& id);
// Gateways/<lower-case id>.app
[[nodiscard]] QString gatewayBundlePath(const HiddenAppEntry& entry, const QString& vault);
// …/Contents/MacOS/QELTGate
[[nodiscard]] QString gateProgramPath(const HiddenAppEntry& entry, const QString& vault);
// Where the gate link points: the gate bundle, or for an app image (a single file that
// launchers run directly) the gate program itself.
[[nodiscard]] QString gateLinkDestination(const HiddenAppEntry& entry, const QString& vault);

// The gate program's text: four lines, no line feed after the last.
[[nodiscard]] QByteArray gateProgram(const QUuid& id);
// The gate bundle's Info.plist (the display name escaped).
[[nodiscard]] QByteArray gatePlist(const HiddenAppEntry& entry);

// The destination of a link, resolved against the link's folder and cleaned; absent when
// the path is no link.
[[nodiscard]] std::optional<QString> symlinkTarget(const QString& path);

// Writes the gate bundle, then puts the gate link at the original path. `executableName`
// is the hidden app's own executable, which the gate also answers to (launchers start an
// app by its executable path inside the bundle).
[[nodiscard]] Status installGateway(const HiddenAppEntry& entry, const QString& vault, FileFlags& flags,
                                    const std::optional<QString>& executableName);
// Writes only the gate bundle, flushed to disk when it returns.
[[nodiscard]] Status writeGatewayBundle(const HiddenAppEntry& entry, const QString& vault, FileFlags& flags,
                                        const std::optional<QString>& executableName);
// Puts the gate link at the original path (or keeps one that already leads to the gate);
// the gate bundle must be written first.
[[nodiscard]] Status placeGatewayLink(const HiddenAppEntry& entry, const QString& vault, FileFlags& flags);
// Repairs missing gates; never fails.
void ensureGateways(const QString& vault, const std::vector<HiddenAppEntry>& entries, FileFlags& flags);
[[nodiscard]] bool isGatewayLink(const HiddenAppEntry& entry, const QString& vault);
// Removes the gate link (only when it leads to this entry's gate) and the gate bundle.
void removeGateway(const HiddenAppEntry& entry, const QString& vault, FileFlags& flags);

// The executable the stored bundle names, for the gate's second name.
[[nodiscard]] std::optional<QString> storedExecutableName(const HiddenAppEntry& entry, const QString& vault);

} // namespace LaunchGates

} // namespace Quillbox
