/*
 * Checks BackupKeyStore against fakes: saving, replacing and removing a backup key in a fake
 * secret store, and handing the key out only after a user-presence check by fingerprint or login
 * password, shown through a fake prompt presenter. The fixture points LocalAuthServices at its
 * fakes and builds the key store over the fake store and those services, so each test only adjusts
 * fake state and then calls load(). The store's readCount() shows whether the item was read, which
 * lets the tests prove that a failed or cancelled check never touches the stored key.
 */
#include "../vault/Await.h"
#include "FakeAuthPromptPresenter.h"
#include "FakeFingerprintReader.h"
#include "FakeLoginPasswordVerifier.h"
#include "FakeSecretStore.h"

#include "Quillbox/Features/backup/BackupKeyStore.h"

#include <gtest/gtest.h>

using namespace Quillbox;
using namespace Quillbox::Testing;

namespace {

using Verify = FingerprintReader::VerifyResult;
using Action = FakeAuthPromptPresenter::FingerprintAction;

class BackupKeyStoreTest : public ::testing::Test {
protected:
    // The services are filled in after keys is built; the tests rely on keys seeing later changes
    // to services, as NeitherCheckAvailable does when it clears pointers mid-test.
    BackupKeyStoreTest()
    {
        services.fingerprint = &reader;
        services.loginPassword = &password;
        services.presenter = &presenter;
    }

    // Plants raw bytes under the same service and account names BackupKeyStore uses, bypassing
    // save(), so a value of the wrong length can be stored.
    void storeKey(QByteArrayView bytes) { store.put(BackupKeyStore::service, BackupKeyStore::account, bytes); }

    // Starts the asynchronous load and blocks until the handler fires. If no value arrives, a "no
    // reply" platform error comes back, so a test fails on a message comparison instead of
    // dereferencing an empty reply.
    Result<SymmetricKey> load()
    {
        Reply<Result<SymmetricKey>> reply;
        keys.loadWithUserPresence(BackupKeyStore::openBackupReason, nullptr, reply.handler());
        EXPECT_TRUE(reply.wait());
        if (!reply.value)
            return Error::platform(QStringLiteral("no reply"));
        return std::move(*reply.value);
    }

    // Turns success into a fixed placeholder so that EXPECT_EQ on messages can compare a result
    // whether it holds a key or an error.
    static QString messageOf(const Result<SymmetricKey>& result)
    {
        return result ? QStringLiteral("<key>") : result.error().message();
    }

    const QByteArray keyBytes = QByteArray(32, '\x42');
    FakeSecretStore store;
    FakeFingerprintReader reader;
    FakeLoginPasswordVerifier password { "login-secret" };
    FakeAuthPromptPresenter presenter;
    LocalAuthServices services;
    BackupKeyStore keys { store, services };
};

// A second save replaces the item rather than adding one, and removing a key that is already gone
// still succeeds. Failed store calls report the store's status number in parentheses; the removal
// failure uses the same "could not be stored" wording as a failed save.
TEST_F(BackupKeyStoreTest, SaveCheckAndDelete)
{
    EXPECT_FALSE(keys.hasKey());
    ASSERT_TRUE(keys.save(*SymmetricKey::fromBytes(keyBytes)));
    EXPECT_TRUE(keys.hasKey());
    ASSERT_TRUE(keys.save(*SymmetricKey::fromBytes(QByteArray(32, '\x43'))));
    EXPECT_EQ(store.itemCount(), 1);
    ASSERT_TRUE(keys.remove());
    EXPECT_FALSE(keys.hasKey());
    EXPECT_TRUE(keys.remove());

    store.addStatus = SecretStore::kStatusUnavailable;
    const Status saved = keys.save(*SymmetricKey::fromBytes(keyBytes));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), QStringLiteral("The backup key could not be stored in the Keychain (-25308)."));
    store.removeStatus = -25244;
    const Status removed = keys.remove();
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message(), QStringLiteral("The backup key could not be stored in the Keychain (-25244)."));
}

TEST_F(BackupKeyStoreTest, FingerprintMatchReleasesTheKey)
{
    storeKey(keyBytes);
    reader.script = { { Verify::match, {} } };
    const auto key = load();
    ASSERT_TRUE(key) << messageOf(key).toStdString();
    EXPECT_EQ(key->view(), QByteArrayView(keyBytes));
    // The presenter records the strings it was handed, so these compare the exact prompt text and
    // button titles.
    EXPECT_EQ(presenter.lastReason, QStringLiteral("Open your encrypted QELT Vault backup"));
    EXPECT_EQ(presenter.lastCancelTitle, QStringLiteral("Cancel"));
    EXPECT_EQ(presenter.lastFallbackTitle, QStringLiteral("Use Login Password"));
}

// The fingerprint always matches here, so every message comes from reading or checking the item
// itself: 16 or 0 bytes are rejected as invalid, while a missing item or a failing store reports
// the store's status.
TEST_F(BackupKeyStoreTest, FailuresAfterTheOwnerCheck)
{
    struct Case {
        const char* name;
        std::optional<QByteArray> stored;
        int readStatus;
        QString expected;
    };
    const Case cases[] = {
        { "sixteen bytes", QByteArray(16, 'x'), 0, QStringLiteral("The stored backup key is invalid.") },
        { "empty value", QByteArray(), 0, QStringLiteral("The stored backup key is invalid.") },
        { "missing item", std::nullopt, 0, QStringLiteral("The backup key could not be read from the Keychain (-25300).") },
        { "store unavailable", keyBytes, SecretStore::kStatusUnavailable, QStringLiteral("The backup key could not be read from the Keychain (-25308).") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)keys.remove();
        if (c.stored)
            storeKey(*c.stored);
        store.readStatus = c.readStatus;
        reader.script = { { Verify::match, {} } };
        EXPECT_EQ(messageOf(load()), c.expected);
    }
}

// Every path ends in the same generic message, and a read count of zero proves the key item was
// never read before authentication failed.
TEST_F(BackupKeyStoreTest, CancelOrFailureNeverReadsTheItem)
{
    storeKey(keyBytes);
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        { "fingerprint cancelled", [&] { presenter.fingerprintAction = Action::cancel; } },
        { "password prompt cancelled", [&] { presenter.fingerprintAction = Action::fallback; presenter.passwords = {}; } },
        { "three wrong passwords", [&] { presenter.fingerprintAction = Action::fallback; presenter.passwords = { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }; } },
        { "reader failed, no password", [&] { password.available = false; reader.script = { { Verify::failed, QStringLiteral("The fingerprint reader was disconnected.") } }; } },
        { "PAM broken", [&] { reader.available = false; password.broken = true; presenter.passwords = { QStringLiteral("login-secret") }; } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fakes are shared across cases and arrange() changes them, so each case first
        // restores a fingerprint prompt that waits, an available reader and a working password
        // check.
        presenter.fingerprintAction = Action::wait;
        reader.available = true;
        password.available = true;
        password.broken = false;
        c.arrange();
        EXPECT_EQ(messageOf(load()), QStringLiteral("Authentication was not successful."));
        EXPECT_EQ(store.readCount(), 0);
    }
}

// One password prompt but two checks: the prompt accepts repeated tries, the wrong one and then
// the right one. After switching to the password, the reader must no longer be verifying.
TEST_F(BackupKeyStoreTest, UsePasswordSwitchesToTheLoginPassword)
{
    storeKey(keyBytes);
    presenter.fingerprintAction = Action::fallback;
    presenter.passwords = { QStringLiteral("wrong"), QStringLiteral("login-secret") };
    const auto key = load();
    ASSERT_TRUE(key) << messageOf(key).toStdString();
    EXPECT_EQ(presenter.fingerprintPrompts, 1);
    EXPECT_EQ(presenter.passwordPrompts, 1);
    EXPECT_EQ(password.checks, 2);
    EXPECT_FALSE(reader.isVerifying());
}

// With no reader, the password prompt comes first: no fingerprint prompt is shown and the reader
// is never started.
TEST_F(BackupKeyStoreTest, WithoutAReaderThePasswordIsAskedDirectly)
{
    storeKey(keyBytes);
    reader.available = false;
    presenter.passwords = { QStringLiteral("login-secret") };
    const auto key = load();
    ASSERT_TRUE(key) << messageOf(key).toStdString();
    EXPECT_EQ(presenter.fingerprintPrompts, 0);
    EXPECT_EQ(reader.starts, 0);
}

TEST_F(BackupKeyStoreTest, UnrecognisedFingerFallsBackToThePassword)
{
    storeKey(keyBytes);
    // Three unrecognised fingers in a row lead to one password prompt, which the correct password
    // then passes.
    reader.script = { { Verify::noMatch, {} }, { Verify::noMatch, {} }, { Verify::noMatch, {} } };
    presenter.passwords = { QStringLiteral("login-secret") };
    ASSERT_TRUE(load());
    EXPECT_EQ(presenter.passwordPrompts, 1);
}

TEST_F(BackupKeyStoreTest, NeitherCheckAvailable)
{
    storeKey(keyBytes);
    // The setups are not undone between iterations, so each one builds on the changes before it;
    // every state must still be refused before any prompt or store read.
    const std::function<void()> setups[] = {
        [&] { reader.available = false; password.available = false; },
        // No window to type a password in.
        [&] { reader.available = false; services.presenter = nullptr; },
        [&] { services.fingerprint = nullptr; services.loginPassword = nullptr; },
    };
    for (const auto& setup : setups) {
        setup();
        EXPECT_EQ(messageOf(load()), QStringLiteral("Fingerprint or the login password is not available."));
        EXPECT_EQ(store.readCount(), 0);
        EXPECT_EQ(presenter.fingerprintPrompts + presenter.passwordPrompts, 0);
    }
}

// With the login password unavailable there is nothing to fall back to, so the fingerprint prompt
// gets an empty fallback title.
TEST_F(BackupKeyStoreTest, FingerprintWithoutPasswordHasNoFallbackButton)
{
    storeKey(keyBytes);
    password.available = false;
    reader.script = { { Verify::match, {} } };
    ASSERT_TRUE(load());
    EXPECT_EQ(presenter.lastFallbackTitle, QString());
}

} // namespace
