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
    { "camera-check", "camera-check [SECONDS]",
      "Run the default camera as face unlock does for SECONDS (10 unless given): the device, its format, frames received "
      "and analysed per second, and the faces and guidance of each analysed frame." },
    { "face-model", "face-model install FILE",
      "Check that FILE is the SFace face network (ONNX, input [1, 3, 112, 112], at least 128 outputs) and install it where "
      "QELT Vault loads it." },
};

} // namespace Quillbox::Cli
