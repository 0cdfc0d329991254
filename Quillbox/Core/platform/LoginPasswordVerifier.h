#pragma once

#include "../common/SecureBytes.h"

namespace Quillbox {

// The login-password seam: checks the current user's own login password.
class LoginPasswordVerifier {
public:
    enum class Outcome {
        accepted,
        rejected,
        unavailable, // the check itself could not run
    };

    virtual ~LoginPasswordVerifier() = default;

    // Whether a password check can be attempted for the current user at all.
    [[nodiscard]] virtual bool isAvailable() = 0;
    // The UTF-8 password. Blocks (the system may delay after a wrong password), so call it
    // off the UI thread; safe to call from several threads.
    [[nodiscard]] virtual Outcome verify(const SecureBytes& password) = 0;
};

} // namespace Quillbox
