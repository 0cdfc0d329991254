// The face enrollment file.
#include "../FuzzTarget.h"

#include "Quillbox/Features/face/FaceEnrollment.h"

using namespace Quillbox;

QUILLBOX_FUZZ_TARGET(face_enrollment)
{
    // Rejected input ends the run. Accepted input only has to survive isCompatible and toJson
    // without crashing.
    auto enrollment = FaceEnrollment::fromJson(data.toByteArray());
    if (!enrollment)
        return;
    (void)enrollment->isCompatible();
    (void)enrollment->toJson();
}
