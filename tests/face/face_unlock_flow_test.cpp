/*
 * Tests the face unlock controller against a rig of fakes. Each test builds a fresh controller
 * from the rig's services and gets the camera running. It then feeds analysis results 0.125 s
 * apart on the rig's clock and checks phase, status, error text and the fixture's callback
 * counters. The unlock itself is queued as a background job, and pending analyses wait too; tests
 * release them with runBackground and runAnalyses, so they can check what holds before and after.
 */
#include "FaceFlowRig.h"

#include "Quillbox/Features/face/flows/FaceUnlockController.h"

#include <gtest/gtest.h>

using namespace Quillbox;
using namespace Quillbox::Testing;
using Phase = FaceUnlockController::Phase;

namespace {

class FaceUnlockFlowTest : public ::testing::Test {
protected:
    FaceFlowRig rig;
    // Rebuilt by make(); the rig outlives every controller it creates.
    std::unique_ptr<FaceUnlockController> flow;
    // Neither counter is reset by make(), so counts add up across controllers within one test.
    int closes = 0;
    int unlocked = 0;

    void SetUp() override { make(); }
    // Replaces any earlier controller. The callbacks capture the fixture, so they count here
    // whichever controller fires them.
    void make()
    {
        flow = std::make_unique<FaceUnlockController>(rig.services());
        flow->onClose = [this] { ++closes; };
        flow->onUnlocked = [this] { ++unlocked; };
    }
    void beginRunning()
    {
        flow->begin();
        // A blank frame is delivered so the camera reports running before any result is handled.
        rig.source->deliverBlank();
        ASSERT_EQ(flow->camera().state(), FaceCameraController::State::running);
    }
    // A frame 0.125 s after the last one (exact in binary, so limits are hit exactly).
    void feed(const FaceFrameResult& r)
    {
        rig.advance(0.125);
        flow->handle(r);
    }
    void reachBlinkPrompt()
    {
        // Three matching usable frames in a row open the blink prompt.
        for (int i = 0; i < 3; ++i)
            feed(usableFrame(true));
        ASSERT_EQ(flow->phase(), Phase::awaitingBlink);
    }
    // The second argument falls to 0.1 and rises to 0.3 across the two frames, which the
    // controller takes as a blink. Whether each frame matches is chosen separately.
    void blink(bool matchingOnClose = true, bool matchingOnOpen = true)
    {
        feed(usableFrame(matchingOnClose, 0.1f));
        feed(usableFrame(matchingOnOpen, 0.3f));
    }
};

TEST_F(FaceUnlockFlowTest, BeginNeedsModelEnrollmentAndReadableData)
{
    struct Case {
        bool model, enrolled, readable;
        QString status;
        std::optional<QString> error;
        bool cameraStarts;
    };
    const Case cases[] = {
        { false, true, true, QStringLiteral("Face unlock is unavailable"), QStringLiteral("The face recognition model is unavailable in this build."), false },
        { true, false, true, QStringLiteral("Face unlock is not set up"), QStringLiteral("Face unlock is not set up."), false },
        { true, true, false, QStringLiteral("Face unlock needs attention"),
          QStringLiteral("QELT Vault couldn't read your saved face data. Unlock with your password, then set up face unlock again."), false },
        { true, true, true, QStringLiteral("Look at the camera"), std::nullopt, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        rig.modelAvailable = c.model;
        rig.enrolled = c.enrolled;
        rig.enrollmentReadable = c.readable;
        // The source's start count is cumulative, so only the difference belongs to this case.
        const int startsBefore = rig.source->starts;
        // Built after the rig flags change, so each case's begin() sees that case's flags.
        make();
        flow->begin();
        EXPECT_EQ(flow->status(), c.status);
        EXPECT_EQ(flow->errorMessage(), c.error);
        EXPECT_EQ(rig.source->starts - startsBefore, c.cameraStarts ? 1 : 0);
    }
}

TEST_F(FaceUnlockFlowTest, StreaksAreInterruptedByUnusableFramesAndBrokenByStrangers)
{
    struct Case {
        const char* name;
        std::vector<FaceFrameResult> frames;
        Phase phase;
        int streak;
    };
    // Unusable frames pause the streak without resetting it, though "no face" ends at 2 while
    // "dark frame" still reaches the prompt. A usable non-matching frame resets it, so "stranger"
    // ends at 1. Rows already at the prompt read a streak of 0.
    const Case cases[] = {
        { "three matches", { usableFrame(true), usableFrame(true), usableFrame(true) }, Phase::awaitingBlink, 0 },
        { "dark frame between", { usableFrame(true), usableFrame(true), unusableFrame(FaceQuality::lowLight), usableFrame(true) },
          Phase::awaitingBlink, 0 },
        { "no face between", { usableFrame(true), unusableFrame(FaceQuality::noFace), usableFrame(true) }, Phase::scanning, 2 },
        { "stranger between", { usableFrame(true), usableFrame(true), usableFrame(false), usableFrame(true) }, Phase::scanning, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        beginRunning();
        for (const auto& f : c.frames)
            feed(f);
        EXPECT_EQ(flow->phase(), c.phase);
        EXPECT_EQ(flow->matchStreak(), c.streak);
    }
    // Status follows the latest frame: quality guidance, then "Hold still…" while the streak
    // builds, then the blink prompt.
    make();
    beginRunning();
    feed(unusableFrame(FaceQuality::tooSmall));
    EXPECT_EQ(flow->status(), QStringLiteral("Move a little closer to the camera."));
    feed(usableFrame(true));
    EXPECT_EQ(flow->status(), QStringLiteral("Hold still…"));
    feed(usableFrame(true));
    feed(usableFrame(true));
    EXPECT_EQ(flow->status(), QStringLiteral("Blink to confirm it's you"));
}

TEST_F(FaceUnlockFlowTest, SlowScanHintAfterSixSeconds)
{
    struct Case {
        double after;
        QString status;
    };
    const Case cases[] = {
        { 5.0, QStringLiteral("Hold still and look at the camera") },
        { 6.0, QStringLiteral("Hold still and look at the camera") },
        { 7.0, QStringLiteral("Face not recognized. Try again or use your password.") },
    };
    for (const Case& c : cases) {
        make();
        beginRunning();
        // Subtracting 0.125 lets feed's own step land the frame at exactly `after` seconds. At 6.0
        // the plain text remains, so the hint needs more than six seconds without a match.
        rig.advance(c.after - 0.125);
        feed(usableFrame(false));
        EXPECT_EQ(flow->status(), c.status) << c.after;
    }
}

TEST_F(FaceUnlockFlowTest, BlinkPromptTimesOutAfterTwelveSeconds)
{
    struct Case {
        double after;
        bool timesOut;
    };
    // Timed from the prompt opening: 12.0 keeps it and 12.01 ends it, so the limit is strictly
    // over twelve seconds.
    for (const Case c : { Case { 12.0, false }, Case { 12.01, true } }) {
        make();
        beginRunning();
        reachBlinkPrompt();
        rig.advance(c.after - 0.125);
        // A matching frame past the limit still returns to scanning.
        feed(usableFrame(true));
        EXPECT_EQ(flow->phase(), c.timesOut ? Phase::scanning : Phase::awaitingBlink) << c.after;
        if (c.timesOut) {
            EXPECT_EQ(flow->status(), QStringLiteral("Let's try again. Look at the camera."));
        }
    }
}

TEST_F(FaceUnlockFlowTest, ElevenBadFramesEndTheBlinkPromptTenDoNot)
{
    struct Case {
        int bad;
        bool matchInMiddle;
        Phase phase;
    };
    // Ten bad frames are tolerated and the eleventh ends the prompt. A match after the fifth bad
    // frame splits them into 5 and 6, so neither run reaches eleven.
    const Case cases[] = { { 10, false, Phase::awaitingBlink }, { 11, false, Phase::scanning }, { 11, true, Phase::awaitingBlink } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bad);
        make();
        beginRunning();
        reachBlinkPrompt();
        for (int i = 0; i < c.bad; ++i) {
            if (c.matchInMiddle && i == 5)
                feed(usableFrame(true, 0.3f));
            // Unusable and non-matching frames both count.
            feed(i % 2 ? unusableFrame(FaceQuality::blurry, 0.3f) : usableFrame(false, 0.3f));
        }
        EXPECT_EQ(flow->phase(), c.phase);
        if (c.phase == Phase::scanning) {
            // Ending the prompt this way restores the scanning text.
            EXPECT_EQ(flow->status(), QStringLiteral("Hold still and look at the camera"));
        }
    }
}

TEST_F(FaceUnlockFlowTest, BlinkUnlocksEvenOnANonMatchingFrameAndAnnouncesOnce)
{
    beginRunning();
    for (int i = 0; i < 6; ++i)
        feed(usableFrame(i < 3)); // learns the open eyes; the third match opens the prompt
    ASSERT_EQ(flow->phase(), Phase::awaitingBlink);
    // The blink alone unlocks here, since neither blink frame matches.
    blink(false, false);
    EXPECT_EQ(flow->phase(), Phase::unlocking);
    EXPECT_EQ(flow->status(), QStringLiteral("Face verified"));
    EXPECT_FALSE(flow->cancelEnabled());
    flow->cancel();
    EXPECT_EQ(closes, 0); // no cancelling while unlocking
    EXPECT_EQ(rig.unlockCalls, 0); // not on the main thread
    // Only when the queued job runs does the unlock happen. The camera then stops and onClose and
    // onUnlocked each fire once.
    rig.runBackground();
    EXPECT_EQ(rig.unlockCalls, 1);
    EXPECT_EQ(flow->phase(), Phase::finished);
    EXPECT_FALSE(rig.source->active);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(unlocked, 1);
    // Results after finishing are ignored.
    feed(usableFrame(true));
    EXPECT_EQ(flow->phase(), Phase::finished);
}

TEST_F(FaceUnlockFlowTest, BlinkWhileScanningDoesNothing)
{
    beginRunning();
    // Nothing reaches the prompt, so the blink has nothing to confirm.
    for (int i = 0; i < 6; ++i)
        feed(unusableFrame(FaceQuality::lowLight, 0.3f));
    blink();
    EXPECT_EQ(flow->phase(), Phase::scanning);
}

TEST_F(FaceUnlockFlowTest, KeyProblemsKeepOrDropTheEnrollment)
{
    struct Case {
        const char* name;
        std::optional<Error> keyError;
        Status unlock;
        QString status;
        QString error;
        int invalidations;
    };
    const Case cases[] = {
        { "missing key", Error(FaceAuthError::keyMissing), {}, FaceUnlockController::keptText,
          QStringLiteral("Face unlock is not set up. Unlock with your password first."), 0 },
        { "stale key", Error(FaceAuthError::staleKey), {}, FaceUnlockController::outOfDateText,
          QStringLiteral("Face unlock data is out of date. Unlock with your password and set up face unlock again."), 0 },
        { "key rejected by the vault", std::nullopt, Status(VaultError::invalidPassword), FaceUnlockController::outOfDateText,
          QStringLiteral("Face unlock data is out of date. Unlock with your password and set up face unlock again."), 1 },
        { "vault missing", std::nullopt, Status(VaultError::notFound), FaceUnlockController::keptText,
          ErrorTraits<VaultError>::describe(VaultError::notFound), 0 },
        { "read error", std::nullopt, Status(Error::platform(QStringLiteral("Input/output error"))), FaceUnlockController::keptText,
          QStringLiteral("Input/output error"), 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.invalidations = 0;
        rig.enrolled = true;
        // A well-formed 32-byte key lets the vault's answer decide the outcome. Key-store errors
        // never reach the vault.
        rig.faceKey = c.keyError ? Result<SymmetricKey>(*c.keyError) : Result<SymmetricKey>(*SymmetricKey::fromBytes(QByteArray(32, 'k')));
        rig.unlockOutcome = c.unlock;
        make();
        beginRunning();
        for (int i = 0; i < 6; ++i)
            feed(usableFrame(true));
        blink();
        rig.runBackground();
        EXPECT_EQ(flow->phase(), Phase::scanning);
        EXPECT_EQ(flow->status(), c.status);
        EXPECT_EQ(flow->errorMessage(), c.error);
        // Only the vault rejecting the key drops the enrollment. A stale key shows the same text
        // but invalidates nothing.
        EXPECT_EQ(rig.invalidations, c.invalidations);
        EXPECT_EQ(unlocked, 0);
        // Analysis stays paused until "Scan Again".
        EXPECT_FALSE(flow->camera().pipeline().processor().analysisEnabled());
        flow->restartScan();
        EXPECT_TRUE(flow->camera().pipeline().processor().analysisEnabled());
        EXPECT_FALSE(flow->errorMessage());
    }
}

TEST_F(FaceUnlockFlowTest, UnlockIsAnnouncedEvenWhenTheSheetIsGone)
{
    beginRunning();
    for (int i = 0; i < 6; ++i)
        feed(usableFrame(true));
    blink();
    ASSERT_EQ(rig.backgroundJobs.size(), 1u);
    // The controller is destroyed while its unlock job is still queued.
    flow.reset();
    rig.runBackground();
    // The job still reports the unlock through the callback set before destruction.
    EXPECT_EQ(unlocked, 1);
}

TEST_F(FaceUnlockFlowTest, CancelStopsTheCameraAndScanAgainFollowsTheCamera)
{
    beginRunning();
    EXPECT_TRUE(flow->scanAgainEnabled());
    flow->cancel();
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(rig.source->active);

    // With no camera, begin() leaves the camera unavailable, and Scan Again follows it.
    rig.source->hasCamera = false;
    make();
    flow->begin();
    EXPECT_TRUE(flow->camera().isUnavailable());
    EXPECT_FALSE(flow->scanAgainEnabled());
}

TEST_F(FaceUnlockFlowTest, ScanAgainDropsResultsAnalysedBeforeIt)
{
    beginRunning();
    feed(usableFrame(true));
    feed(usableFrame(true));
    ASSERT_EQ(rig.analysisJobs.size(), 1u); // the first frame's analysis is still running
    flow->restartScan();
    rig.runAnalyses(); // its matching result must not count toward the new scan
    EXPECT_EQ(flow->matchStreak(), 0);
}

} // namespace
