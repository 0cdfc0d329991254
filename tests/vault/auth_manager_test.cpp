/*
 * Tests AuthManager and PasswordLockout using fakes for the secret store, fingerprint reader,
 * login password check and prompt presenter. A shared fake clock lets lock-out windows be stepped
 * instead of waited out. The fixture plugs the fakes into LocalAuthServices; prompt and unlock
 * start an asynchronous call and spin the event loop through Reply until its handler fires. The
 * lock-out tests cover the five-failure, 300-second rule, a record file in a vault folder that
 * separate instances read and write, damaged record files and a clock set back. The other tests
 * cover the stored biometric key and how prompt outcomes become results.
 */
#include "Await.h"
#include "FakeAuthPromptPresenter.h"
#include "FakeClock.h"
#include "FakeFingerprintReader.h"
#include "FakeLoginPasswordVerifier.h"
#include "FakeSecretStore.h"
#include "TempVault.h"

#include "Quillbox/Core/common/FileUtil.h"
#include "Quillbox/Core/vault/AuthManager.h"
#include "Quillbox/Core/vault/KeychainManager.h"
#include "Quillbox/Core/vault/VaultManifest.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>

using namespace Quillbox;
using namespace Quillbox::Testing;
using namespace std::chrono_literals;

namespace {

using Verify = FingerprintReader::VerifyResult;
using Action = FakeAuthPromptPresenter::FingerprintAction;

class AuthManagerTest : public ::testing::Test {
protected:
    // auth was already built with `services` before these pointers are set.
    // TouchIDAvailabilityFollowsTheReader shows the manager reading the struct when it is called,
    // so the late assignment takes effect.
    AuthManagerTest()
    {
        services.fingerprint = &reader;
        services.loginPassword = &password;
        services.presenter = &presenter;
    }

    // If no reply arrives before wait's timeout, value_or returns an error result, so the test
    // fails on its expectations instead of reading an empty optional.
    Result<bool> prompt(const QString& reason = AuthManager::defaultReason)
    {
        Reply<Result<bool>> reply;
        auth.authenticateWithTouchID(reason, nullptr, reply.handler());
        EXPECT_TRUE(reply.wait());
        return reply.value.value_or(Result<bool>(Error::platform(QStringLiteral("no reply"))));
    }

    FakeSecretStore store;
    KeychainManager keychain { store };
    FakeFingerprintReader reader;
    FakeLoginPasswordVerifier password;
    FakeAuthPromptPresenter presenter;
    LocalAuthServices services;
    // The manager and the test share one clock, so advance moves the time the manager sees.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    // auth is declared last because it is built from keychain, services and clock, which must
    // already be initialised.
    AuthManager auth { keychain, services, clock };
};

// The lock screen's use of the rule: refuse before trying while locked out, count every
// failure, clear on success.
struct LockScreen {
    AuthManager& auth;
    int vaultCalls = 0;

    QString attempt(bool correctPassword)
    {
        // Checking first means an attempt made during a lock-out neither reaches the vault nor
        // counts as a failure.
        if (auth.checkLockout())
            return Error(AuthError::lockedOut).message();
        ++vaultCalls;
        if (!correctPassword) {
            auth.recordFailedAttempt();
            return Error(AuthError::invalidPassword).message();
        }
        auth.markUnlocked();
        return {};
    }
};

TEST_F(AuthManagerTest, LockoutAfterFiveFailuresLastsThreeHundredSecondsFromTheLatest)
{
    LockScreen screen { auth };
    // Four failures leave the screen open; the fifth, below, starts the lock-out.
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(screen.attempt(false), QStringLiteral("Incorrect master password.")) << i;
        EXPECT_FALSE(auth.checkLockout()) << i;
    }
    EXPECT_EQ(screen.attempt(false), QStringLiteral("Incorrect master password."));
    EXPECT_TRUE(auth.checkLockout());

    // The sixth try within 300 s never reaches the vault.
    clock->advance(299s);
    // At 299 s after the fifth failure, even the correct password is refused.
    EXPECT_EQ(screen.attempt(true), QStringLiteral("Too many failed attempts. Please try again later."));
    EXPECT_EQ(screen.vaultCalls, 5);

    // 300 s after the fifth failure one attempt is allowed; failing it starts again.
    clock->advance(1s);
    EXPECT_FALSE(auth.checkLockout());
    EXPECT_EQ(screen.attempt(false), QStringLiteral("Incorrect master password."));
    // The count keeps growing past five, and the lock-out restarts from this latest failure.
    EXPECT_EQ(auth.failedAttempts(), 6);
    EXPECT_TRUE(auth.checkLockout());
    // The restarted lock-out again lasts a full 300 s: still locked at 299 s, free after one more
    // second.
    clock->advance(299s);
    EXPECT_TRUE(auth.checkLockout());
    clock->advance(1s);

    // The correct password then unlocks and clears the counter.
    EXPECT_EQ(screen.attempt(true), QString());
    EXPECT_EQ(auth.failedAttempts(), 0);
    EXPECT_FALSE(auth.lastFailedAttempt().has_value());
    EXPECT_FALSE(auth.isLocked());
}

TEST_F(AuthManagerTest, LockKeepsTheCounterAndUnlockClearsIt)
{
    // A freshly built manager starts locked.
    EXPECT_TRUE(auth.isLocked());
    for (int i = 0; i < 5; ++i)
        auth.recordFailedAttempt();
    // The clock has not moved, so all five failures share one time, and the latest of them is now.
    EXPECT_EQ(auth.lastFailedAttempt(), clock->now());

    // Locking leaves the failure count as it is, so the lock-out stays in force.
    auth.lock();
    EXPECT_TRUE(auth.isLocked());
    EXPECT_TRUE(auth.checkLockout());

    auth.markUnlocked();
    EXPECT_FALSE(auth.isLocked());
    EXPECT_FALSE(auth.checkLockout());
    EXPECT_EQ(auth.failedAttempts(), 0);

    // Without a vault folder to keep the count in, a fresh manager starts clear.
    AuthManager restarted(keychain, services, clock);
    EXPECT_FALSE(restarted.checkLockout());
    EXPECT_EQ(restarted.failedAttempts(), 0);
}

// The count lives in the vault folder: a restart does not end a lock-out, failures of
// another process (qeltvault) count, and an unlock anywhere clears it for everyone.
TEST_F(AuthManagerTest, LockoutOutlivesARestartAndIsSharedThroughTheVaultFolder)
{
    QTemporaryDir folder;
    const auto vaultFolder = [&folder]() -> std::optional<QString> { return folder.path(); };
    const QString record = folder.filePath(PasswordLockout::fileName);
    // From here on, every failure is written to a record file in the folder the function returns.
    auth.keepFailedAttemptsIn(vaultFolder);
    for (int i = 0; i < 4; ++i)
        auth.recordFailedAttempt();
    ASSERT_TRUE(QFileInfo::exists(record));
    struct stat info {};
    // lstat reports a link at this path instead of following it. Masking with 07777 keeps only the
    // permission bits, which must be owner read and write.
    ASSERT_EQ(::lstat(QFile::encodeName(record).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // The fifth failure comes from another process.
    PasswordLockout other(clock, vaultFolder);
    EXPECT_EQ(other.recordFailure().count, 5);
    // auth now reports the other instance's fifth failure, so its count comes from the file rather
    // than only from its own calls.
    EXPECT_TRUE(auth.checkLockout());
    EXPECT_EQ(auth.failedAttempts(), 5);

    // A new manager given the same folder starts with the stored count and lock-out.
    AuthManager restarted(keychain, services, clock);
    restarted.keepFailedAttemptsIn(vaultFolder);
    EXPECT_EQ(restarted.failedAttempts(), 5);
    EXPECT_TRUE(restarted.checkLockout());
    clock->advance(299s);
    EXPECT_TRUE(restarted.checkLockout());
    clock->advance(1s);
    EXPECT_FALSE(restarted.checkLockout());

    restarted.markUnlocked();
    // A successful unlock deletes the record, which clears the count for every reader of the
    // folder.
    EXPECT_FALSE(QFileInfo::exists(record));
    EXPECT_FALSE(auth.checkLockout());
    EXPECT_EQ(auth.failedAttempts(), 0);
    EXPECT_EQ(other.current(), FailedAttempts {});
}

// What the record file may hold, read defensively. A record that is there but cannot be
// trusted keeps a lock-out that may be under way (counted from the file's last change),
// and counts as no record once that is over: damage neither ends a lock-out nor makes one.
TEST(PasswordLockoutTest, RecordFileMisuseTable)
{
    // The kinds are a text file, a symbolic link, a FIFO, a directory and a file over the size
    // limit.
    enum class Kind { text, link, fifo, folder, large };
    struct Case {
        const char* what;
        Kind kind;
        QByteArray text;
        bool trusted; // read as what it says
    };
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The failure time is 10 s ago in reference seconds, written with three decimals like a real
    // record.
    const QByteArray recent = QByteArray::number(toReferenceSeconds(now.addSecs(-10)), 'f', 3);
    const Case cases[] = {
        { "a record", Kind::text, "{\"failedAttempts\":5,\"lastFailedAttempt\":" + recent + "}", true },
        { "no failures", Kind::text, "{\"failedAttempts\":0}", true },
        { "truncated", Kind::text, "{\"failedAttempts\":5,\"lastFail", false },
        { "empty", Kind::text, "", false },
        { "not an object", Kind::text, "[5]", false },
        { "negative count", Kind::text, "{\"failedAttempts\":-1,\"lastFailedAttempt\":" + recent + "}", false },
        { "fractional count", Kind::text, "{\"failedAttempts\":4.5,\"lastFailedAttempt\":" + recent + "}", false },
        { "count as text", Kind::text, "{\"failedAttempts\":\"5\",\"lastFailedAttempt\":" + recent + "}", false },
        { "failures without a time", Kind::text, "{\"failedAttempts\":7}", false },
        { "time beyond any date", Kind::text, "{\"failedAttempts\":5,\"lastFailedAttempt\":1e300}", false },
        { "a link to a record", Kind::link, {}, false },
        { "a pipe", Kind::fifo, {}, false },
        { "a folder", Kind::folder, {}, false },
        { "larger than a record", Kind::large, {}, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        const QString record = folder.filePath(PasswordLockout::fileName);
        const QByteArray native = QFile::encodeName(record);
        switch (c.kind) {
        case Kind::text:
            // Text records are written the same way and with the same mode as the lockout's own
            // records.
            ASSERT_TRUE(FileUtil::writeAtomically(record, c.text, 0600));
            break;
        case Kind::link: {
            const QString elsewhere = folder.filePath(QStringLiteral("elsewhere.json"));
            ASSERT_TRUE(FileUtil::writeAtomically(elsewhere, "{\"failedAttempts\":0}", 0600));
            // The link points at a well-formed record, yet it must still be distrusted.
            ASSERT_TRUE(QFile::link(elsewhere, record));
            break;
        }
        case Kind::fifo:
            ASSERT_EQ(::mkfifo(native.constData(), 0600), 0);
            break;
        case Kind::folder:
            ASSERT_TRUE(QDir().mkdir(record));
            break;
        case Kind::large:
            // One byte over kSizeLimit is enough to be refused.
            ASSERT_TRUE(FileUtil::writeAtomically(record, QByteArray(PasswordLockout::kSizeLimit + 1, ' '), 0600));
            break;
        }
        // A moment after the file was written, as the clock of a later attempt would be.
        auto clock = std::make_shared<FakeClock>(QDateTime::currentDateTimeUtc().addSecs(1));
        PasswordLockout lockout(clock, [&folder]() -> std::optional<QString> { return folder.path(); });
        const FailedAttempts read = lockout.current();
        if (c.trusted) {
            // A trusted record reads exactly as fromJson parses its text.
            EXPECT_EQ(read, PasswordLockout::fromJson(c.text));
        } else {
            // Just changed: as locked out as a record of five failures would keep it.
            EXPECT_EQ(read.count, PasswordLockout::maxFailedAttempts);
            EXPECT_TRUE(lockout.isLockedOut());
            // Five seconds past lockoutDuration from the file's change ends the lock-out, and the
            // record then counts as absent.
            clock->advance(std::chrono::seconds(PasswordLockout::lockoutDuration) + 5s);
            EXPECT_FALSE(lockout.isLockedOut());
            EXPECT_EQ(lockout.current(), FailedAttempts {});
            // The next failure starts a fresh count, in a record of its own.
            if (c.kind != Kind::folder) {
                EXPECT_EQ(lockout.recordFailure().count, 1);
                // The new record must be a plain file at the path itself, not written through a
                // link.
                EXPECT_TRUE(QFileInfo(record).isFile() && !QFileInfo(record).isSymLink());
                EXPECT_EQ(PasswordLockout::fromJson(*FileUtil::readAll(record))->count, 1);
            }
        }
    }
}

// A lock-out under way is not ended by damage to its record, and a clock set back does not
// make it endless: it lasts at most its length from when the clock went back.
TEST(PasswordLockoutTest, DamageOrAClockSetBackNeverEndsOrStretchesALockout)
{
    QTemporaryDir folder;
    const QString record = folder.filePath(PasswordLockout::fileName);
    auto clock = std::make_shared<FakeClock>(QDateTime::currentDateTimeUtc());
    PasswordLockout lockout(clock, [&folder]() -> std::optional<QString> { return folder.path(); });
    for (int i = 0; i < PasswordLockout::maxFailedAttempts; ++i)
        lockout.recordFailure();
    ASSERT_TRUE(lockout.isLockedOut());
    // Overwriting the record with unparsable text during a lock-out must keep the lock-out in
    // force.
    ASSERT_TRUE(FileUtil::writeAtomically(record, "garbage", 0600));
    EXPECT_TRUE(lockout.isLockedOut());

    // This second instance reads the same folder and is checked after the clock goes back.
    PasswordLockout other(clock, [&folder]() -> std::optional<QString> { return folder.path(); });
    lockout.clear();
    for (int i = 0; i < PasswordLockout::maxFailedAttempts; ++i)
        lockout.recordFailure();
    // With the clock set back 24 h, the remaining time is capped at the full duration rather than
    // 24 h plus the lock-out.
    clock->advance(-std::chrono::hours(24));
    // lockoutDuration is in seconds, so ×1000 gives milliseconds, for example 300 s giving 300000
    // ms.
    EXPECT_EQ(other.remainingMilliseconds(), PasswordLockout::lockoutDuration * 1000);
    clock->advance(std::chrono::seconds(PasswordLockout::lockoutDuration) - 1s);
    EXPECT_TRUE(other.isLockedOut());
    EXPECT_TRUE(lockout.isLockedOut());
    clock->advance(1s);
    EXPECT_FALSE(other.isLockedOut());
    EXPECT_FALSE(lockout.isLockedOut());
    EXPECT_EQ(lockout.current().count, PasswordLockout::maxFailedAttempts) << "the count itself stays";
}

TEST_F(AuthManagerTest, BiometricKeyCopyAcceptsOnlyThirtyTwoBytes)
{
    // A 32-byte value gives a key; the loop below shows that other lengths are refused when
    // loaded.
    const auto key = SymmetricKey::fromBytes(QByteArray(32, '\x5a'));
    ASSERT_TRUE(key);
    EXPECT_FALSE(auth.hasBiometricKey());
    ASSERT_TRUE(auth.storeBiometricKey(*key));
    EXPECT_TRUE(auth.hasBiometricKey());
    EXPECT_TRUE(store.contains(KeychainManager::service, KeychainManager::masterKeyAccount));
    ASSERT_TRUE(auth.loadBiometricKey());
    EXPECT_TRUE(*auth.loadBiometricKey() == *key);

    // Values of 0, 16, 31 and 33 bytes under the key's account must all load as no key.
    for (const int size : { 0, 16, 31, 33 }) {
        store.put(KeychainManager::service, KeychainManager::masterKeyAccount, QByteArray(size, '\x01'));
        EXPECT_FALSE(auth.loadBiometricKey()) << size;
    }

    // A non-zero read status makes loading fail; resetting it to 0 lets the later calls succeed.
    store.readStatus = SecretStore::kStatusUnavailable;
    EXPECT_FALSE(auth.loadBiometricKey());
    store.readStatus = 0;

    store.removeStatus = SecretStore::kStatusUnavailable;
    auth.removeBiometricKey(); // errors ignored
    store.removeStatus = 0;
    auth.removeBiometricKey();
    EXPECT_FALSE(auth.hasBiometricKey());

    store.addStatus = SecretStore::kStatusUnavailable;
    const Status failed = auth.storeBiometricKey(*key);
    ASSERT_FALSE(failed);
    // The message carries the store's raw status number.
    EXPECT_EQ(failed.error().message(), QStringLiteral("Keychain save failed: -25308"));
}

TEST_F(AuthManagerTest, FingerprintPromptOutcomesMapToUnlockResults)
{
    struct Case {
        const char* name;
        // The reader plays one scripted entry per verification.
        std::deque<std::pair<Verify, QString>> script;
        Action action;
        std::optional<bool> approved; // else an error
        QString error;
    };
    const QString cancelled = QStringLiteral("Fingerprint was cancelled.");
    const std::vector<Case> cases {
        { "match", { { Verify::match, {} } }, Action::wait, true, {} },
        { "no match after three scans", { { Verify::noMatch, {} }, { Verify::noMatch, {} }, { Verify::noMatch, {} } }, Action::wait, false, {} },
        { "match on the second scan", { { Verify::noMatch, {} }, { Verify::match, {} } }, Action::wait, true, {} },
        { "cancel", {}, Action::cancel, std::nullopt, cancelled },
        { "use password", {}, Action::fallback, std::nullopt, cancelled },
        { "reader disconnected", { { Verify::failed, QStringLiteral("The fingerprint reader was disconnected.") } }, Action::wait,
          std::nullopt, QStringLiteral("Fingerprint authentication failed: The fingerprint reader was disconnected.") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's fakes are reused across cases, so each case sets its own script and
        // action.
        reader.script = c.script;
        presenter.fingerprintAction = c.action;
        const Result<bool> result = prompt(AuthManager::enableReason);
        if (c.approved) {
            ASSERT_TRUE(result) << result.error().message().toStdString();
            EXPECT_EQ(*result, *c.approved);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message(), c.error);
        }
        // Whatever the outcome, the reader must be left stopped.
        EXPECT_FALSE(reader.isVerifying());
    }
    EXPECT_EQ(presenter.lastReason, AuthManager::enableReason);
    EXPECT_EQ(presenter.lastCancelTitle, QStringLiteral("Cancel"));
    EXPECT_EQ(presenter.lastFallbackTitle, QStringLiteral("Use Password"));
}

TEST_F(AuthManagerTest, WithdrawnPromptCountsAsCancelledAndStopsTheReader)
{
    Reply<Result<bool>> reply;
    auth.authenticateWithTouchID(AuthManager::defaultReason, nullptr, reply.handler());
    // Waiting until the reader is verifying makes sure the cancel lands on a running prompt.
    ASSERT_TRUE(spinUntil([&] { return reader.isVerifying(); }));
    auth.cancelTouchID();
    ASSERT_TRUE(reply.wait());
    ASSERT_FALSE(*reply.value);
    EXPECT_TRUE(AuthManager::isSilent(reply.value->error()));
    EXPECT_FALSE(reader.isVerifying());
    // Withdrawing the prompt stops the reader exactly once.
    EXPECT_EQ(reader.stops, 1);
}

TEST_F(AuthManagerTest, ReplyIsDroppedWhenTheReceiverIsGone)
{
    bool called = false;
    auto receiver = std::make_unique<QObject>();
    reader.script = { { Verify::match, {} } };
    // The receiver is destroyed before any reply can arrive, so the handler must never run.
    auth.authenticateWithTouchID(AuthManager::defaultReason, receiver.get(), [&](Result<bool>) { called = true; });
    receiver.reset();
    // The return value is ignored: this only waits until the reader has run and stopped.
    spinUntil([&] { return reader.starts > 0 && !reader.isVerifying(); });
    // One more pass delivers any reply already queued.
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

TEST_F(AuthManagerTest, TouchIDAvailabilityFollowsTheReader)
{
    EXPECT_TRUE(auth.isTouchIDAvailable());
    reader.available = false;
    EXPECT_FALSE(auth.isTouchIDAvailable());
    services.fingerprint = nullptr;
    EXPECT_FALSE(auth.isTouchIDAvailable());
}

class TouchIDUnlockTest : public AuthManagerTest {
protected:
    static void SetUpTestSuite()
    {
        // One vault, created with a password once, serves every test of the suite; it is deleted
        // in TearDownTestSuite.
        s_vault = new TempVault;
        ASSERT_TRUE(s_vault->vault->createVault(kTestPassword));
        s_key = new SymmetricKey(*s_vault->vault->getMasterKey());
    }
    static void TearDownTestSuite()
    {
        delete s_key;
        delete s_vault;
    }
    // The shared vault is locked before each test, so every unlock starts from the same state.
    void SetUp() override { s_vault->vault->lock(); }

    Status unlock()
    {
        Reply<Status> reply;
        auth.unlockWithTouchID(*s_vault->vault, nullptr, reply.handler());
        EXPECT_TRUE(reply.wait());
        return reply.value.value_or(Status(Error::platform(QStringLiteral("no reply"))));
    }

    static inline TempVault* s_vault = nullptr;
    static inline SymmetricKey* s_key = nullptr;
};

TEST_F(TouchIDUnlockTest, StoredKeyOpensTheVault)
{
    ASSERT_TRUE(auth.storeBiometricKey(*s_key));
    reader.script = { { Verify::match, {} } };
    const Status result = unlock();
    EXPECT_TRUE(result) << result.error().message().toStdString();
    EXPECT_TRUE(s_vault->vault->isUnlocked());
}

TEST_F(TouchIDUnlockTest, SixteenByteKeyIsTreatedAsMissing)
{
    // Only the first 16 bytes of the real key are stored under the key's account.
    store.put(KeychainManager::service, KeychainManager::masterKeyAccount, s_key->view().first(16));
    reader.script = { { Verify::match, {} } };
    const Status result = unlock();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              QStringLiteral("Fingerprint unlock is not set up for this vault. Unlock with your password first."));
    EXPECT_FALSE(s_vault->vault->isUnlocked());
}

TEST_F(TouchIDUnlockTest, StaleKeyIsDeletedOnFirstFailedUse)
{
    // This key has the right size but is not the vault's key.
    const auto stale = SymmetricKey::fromBytes(QByteArray(32, '\x11'));
    ASSERT_TRUE(auth.storeBiometricKey(*stale));
    reader.script = { { Verify::match, {} } };
    const Status result = unlock();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(AuthError::biometricKeyMissing));
    EXPECT_FALSE(auth.hasBiometricKey());
    EXPECT_FALSE(s_vault->vault->isUnlocked());
}

TEST_F(TouchIDUnlockTest, CancelledPromptIsSilentAndReadsNothing)
{
    ASSERT_TRUE(auth.storeBiometricKey(*s_key));
    presenter.fingerprintAction = Action::cancel;
    const Status result = unlock();
    ASSERT_FALSE(result);
    EXPECT_TRUE(AuthManager::isSilent(result.error()));
    // A cancelled prompt must not read the key store at all, and the stored key must stay.
    EXPECT_EQ(store.readCount(), 0);
    EXPECT_TRUE(auth.hasBiometricKey());
}

TEST_F(TouchIDUnlockTest, UnrecognisedFingerFailsWithoutTouchingTheKey)
{
    ASSERT_TRUE(auth.storeBiometricKey(*s_key));
    reader.script = { { Verify::noMatch, {} }, { Verify::noMatch, {} }, { Verify::noMatch, {} } };
    const Status result = unlock();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), QStringLiteral("Fingerprint authentication failed: Authentication was not successful."));
    EXPECT_FALSE(AuthManager::isSilent(result.error()));
    EXPECT_EQ(store.readCount(), 0);
    // One reader start per scripted scan: three non-matching scans give three starts.
    EXPECT_EQ(reader.starts, 3);
}

} // namespace
