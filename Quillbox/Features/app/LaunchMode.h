/*
 * Chooses how the process starts from its command-line arguments: as the deletion guardian, as the
 * deletion challenge, or as the normal application.
 */
#pragma once

#include <QStringList>

namespace Quillbox {

enum class LaunchMode {
    normal,
    guardian,
    challenge,
};

inline const QString deletionGuardianSwitch = QStringLiteral("--deletion-guardian");
inline const QString deletionChallengeSwitch = QStringLiteral("--deletion-challenge");

// Whole arguments, case-sensitive, any position; the guardian switch wins.
[[nodiscard]] inline LaunchMode launchModeFor(const QStringList& arguments)
{
    // Checked first, so arguments holding both switches give guardian.
    if (arguments.contains(deletionGuardianSwitch))
        return LaunchMode::guardian;
    if (arguments.contains(deletionChallengeSwitch))
        return LaunchMode::challenge;
    return LaunchMode::normal;
}

} // namespace Quillbox
