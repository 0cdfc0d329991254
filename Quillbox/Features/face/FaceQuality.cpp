/*
 * Turns a set of quality flags into one line of advice for the user by picking the first problem
 * in a fixed priority list that the set contains.
 */
#include "FaceQuality.h"

#include <array>
#include <utility>

namespace Quillbox {

QString FaceQuality::guidance() const
{
    // Checked in order of what the user should fix first, which is not bit order.
    static const std::array<std::pair<Flag, QString>, 11> advice { {
        { noFace, QStringLiteral("No face detected. Look at the camera.") },
        { multipleFaces, QStringLiteral("Only one face should be visible.") },
        { tooSmall, QStringLiteral("Move a little closer to the camera.") },
        { tooClose, QStringLiteral("Move back slightly.") },
        { nearEdge, QStringLiteral("Center your face in the frame.") },
        { lowLight, QStringLiteral("It's too dark. Find better lighting.") },
        { overexposed, QStringLiteral("Too much light. Avoid facing a bright window.") },
        { lowContrast, QStringLiteral("Lighting is too flat. Face a light source.") },
        { blurry, QStringLiteral("Hold still so the image is sharp.") },
        { missingLandmarks, QStringLiteral("Keep your eyes visible and face the camera.") },
        { extractionFailed, QStringLiteral("Face recognition is unavailable.") },
    } };
    // The first listed flag that is present wins. For example, tooSmall|lowLight (raw 68) gives
    // the move-closer line even though lowLight has the higher bit, and missingLandmarks (32) is
    // only reached after blurry (256).
    for (const auto& [flag, text] : advice) {
        if (contains(flag))
            return text;
    }
    // Reached for an empty set, and for a value whose only bits lie outside the eleven listed
    // flags.
    return QStringLiteral("Center your face and hold still.");
}

} // namespace Quillbox
