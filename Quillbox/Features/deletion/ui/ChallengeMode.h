#pragma once

namespace Quillbox {

// "--deletion-challenge": only the deletion challenge, in its own 640 × 720 window.
int runChallengeMode(int argc, char* argv[]);

} // namespace Quillbox
