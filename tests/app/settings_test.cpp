/*
 * Tests SettingsController against FakeWorld, whose Services lambdas only read and write plain
 * fields, so each case sets the fields, builds a controller and checks flags, texts, alert signals
 * and stored preferences. make() calls refresh() right after construction, so a controller built
 * that way starts from the fields as they are at that moment. Preferences live in an INI file
 * inside a per-fixture temporary directory, so each test begins with blank settings.
 */
#include "Quillbox/Core/vault/AuthManager.h"
#include "Quillbox/Features/app/Preferences.h"
#include "Quillbox/Features/app/settings/SettingsController.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Quillbox;

namespace {

// The world the settings see, with every answer under the test's control.
struct FakeWorld {
    // locked drives both isLocked and hasMasterKey, which is its opposite.
    bool locked = false;
    bool touchIDAvailable = true;
    bool biometricKey = false;
    bool guardianSupported = true;
    bool guardianInstalled = false;
    int lockCalls = 0;
    int disableCalls = 0;
    Result<bool> promptAnswer = true;
    // A default Status counts as success, as the cases passing {} show.
    Status storeResult;
    Status enableResult;
    // authenticate stores the callback instead of answering, so the test decides when and how the
    // prompt returns and can check the busy state meanwhile.
    std::function<void(Result<bool>)> pendingPrompt;
    QString promptReason;

    SettingsController::Services services()
    {
        SettingsController::Services s;
        s.isLocked = [this] { return locked; };
        s.hasMasterKey = [this] { return !locked; };
        s.lock = [this] {
            ++lockCalls;
            locked = true;
        };
        s.isTouchIDAvailable = [this] { return touchIDAvailable; };
        s.hasBiometricKey = [this] { return biometricKey; };
        s.authenticate = [this](const QString& reason, std::function<void(Result<bool>)> done) {
            promptReason = reason;
            pendingPrompt = std::move(done);
        };
        // The key counts as stored only when storeResult succeeds, so biometricKey mirrors what a
        // real store would hold.
        s.storeBiometricKey = [this]() -> Status {
            if (storeResult)
                biometricKey = true;
            return storeResult;
        };
        s.removeBiometricKey = [this] { biometricKey = false; };
        s.isDeletionProtectionSupported = [this] { return guardianSupported; };
        s.isDeletionProtectionEnabled = [this] { return guardianInstalled; };
        // This fake answers synchronously and marks the guardian installed only on success.
        s.enableDeletionProtection = [this](std::function<void(Status)> done) {
            if (enableResult)
                guardianInstalled = true;
            done(enableResult);
        };
        s.disableDeletionProtection = [this] {
            ++disableCalls;
            guardianInstalled = false;
        };
        return s;
    }
};

class SettingsTest : public ::testing::Test {
protected:
    // refresh() runs before the controller is returned, so the initial flags and notes match the
    // world fields.
    std::unique_ptr<SettingsController> make()
    {
        auto controller = std::make_unique<SettingsController>(world.services(), preferences);
        controller->refresh();
        return controller;
    }

    QTemporaryDir dir;
    // dir is declared before preferences, and members are built in declaration order, so the
    // directory exists when the INI path is taken.
    Preferences preferences { std::make_unique<QSettings>(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat) };
    FakeWorld world;
};

// Locked or unlocked × available or not × something stored or not.
TEST_F(SettingsTest, SwitchesAreEnabledByTheTable)
{
    struct Case {
        bool locked;
        bool available;
        bool stored;
        bool toggleEnabled;
        const char* touchNote;
    };
    const Case cases[] = {
        { false, true, false, true, "" },
        { false, true, true, true, "" },
        { false, false, false, false, "Fingerprint is not available on this computer." },
        { false, false, true, true, "Fingerprint is not available on this computer." }, // can still be turned off
        { true, true, false, false, "Unlock the vault to change fingerprint settings." },
        { true, true, true, false, "Unlock the vault to change fingerprint settings." },
        { true, false, true, false, "Fingerprint is not available on this computer." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "locked " << c.locked << " available " << c.available << " stored " << c.stored);
        world.locked = c.locked;
        world.touchIDAvailable = c.available;
        world.biometricKey = c.stored;
        world.guardianSupported = c.available;
        world.guardianInstalled = c.stored;
        auto controller = make();
        EXPECT_EQ(controller->touchIDToggleEnabled(), c.toggleEnabled);
        EXPECT_EQ(controller->touchIDNote(), QString::fromUtf8(c.touchNote));
        EXPECT_EQ(controller->deletionToggleEnabled(), c.toggleEnabled);
        EXPECT_EQ(controller->lockNowEnabled(), !c.locked);
        EXPECT_EQ(controller->vaultStateText(), c.locked ? QStringLiteral("Locked") : QStringLiteral("Unlocked"));
    }
}

TEST_F(SettingsTest, TouchIDPromptOutcomes)
{
    struct Case {
        const char* name;
        Result<bool> answer;
        Status store;
        bool enabled;
        QString alert; // empty: none
    };
    const Case cases[] = {
        { "match", true, {}, true, {} },
        { "no match", false, {}, false, QStringLiteral("Authentication was not successful.") },
        { "cancelled", Error(AuthError::biometricCancelled), {}, false, {} },
        { "store error", true, Error::platform(QStringLiteral("The keyring is unavailable.")), false,
          QStringLiteral("The keyring is unavailable.") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The key is reset each case, because a successful case above leaves it stored.
        world.biometricKey = false;
        world.storeResult = c.store;
        auto controller = make();
        QSignalSpy alerts(controller.get(), &SettingsController::alertRequested);
        controller->setTouchIDEnabled(true);
        // While the prompt is pending, the controller reports busy and disables the toggle.
        EXPECT_TRUE(controller->touchIDBusy());
        EXPECT_FALSE(controller->touchIDToggleEnabled());
        EXPECT_EQ(world.promptReason, QStringLiteral("Enable fingerprint unlock for QELT Vault"));
        controller->setTouchIDEnabled(true); // a second switch while busy starts nothing
        ASSERT_TRUE(world.pendingPrompt);
        // std::exchange empties pendingPrompt before the answer is delivered, so the next case
        // starts with no prompt held.
        auto prompt = std::exchange(world.pendingPrompt, {});
        prompt(c.answer);
        EXPECT_FALSE(controller->touchIDBusy());
        EXPECT_EQ(controller->touchIDEnabled(), c.enabled);
        EXPECT_EQ(world.biometricKey, c.enabled);
        // A cancelled prompt raises no alert, a no-match raises a fixed message, and a store
        // error's own text becomes the message; the alert's first argument is the title.
        if (c.alert.isEmpty()) {
            EXPECT_EQ(alerts.count(), 0);
        } else {
            ASSERT_EQ(alerts.count(), 1);
            EXPECT_EQ(alerts.at(0).at(0).toString(), QStringLiteral("Fingerprint"));
            EXPECT_EQ(alerts.at(0).at(1).toString(), c.alert);
        }
    }
}

// Both features are unavailable here, yet turning them off still removes the key and calls disable
// exactly once.
TEST_F(SettingsTest, TurningOffRemovesWhatIsStored)
{
    world.biometricKey = true;
    world.guardianInstalled = true;
    world.touchIDAvailable = false;
    world.guardianSupported = false;
    auto controller = make();
    controller->setTouchIDEnabled(false);
    controller->setDeletionProtectionEnabled(false);
    EXPECT_FALSE(world.biometricKey);
    EXPECT_EQ(world.disableCalls, 1);
    EXPECT_FALSE(controller->deletionProtectionEnabled());
    EXPECT_EQ(controller->deletionStatus(), QStringLiteral("Not enabled"));
}

TEST_F(SettingsTest, DeletionProtectionFailureShowsTheRealState)
{
    world.enableResult = Error::platform(QStringLiteral("The guardian could not be installed."));
    auto controller = make();
    QSignalSpy alerts(controller.get(), &SettingsController::alertRequested);
    controller->setDeletionProtectionEnabled(true);
    // A failed enable leaves the switch off and raises one alert under the Deletion Protection
    // title.
    EXPECT_FALSE(controller->deletionProtectionEnabled());
    ASSERT_EQ(alerts.count(), 1);
    EXPECT_EQ(alerts.at(0).at(0).toString(), QStringLiteral("Deletion Protection"));

    world.enableResult = {};
    // After the failure, a retry with a successful result turns protection on and shows the
    // guardian as active.
    controller->setDeletionProtectionEnabled(true);
    EXPECT_TRUE(controller->deletionProtectionEnabled());
    EXPECT_EQ(controller->deletionStatus(), QStringLiteral("Guardian active"));
}

TEST_F(SettingsTest, AutoLockChoicesStoreMinutesAndNeverStoresZero)
{
    auto controller = make();
    QList<int> stored;
    for (const auto& choice : SettingsController::autoLockChoices()) {
        controller->setAutoLockMinutes(choice.minutes);
        stored << preferences.autoLockMinutes();
    }
    // The choices come in this order, and Never stores 0 minutes.
    EXPECT_EQ(stored, (QList<int> { 1, 5, 15, 30, 0 }));
    EXPECT_EQ(SettingsController::autoLockChoices().last().title, QStringLiteral("Never"));
}

TEST_F(SettingsTest, LockNowLocksOnceAndAppearanceIsStoredAndAnnounced)
{
    auto controller = make();
    controller->lockNow();
    controller->lockNow();
    // The second lockNow does nothing, because after the first the fake is locked and the action
    // is disabled.
    EXPECT_EQ(world.lockCalls, 1);
    EXPECT_FALSE(controller->lockNowEnabled());

    QSignalSpy announced(controller.get(), &SettingsController::appearanceChanged);
    controller->setAppearance(QStringLiteral("dark"));
    EXPECT_EQ(preferences.appearance(), QStringLiteral("dark"));
    // Setting the appearance is stored and also announced exactly once through appearanceChanged.
    ASSERT_EQ(announced.count(), 1);
    controller->setDefaultView(QStringLiteral("grid"));
    EXPECT_EQ(preferences.defaultView(), QStringLiteral("grid"));
}

} // namespace

TEST_F(SettingsTest, RecoveryPhraseRulesComeBeforeTheStore)
{
    QStringList stored;
    Status storeResult;
    SettingsController::Services services = world.services();
    services.setRecoveryPhrase = [&](const QString& phrase) -> Status {
        stored << phrase;
        return storeResult;
    };
    // This controller is built without make(), so refresh() is never called; recoveryPhraseEnabled
    // still follows world.locked case by case.
    SettingsController controller(std::move(services), preferences);
    const QString good = QStringLiteral("correct horse battery");
    struct Case {
        const char* what;
        bool locked;
        QString phrase;
        QString confirmation;
        bool reachesStore;
    };
    // The cases show that a phrase must have at least 12 characters: elevenchars has 11 and is
    // refused, while twelve chars has 12, the space included. An empty return means accepted; any
    // other text is the problem, and no refused case reaches the store.
    const Case cases[] = {
        { "locked", true, good, good, false },
        { "eleven characters", false, QStringLiteral("elevenchars"), QStringLiteral("elevenchars"), false },
        { "mismatch", false, good, good + QLatin1Char('!'), false },
        { "twelve characters", false, QStringLiteral("twelve chars"), QStringLiteral("twelve chars"), true },
    };
    for (const Case& c : cases) {
        world.locked = c.locked;
        stored.clear();
        EXPECT_EQ(controller.recoveryPhraseEnabled(), !c.locked) << c.what;
        const QString problem = controller.setRecoveryPhrase(c.phrase, c.confirmation);
        EXPECT_EQ(problem.isEmpty(), c.reachesStore) << c.what;
        EXPECT_EQ(stored.size(), c.reachesStore ? 1 : 0) << c.what;
    }
    world.locked = false;
    // When the store fails, its error text is returned as the problem.
    storeResult = Error::platform(QStringLiteral("disk full"));
    EXPECT_EQ(controller.setRecoveryPhrase(good, good), QStringLiteral("disk full"));
}
