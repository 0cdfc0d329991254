#pragma once

namespace Quillbox::Cli {

// The commands that need the face stack (dlib, OpenCV, Qt's image readers). They live in
// a program of their own, qeltvault-face, next to qeltvault: qeltvault starts it in its
// own place for these commands only, so every vault command runs without those libraries.
struct FaceCommandInfo {
    const char* name;
    const char* usage;
    const char* summary;
};

inline constexpr char kFaceProgramName[] = "qeltvault-face";

inline constexpr FaceCommandInfo kFaceCommands[] = {
    { "face-check", "face-check [--model FILE] IMAGE...",
      "Show what face unlock sees in each image: faces, quality, eyes, light, sharpness and whether a face descriptor was "
      "produced." },
};

} // namespace Quillbox::Cli
