// The PAM check against pam_wrapper's test modules. This executable runs with
// libpam_wrapper preloaded and the service folder the build wrote (see CMakeLists.txt).

#include "Quillbox/Core/platform/PamLoginPasswordVerifier.h"

#include <gtest/gtest.h>

using namespace Quillbox;

namespace {

using Outcome = LoginPasswordVerifier::Outcome;

bool underPamWrapper()
{
    return qgetenv("PAM_WRAPPER") == "1" && !qgetenv("PAM_WRAPPER_SERVICE_DIR").isEmpty();
}

class PamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!underPamWrapper())
            GTEST_SKIP() << "runs only under pam_wrapper (ctest sets it up)";
    }
};

TEST_F(PamTest, ChecksThePasswordOfTheUser)
{
    struct Case {
        const char* name;
        const char* service;
        const char* user;
        QByteArray password;
        Outcome expected;
    };
    const Case cases[] = {
        { "right password", "quillbox-test", "alice", "correct horse battery", Outcome::accepted },
        { "wrong password", "quillbox-test", "alice", "correct horse batterY", Outcome::rejected },
        { "empty password", "quillbox-test", "alice", "", Outcome::rejected },
        { "another user's password", "quillbox-test", "alice", "bobs-password", Outcome::rejected },
        { "unknown user", "quillbox-test", "mallory", "correct horse battery", Outcome::rejected },
        { "non-ASCII password", "quillbox-test", "bob", "p\xc3\xa4sswort \xe2\x9c\x93", Outcome::accepted },
        // Chatty modules' info and error lines are answered silently.
        { "chatty stack", "quillbox-chatty", "alice", "correct horse battery", Outcome::accepted },
        // A module that asks with echo on never gets the password.
        { "echoing prompt", "quillbox-echo", "alice", "correct horse battery", Outcome::rejected },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PamLoginPasswordVerifier verifier(QString::fromUtf8(c.service), QString::fromUtf8(c.user));
        EXPECT_TRUE(verifier.isAvailable());
        EXPECT_EQ(verifier.verify(SecureBytes(QByteArrayView(c.password))), c.expected);
    }
}

TEST_F(PamTest, StackThatCannotRunIsUnavailable)
{
    // The service exists but its password database does not.
    PamLoginPasswordVerifier verifier(QStringLiteral("quillbox-nodb"), QStringLiteral("alice"));
    EXPECT_EQ(verifier.verify(SecureBytes(QByteArrayView("correct horse battery"))), Outcome::unavailable);
}

TEST(PamVerifier, NamesTheCurrentUserByDefault)
{
    PamLoginPasswordVerifier verifier;
    EXPECT_FALSE(verifier.user().isEmpty());
    PamLoginPasswordVerifier noService(QString(), QStringLiteral("alice"));
    EXPECT_FALSE(noService.isAvailable());
    EXPECT_EQ(noService.verify(SecureBytes(QByteArrayView("x"))), Outcome::unavailable);
}

} // namespace
