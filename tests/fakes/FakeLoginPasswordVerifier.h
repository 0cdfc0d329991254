#pragma once

#include "Quillbox/Core/platform/LoginPasswordVerifier.h"

#include <QByteArray>

#include <atomic>

namespace Quillbox {

// Accepts one password. Called from the thread pool, so everything it counts is atomic.
class FakeLoginPasswordVerifier final : public LoginPasswordVerifier {
public:
    explicit FakeLoginPasswordVerifier(QByteArray password = "login-secret")
        : m_password(std::move(password))
    {
    }

    std::atomic<bool> available { true };
    // The check itself cannot run (a broken PAM stack).
    std::atomic<bool> broken { false };
    std::atomic<int> checks { 0 };

    [[nodiscard]] bool isAvailable() override { return available; }

    [[nodiscard]] Outcome verify(const SecureBytes& password) override
    {
        ++checks;
        if (broken)
            return Outcome::unavailable;
        return constantTimeEquals(password.view(), m_password) ? Outcome::accepted : Outcome::rejected;
    }

private:
    const QByteArray m_password;
};

} // namespace Quillbox
