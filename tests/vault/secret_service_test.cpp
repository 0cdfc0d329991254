// The key store's contract, run against the in-memory fake and against a real
// gnome-keyring speaking the Secret Service protocol; then the ways a real store can
// fail: locked, unreachable, silent.

#include "Await.h"
#include "FakeSecretStore.h"
#include "PrivateBus.h"

#include "Quillbox/Core/platform/SecretServiceStore.h"
#include "Quillbox/Core/vault/KeychainManager.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

using namespace Quillbox;
using namespace Quillbox::Testing;
using namespace std::chrono_literals;

namespace {

using StringMap = QMap<QString, QString>;

// The session keyring is the throw-away one of the test script: anywhere else it would
// be the user's own, which these tests must never write to.
bool insideTestEnvironment()
{
    // Only the exact value "inner" counts; any other value or none keeps the real-store cases
    // skipped.
    return qgetenv("QUILLBOX_TEST_ENV") == "inner";
}

// Items the service holds for service/account, counted over the protocol itself.
int countItems(const QDBusConnection& bus, const QString& service, const QString& account)
{
    // The map type must be registered with Qt D-Bus before it can be marshalled as a
    // string-to-string dict.
    qDBusRegisterMetaType<StringMap>();
    QDBusMessage search = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
        QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    search << QVariant::fromValue(StringMap { { QStringLiteral("service"), service }, { QStringLiteral("account"), account } });
    // Blocks up to 5 s for the reply.
    const QDBusMessage reply = bus.call(search, QDBus::Block, 5000);
    // -1 marks a failed call or an unexpected reply shape, so it can never pass for a count of
    // zero.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return -1;
    // SearchItems answers with two path lists, unlocked and locked items; the count is their sum.
    return static_cast<int>(qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0)).size()
                            + qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1)).size());
}

// Names one store variant for the parameterised suite; PrintTo makes gtest print the name instead
// of raw bytes.
struct StoreKind {
    const char* name;
    bool real;
    friend void PrintTo(const StoreKind& kind, std::ostream* out) { *out << kind.name; }
};

class KeychainContract : public ::testing::TestWithParam<StoreKind> {
protected:
    void SetUp() override
    {
        if (GetParam().real) {
            if (!insideTestEnvironment())
                GTEST_SKIP() << "needs the throw-away keyring of scripts/test-env";
            store = std::make_unique<SecretServiceStore>();
            // A probe lookup that comes back unavailable means the session has no reachable Secret
            // Service, so the suite stops here rather than failing in every test.
            ASSERT_NE(store->find(KeychainManager::service, QStringLiteral("probe")), SecretStore::kStatusUnavailable)
                << "the Secret Service of the test session does not answer";
        } else {
            store = std::make_unique<FakeSecretStore>();
        }
        keychain = std::make_unique<KeychainManager>(*store);
        // Clears all three accounts before each test so that leftovers from an earlier run are not
        // counted; removing an absent item succeeds, as the first test checks.
        for (const QString& account : accounts())
            ASSERT_TRUE(keychain->remove(account));
    }

    void TearDown() override
    {
        // gtest runs TearDown even after a skip in SetUp, and keychain is null when that skip came
        // first.
        if (keychain)
            for (const QString& account : accounts())
                (void)keychain->remove(account);
    }

    static QStringList accounts()
    {
        return { KeychainManager::masterKeyAccount, KeychainManager::faceMasterKeyAccount, KeychainManager::faceTemplateKeyAccount };
    }

    int items(const QString& account)
    {
        if (GetParam().real)
            return countItems(QDBusConnection::sessionBus(), KeychainManager::service, account);
        // This static_cast holds because every non-real parameter builds a FakeSecretStore in
        // SetUp; the fake answers 0 or 1.
        return static_cast<FakeSecretStore&>(*store).contains(KeychainManager::service, account) ? 1 : 0;
    }

    std::unique_ptr<SecretStore> store;
    std::unique_ptr<KeychainManager> keychain;
};

TEST_P(KeychainContract, MissingItemIsNotFoundAndDeletingItSucceeds)
{
    EXPECT_FALSE(keychain->exists(KeychainManager::masterKeyAccount));
    EXPECT_FALSE(keychain->hasMasterKey());
    const auto loaded = keychain->loadMasterKey();
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().is(KeychainError::loadFailed));
    // The message carries the store's status code verbatim.
    EXPECT_EQ(loaded.error().message(), QStringLiteral("Keychain load failed: -25300"));
    EXPECT_TRUE(keychain->deleteMasterKey());
}

TEST_P(KeychainContract, RawBytesRoundTripAndASecondSaveReplacesTheFirst)
{
    // Every byte value, zeros included, comes back unchanged.
    QByteArray first(32, '\0');
    // Only the low eight bits are kept: i = 0 gives 200, i = 2 gives 274, stored as 18, so values
    // spread over the whole byte range.
    for (int i = 0; i < first.size(); ++i)
        first[i] = static_cast<char>(i * 37 + 200);
    // Forces a zero byte inside the key, so any handling that stops at a NUL would be caught.
    first[5] = '\0';
    const QByteArray second(32, '\xff');

    ASSERT_TRUE(keychain->saveMasterKey(first));
    ASSERT_TRUE(keychain->saveMasterKey(second));
    // The second save replaced the first item instead of adding another beside it.
    EXPECT_EQ(items(KeychainManager::masterKeyAccount), 1);
    const auto loaded = keychain->loadMasterKey();
    ASSERT_TRUE(loaded) << loaded.error().message().toStdString();
    EXPECT_EQ(loaded->view(), QByteArrayView(second));

    ASSERT_TRUE(keychain->deleteMasterKey());
    EXPECT_FALSE(keychain->hasMasterKey());
    // Deleting leaves no item behind in the store itself, not just in KeychainManager's view.
    EXPECT_EQ(items(KeychainManager::masterKeyAccount), 0);
}

TEST_P(KeychainContract, AccountsAreIndependent)
{
    const QByteArray master(32, 'm');
    const QByteArray faceMaster(32, 'f');
    const QByteArray faceTemplate(32, 't');
    ASSERT_TRUE(keychain->saveMasterKey(master));
    ASSERT_TRUE(keychain->saveFaceMasterKey(faceMaster));
    ASSERT_TRUE(keychain->saveFaceTemplateKey(faceTemplate));
    EXPECT_EQ(keychain->loadFaceMasterKey()->view(), QByteArrayView(faceMaster));
    EXPECT_EQ(keychain->loadFaceTemplateKey()->view(), QByteArrayView(faceTemplate));

    // Deleting two accounts must leave the third, the master key, untouched.
    ASSERT_TRUE(keychain->deleteFaceMasterKey());
    ASSERT_TRUE(keychain->deleteFaceTemplateKey());
    EXPECT_FALSE(keychain->hasFaceMasterKey());
    EXPECT_FALSE(keychain->hasFaceTemplateKey());
    ASSERT_TRUE(keychain->hasMasterKey());
    EXPECT_EQ(keychain->loadMasterKey()->view(), QByteArrayView(master));
}

// Runs every contract test against both stores, with the parameter's name as the test-name suffix.
INSTANTIATE_TEST_SUITE_P(Stores, KeychainContract,
                         ::testing::Values(StoreKind { "fake", false }, StoreKind { "secretService", true }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeychainErrors, FailuresCarryTheStoreStatus)
{
    FakeSecretStore store;
    KeychainManager keychain(store);
    // The fake returns the configured status from each operation, so each failure path can be
    // driven without a real service.
    store.addStatus = SecretStore::kStatusUnavailable;
    store.readStatus = SecretStore::kStatusUnavailable;
    store.removeStatus = -25244;

    const Status saved = keychain.saveFaceTemplateKey(QByteArray(32, 'x'));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), QStringLiteral("Keychain save failed: -25308"));
    const auto loaded = keychain.loadFaceTemplateKey();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), QStringLiteral("Keychain load failed: -25308"));
    const Status removed = keychain.deleteFaceTemplateKey();
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message(), QStringLiteral("Keychain delete failed: -25244"));

    // exists() never raises: a store that fails is simply "no".
    store.findStatus = SecretStore::kStatusUnavailable;
    EXPECT_FALSE(keychain.hasFaceTemplateKey());
    // This error has no store status, so its message carries no code.
    EXPECT_EQ(Error(KeychainError::invalidData).message(), QStringLiteral("Invalid keychain data"));
}

// A gnome-keyring of our own on a private bus, so its collection can be locked without
// disturbing the session keyring other tests use.
class PrivateKeyring final {
public:
    // Points the daemon at the given bus, with HOME and the XDG data, config and runtime folders
    // in temporary directories that are deleted with this object, and with no display variables.
    explicit PrivateKeyring(const QString& busAddress)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("share")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("GNOME_KEYRING_CONTROL"));
        m_daemon.setProcessEnvironment(env);
        // With --unlock, gnome-keyring-daemon reads the unlock password from standard input;
        // closing that channel ends the input.
        m_daemon.start(QStringLiteral("gnome-keyring-daemon"),
                       { QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets") });
        // If the process never starts, waitUntilServing sees it not running and returns false.
        if (!m_daemon.waitForStarted(5000))
            return;
        m_daemon.write("private-keyring");
        m_daemon.closeWriteChannel();
    }

    ~PrivateKeyring()
    {
        // Asks the daemon to quit, kills it after 3 s if it has not exited, then waits again for
        // the kill to finish.
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(3000))
            m_daemon.kill();
        m_daemon.waitForFinished(3000);
    }

    // Waits for the daemon to take its name on the bus.
    bool waitUntilServing(const QDBusConnection& bus)
    {
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            if (bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")))
                return true;
            // A daemon that exited will never take the name, so there is no need to wait out the
            // full 10 s.
            if (m_daemon.state() == QProcess::NotRunning)
                return false;
            // The 100 ms wait for output doubles as the polling pause; whatever the daemon prints
            // is read and discarded.
            m_daemon.waitForReadyRead(100);
            m_daemon.readAll();
        }
        return false;
    }

private:
    QTemporaryDir m_home;
    QTemporaryDir m_runtime;
    QProcess m_daemon;
};

// libsecret always uses the session bus of the process, so the cases that need a bus
// of their own run in a child copy of this test program pointed at a private bus. The
// child parts skip themselves unless started that way.
bool isChild()
{
    return qEnvironmentVariableIsSet("QUILLBOX_SECRET_STORE_CHILD");
}

// Runs this same executable filtered to one OnPrivateBus test, with the session bus pointed at
// busAddress and the child marker set.
void runChild(const QString& busAddress, const QString& test)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    env.insert(QStringLiteral("QUILLBOX_SECRET_STORE_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--gtest_filter=OnPrivateBus.") + test });
    // Gives the child up to 120 s.
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // A skipped child would still exit with 0, so the output must also show that one test actually
    // passed.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

const QString kService = QStringLiteral("com.quillbox.app");
const QString kAccount = QStringLiteral("vault.masterKey");

// The parent starts the private keyring and waits, over its own named connection, until it serves;
// the locked-collection checks themselves run in the child.
TEST(SecretServiceStore, LockedCollectionFailsAtOnceInsteadOfPrompting)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.isValid());
    PrivateKeyring keyring(bus.address());
    const QString name = QStringLiteral("keyring-watch");
    {
        QDBusConnection watch = QDBusConnection::connectToBus(bus.address(), name);
        ASSERT_TRUE(keyring.waitUntilServing(watch));
    }
    // The named connection is dropped only once its QDBusConnection object has gone out of scope.
    QDBusConnection::disconnectFromBus(name);
    runChild(bus.address(), QStringLiteral("LockedCollection"));
}

TEST(OnPrivateBus, LockedCollection)
{
    if (!isChild())
        GTEST_SKIP() << "part of SecretServiceStore.LockedCollectionFailsAtOnceInsteadOfPrompting";
    SecretServiceStore store;
    // While the collection is unlocked, a write succeeds.
    ASSERT_EQ(store.add(kService, kAccount, QByteArray(32, 'k')), SecretStore::kStatusSuccess);

    QDBusMessage lock = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
        QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
    // Locks the login collection through the Service interface, so the item just written becomes
    // locked.
    lock << QVariant::fromValue(QList<QDBusObjectPath> { QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login")) });
    const QDBusMessage locked = QDBusConnection::sessionBus().call(lock, QDBus::Block, 5000);
    ASSERT_EQ(locked.type(), QDBusMessage::ReplyMessage) << locked.errorMessage().toStdString();

    SecureBytes out;
    // Reading a locked item fails with unavailable instead of waiting on an unlock prompt, and
    // leaves the output empty.
    EXPECT_EQ(store.read(kService, kAccount, out), SecretStore::kStatusUnavailable);
    EXPECT_TRUE(out.isEmpty());
    EXPECT_EQ(store.add(kService, kAccount, QByteArray(32, 'n')), SecretStore::kStatusUnavailable);
    EXPECT_EQ(store.remove(kService, kAccount), SecretStore::kStatusUnavailable);
    // Existence is answered without unlocking anything.
    EXPECT_EQ(store.find(kService, kAccount), SecretStore::kStatusSuccess);
    KeychainManager keychain(store);
    const auto loaded = keychain.loadMasterKey();
    ASSERT_FALSE(loaded);
    // The locked store's unavailable status surfaces in the KeychainManager error message.
    EXPECT_EQ(loaded.error().message(), QStringLiteral("Keychain load failed: -25308"));
}

TEST(SecretServiceStore, BusWithoutASecretServiceIsUnavailable)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.isValid());
    // Both a bus without the service and an address with no bus behind it must give unavailable.
    runChild(bus.address(), QStringLiteral("NoSecretService"));
    runChild(QStringLiteral("unix:path=/nonexistent/quillbox-bus"), QStringLiteral("NoSecretService"));
}

TEST(OnPrivateBus, NoSecretService)
{
    if (!isChild())
        GTEST_SKIP() << "part of SecretServiceStore.BusWithoutASecretServiceIsUnavailable";
    // A 2 s per-call limit keeps a bus with no answer from stalling the test.
    SecretServiceStore store(2000ms);
    SecureBytes out;
    EXPECT_EQ(store.add(kService, kAccount, "x"), SecretStore::kStatusUnavailable);
    EXPECT_EQ(store.read(kService, kAccount, out), SecretStore::kStatusUnavailable);
    EXPECT_EQ(store.remove(kService, kAccount), SecretStore::kStatusUnavailable);
    EXPECT_EQ(store.find(kService, kAccount), SecretStore::kStatusUnavailable);
}

// Takes every call and never answers: a service stuck behind a prompt nobody can see.
class SilentService final : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage&, const QDBusConnection&) override
    {
        ++calls;
        return true;
    }
    int calls = 0;
};

TEST(SecretServiceStore, ServiceThatNeverAnswersTimesOut)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.isValid());
    runChild(bus.address(), QStringLiteral("SilentService"));
}

TEST(OnPrivateBus, SilentService)
{
    if (!isChild())
        GTEST_SKIP() << "part of SecretServiceStore.ServiceThatNeverAnswersTimesOut";
    const QString name = QStringLiteral("silent-secrets");
    {
        // Connects to the child's session bus under its own name and takes the Secret Service's
        // name, so the store's calls reach the silent object.
        QDBusConnection connection = QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), name);
        SilentService silent;
        // SubPath makes the object receive calls for every path below the service root as well.
        ASSERT_TRUE(connection.registerVirtualObject(QStringLiteral("/org/freedesktop/secrets"), &silent, QDBusConnection::SubPath));
        ASSERT_TRUE(connection.registerService(QStringLiteral("org.freedesktop.secrets")));

        // Each call gets a 300 ms deadline.
        SecretServiceStore store(300ms);
        QElapsedTimer timer;
        timer.start();
        SecureBytes out;
        EXPECT_EQ(store.read(kService, kAccount, out), SecretStore::kStatusUnavailable);
        EXPECT_EQ(store.add(kService, kAccount, "x"), SecretStore::kStatusUnavailable);
        // Each call gave up at its own deadline rather than libsecret's 25 s.
        EXPECT_LT(timer.elapsed(), 5000);
        // Incoming messages are handled by the event loop, so it is spun for up to 2 s until at
        // least one call has been counted.
        spinUntil([&] { return silent.calls > 0; }, 2000);
        EXPECT_GT(silent.calls, 0);
        // Unregistered before the silent object is destroyed at the end of this scope.
        connection.unregisterObject(QStringLiteral("/org/freedesktop/secrets"), QDBusConnection::UnregisterTree);
    }
    QDBusConnection::disconnectFromBus(name);
}

} // namespace
