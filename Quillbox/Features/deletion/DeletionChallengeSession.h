#pragma once

namespace Quillbox {

// What the challenge and the process's termination handling share (main thread).
struct DeletionChallengeSession {
    // The user dealt with the challenge: quitting does not postpone it again.
    bool handledExit = false;
    // The authorised deletion is running: quitting is refused.
    bool isDeleting = false;

    static DeletionChallengeSession& shared()
    {
        static DeletionChallengeSession session;
        return session;
    }
};

} // namespace Quillbox
