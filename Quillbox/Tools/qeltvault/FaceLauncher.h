#pragma once

namespace Quillbox::Cli {

// Whether `name` is a command of qeltvault-face (FaceCommandList.h).
[[nodiscard]] bool isFaceCommand(const char* name);

// Replaces this process with qeltvault-face from the folder of this executable, given the
// same arguments. Returns only when it cannot be started, with the exit status to use
// (a message has been printed).
[[nodiscard]] int runFaceCommand(int argc, char* argv[]);

} // namespace Quillbox::Cli
