// The fprintd client against a daemon speaking fprintd's D-Bus interface on a private
// bus that stands in for the system bus.

#include "Await.h"
#include "FakeFingerprintDaemon.h"
#include "PrivateBus.h"

#include "Quillbox/Core/platform/FprintdFingerprintReader.h"
#include "Quillbox/Core/platform/LocalAuthentication.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <gtest/gtest.h>

#include <optional>

using namespace Quillbox;
using namespace Quillbox::Testing;

namespace {

using Verify = FingerprintReader::VerifyResult;
using Status = FakeFingerprintDaemon::Status;

// Each test gets a private bus, a fake fprintd daemon on it and a reader pointed at the same
// address, and records every verifyFinished and retryRequested the reader emits.
class FprintdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.isValid());
        // The daemon is registered on the bus before the reader is created.
        daemon = std::make_unique<FakeFingerprintDaemon>(bus.address());
        ASSERT_TRUE(daemon->isRunning());
        reader = std::make_unique<FprintdFingerprintReader>(bus.address());
        // Using the reader as context object ties both connections to its lifetime, so the lambdas
        // can't run after it is reset.
        QObject::connect(reader.get(), &FingerprintReader::verifyFinished, reader.get(), [this](Verify result, const QString& message) {
            outcome = result;
            outcomeMessage = message;
            // Counting finishes lets a test prove each verification reports exactly once.
            ++finishedCount;
        });
        QObject::connect(reader.get(), &FingerprintReader::retryRequested, reader.get(), [this](const QString& hint) {
            hints << hint;
        });
    }

    void TearDown() override
    {
        // The reader is destroyed first, while the daemon it was built against is still running.
        reader.reset();
        daemon.reset();
    }

    // Returns false if no outcome arrives within spinUntil's default wait, which fails the calling
    // ASSERT.
    bool waitForOutcome() { return spinUntil([this] { return outcome.has_value(); }); }

    bool waitForCall(const QString& call)
    {
        // The daemon logs each call as text, for example "VerifyStart any" for a start on any
        // finger.
        return spinUntil([&] { return daemon->calls().contains(call); });
    }

    PrivateBus bus;
    std::unique_ptr<FakeFingerprintDaemon> daemon;
    std::unique_ptr<FprintdFingerprintReader> reader;
    std::optional<Verify> outcome;
    QString outcomeMessage;
    QStringList hints;
    int finishedCount = 0;
};

TEST_F(FprintdTest, AvailableOnlyWithADefaultDeviceAndEnrolledFingers)
{
    // The fake daemon starts with a default device and at least one enrolled finger.
    EXPECT_TRUE(reader->isAvailable());
    daemon->setEnrolledFingers({});
    EXPECT_FALSE(reader->isAvailable());
    daemon->setEnrolledFingers({ QStringLiteral("left-thumb") });
    daemon->setDevicePresent(false);
    EXPECT_FALSE(reader->isAvailable());
    daemon->setDevicePresent(true);
    // With a device and fingers present, losing the daemon alone is enough to make the reader
    // unavailable.
    daemon->vanish();
    EXPECT_FALSE(reader->isAvailable());

    // An address where no bus listens yields plain unavailability rather than an error or a hang.
    FprintdFingerprintReader nowhere(QStringLiteral("unix:path=/nonexistent/quillbox-system-bus"));
    EXPECT_FALSE(nowhere.isAvailable());
}

TEST_F(FprintdTest, VerifyStatusesMapToResultsAndTheReaderIsReleased)
{
    struct Case {
        const char* name;
        QList<Status> statuses;
        Verify expected;
        QString message;
    };
    // Each status pairs a result string with a done flag; a status with done false, such as a
    // retry, keeps the verification running until the final one.
    const std::vector<Case> cases {
        { "match", { { QStringLiteral("verify-match"), true } }, Verify::match, {} },
        { "no match", { { QStringLiteral("verify-no-match"), true } }, Verify::noMatch, {} },
        { "retry then match", { { QStringLiteral("verify-retry-scan"), false }, { QStringLiteral("verify-match"), true } }, Verify::match, {} },
        { "disconnected", { { QStringLiteral("verify-disconnected"), true } }, Verify::failed, QStringLiteral("The fingerprint reader was disconnected.") },
        { "unknown error", { { QStringLiteral("verify-unknown-error"), true } }, Verify::failed, QStringLiteral("The fingerprint reader reported an error.") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the outcome is reset between cases; hints and finishedCount accumulate and are
        // checked after the loop.
        outcome.reset();
        daemon->scriptVerify(c.statuses);
        reader->startVerify();
        ASSERT_TRUE(waitForOutcome());
        EXPECT_EQ(*outcome, c.expected);
        EXPECT_EQ(outcomeMessage, c.message);
        // Every case, whatever its result, must release the device before the next one claims it.
        ASSERT_TRUE(spinUntil([&] { return !daemon->isClaimed(); }));
    }
    // Only the retry-then-match case sends a non-final status, so exactly one hint is expected.
    EXPECT_EQ(hints, QStringList { QStringLiteral("Try scanning your finger again.") });
    EXPECT_EQ(finishedCount, static_cast<int>(cases.size()));
    const QStringList calls = daemon->calls();
    // The first case traces the full order: claim the device, start on any finger, stop, then
    // release.
    EXPECT_EQ(calls.mid(0, 4), (QStringList { QStringLiteral("Claim"), QStringLiteral("VerifyStart any"),
                                               QStringLiteral("VerifyStop"), QStringLiteral("Release") }));
}

TEST_F(FprintdTest, StopReleasesTheReaderWithoutAResult)
{
    reader->startVerify();
    ASSERT_TRUE(waitForCall(QStringLiteral("VerifyStart any")));
    reader->stopVerify();
    ASSERT_TRUE(spinUntil([&] { return !daemon->isClaimed(); }));
    EXPECT_TRUE(daemon->calls().contains(QStringLiteral("VerifyStop")));
    // A late status from the daemon is not taken for an answer.
    daemon->sendVerifyStatus(QStringLiteral("verify-match"), true);
    QCoreApplication::processEvents();
    // This 300 ms wait is expected to time out; its result is ignored and the check below decides.
    spinUntil([&] { return outcome.has_value(); }, 300);
    EXPECT_FALSE(outcome.has_value());
}

TEST_F(FprintdTest, DaemonLeavingTheBusEndsTheVerification)
{
    reader->startVerify();
    ASSERT_TRUE(waitForCall(QStringLiteral("VerifyStart any")));
    // The daemon's disappearance is reported as a disconnection with a message, not left pending.
    daemon->vanish();
    ASSERT_TRUE(waitForOutcome());
    EXPECT_EQ(*outcome, Verify::failed);
    EXPECT_EQ(outcomeMessage, QStringLiteral("The fingerprint reader was disconnected."));
}

TEST_F(FprintdTest, NoDeviceAndNoFingersFailWithAMessage)
{
    // Without a default device the verification fails before anything is claimed, with the message
    // checked below.
    daemon->setDevicePresent(false);
    reader->startVerify();
    ASSERT_TRUE(waitForOutcome());
    EXPECT_EQ(*outcome, Verify::failed);
    EXPECT_EQ(outcomeMessage, QStringLiteral("No fingerprint reader was found."));

    outcome.reset();
    daemon->setDevicePresent(true);
    daemon->setEnrolledFingers({});
    reader->startVerify();
    ASSERT_TRUE(waitForOutcome());
    EXPECT_EQ(*outcome, Verify::failed);
    EXPECT_EQ(outcomeMessage, QStringLiteral("No fingerprints enrolled"));
    // Here the device was claimed before the missing fingers were found, so it must still be
    // released.
    ASSERT_TRUE(spinUntil([&] { return !daemon->isClaimed(); }));
}

TEST_F(FprintdTest, StatusFromAnotherProcessOnTheBusIsIgnored)
{
    reader->startVerify();
    ASSERT_TRUE(waitForCall(QStringLiteral("VerifyStart any")));

    // Anyone on the bus can emit a signal with fprintd's path and interface.
    const QString name = QStringLiteral("impostor");
    {
        // A separate connection gets its own unique bus name, so the forged signal carries a
        // sender other than the daemon's.
        QDBusConnection impostor = QDBusConnection::connectToBus(bus.address(), name);
        QDBusMessage forged = QDBusMessage::createSignal(FakeFingerprintDaemon::kDevicePath,
            QStringLiteral("net.reactivated.Fprint.Device"), QStringLiteral("VerifyStatus"));
        forged << QStringLiteral("verify-match") << true;
        ASSERT_TRUE(impostor.send(forged));
    }
    // The named connection can only be dropped once the QDBusConnection object above has gone out
    // of scope.
    QDBusConnection::disconnectFromBus(name);
    // Expected to time out: the forged match must not count.
    spinUntil([&] { return outcome.has_value(); }, 500);
    EXPECT_FALSE(outcome.has_value());

    // A genuine status afterwards still gives an outcome, showing the reader kept listening after
    // ignoring the forgery.
    daemon->sendVerifyStatus(QStringLiteral("verify-no-match"), true);
    ASSERT_TRUE(waitForOutcome());
    EXPECT_EQ(*outcome, Verify::noMatch);
}

TEST_F(FprintdTest, PromptAllowsThreeScansBeforeGivingUp)
{
    // Three scripts queued, consumed one per VerifyStart: no match; a too-short swipe then no
    // match; then a match.
    daemon->scriptVerify({ { QStringLiteral("verify-no-match"), true } });
    daemon->scriptVerify({ { QStringLiteral("verify-swipe-too-short"), false }, { QStringLiteral("verify-no-match"), true } });
    daemon->scriptVerify({ { QStringLiteral("verify-match"), true } });
    FingerprintPromptController prompt(*reader, QStringLiteral("Unlock QELT Vault"), QStringLiteral("Cancel"), QStringLiteral("Use Password"));
    QStringList statuses;
    // Each status change is captured so that the whole sequence of texts can be compared.
    QObject::connect(&prompt, &FingerprintPromptController::statusTextChanged, &prompt, [&](const QString& text) { statuses << text; });
    // Before start() the prompt shows its initial instruction.
    EXPECT_EQ(prompt.statusText(), QStringLiteral("Touch the fingerprint reader"));
    prompt.start();
    ASSERT_TRUE(spinUntil([&] { return prompt.isFinished(); }));
    EXPECT_EQ(prompt.outcome(), FingerprintPromptController::Outcome::match);
    // The non-final swipe status sets its own text between the two failed scans, giving three
    // texts for three scans.
    EXPECT_EQ(statuses, (QStringList { QStringLiteral("Not recognized. Try again."), QStringLiteral("The swipe was too short. Try again."),
                                       QStringLiteral("Not recognized. Try again.") }));
    // Each of the three scans needed its own VerifyStart.
    EXPECT_EQ(daemon->calls().count(QStringLiteral("VerifyStart any")), 3);
}

TEST_F(FprintdTest, CancelledPromptStopsAndReleases)
{
    // An empty fallback title is passed here, as no fallback is used.
    FingerprintPromptController prompt(*reader, QStringLiteral("Unlock QELT Vault"), QStringLiteral("Cancel"), {});
    prompt.start();
    ASSERT_TRUE(waitForCall(QStringLiteral("VerifyStart any")));
    // The outcome is set synchronously by cancel(), while the stop and release reach the daemon
    // later, hence the spin.
    prompt.cancel();
    EXPECT_EQ(prompt.outcome(), FingerprintPromptController::Outcome::cancelled);
    ASSERT_TRUE(spinUntil([&] { return !daemon->isClaimed(); }));
    EXPECT_TRUE(daemon->calls().contains(QStringLiteral("VerifyStop")));
}

} // namespace
