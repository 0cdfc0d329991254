/*
 * Exercises the face-verification stage controller through a FaceFlowRig that supplies the camera
 * source, camera authorization, a settable clock and the model and enrollment switches. Each test
 * builds the controller with callbacks that append a tagged text to `outcomes`, so assertions
 * check both which result was reported and that it was reported only once. The helpers move the
 * rig clock before every frame (0.125 s) and every tick (0.5 s), so the blink prompt limit and the
 * 20 s attempt limit are measured in simulated time. The cases cover skips, a match followed by a
 * blink, time-outs, camera refusal and leaving the stage early.
 */
#include "FaceFlowRig.h"

#include "Quillbox/Features/face/flows/DeletionFaceStageController.h"

#include <gtest/gtest.h>

using namespace Quillbox;
using namespace Quillbox::Testing;
using Phase = DeletionFaceStageController::Phase;

namespace {

// Each test gets a fresh rig and a controller that SetUp builds for attempt 1; tests that change
// rig settings call make() again afterwards.
class DeletionFaceStageTest : public ::testing::Test {
protected:
    FaceFlowRig rig;
    std::unique_ptr<DeletionFaceStageController> stage;
    // Every callback result in arrival order: "verified", or a "failed: ", "skip: " or "fallback:
    // " prefix followed by the text passed to the callback.
    QStringList outcomes;

    void SetUp() override { make(); }
    // Replaces the controller, dropping the previous one, and clears `outcomes` so each loop case
    // starts with no results; `attempt` feeds the attempt line, e.g. "Attempt 1 of 3" for 1.
    void make(int attempt = 1)
    {
        DeletionFaceStageController::Callbacks callbacks;
        callbacks.onVerified = [this] { outcomes << QStringLiteral("verified"); };
        callbacks.onAttemptFailed = [this](const QString& t) { outcomes << QStringLiteral("failed: ") + t; };
        callbacks.onSkip = [this](const QString& t) { outcomes << QStringLiteral("skip: ") + t; };
        callbacks.onUseFallback = [this](const QString& t) { outcomes << QStringLiteral("fallback: ") + t; };
        outcomes.clear();
        stage = std::make_unique<DeletionFaceStageController>(attempt, callbacks, rig.services());
    }
    // The blank frame lets the camera controller reach running; an ASSERT failure inside this
    // helper only leaves the helper, and the calling test carries on.
    void beginRunning()
    {
        stage->begin();
        rig.source->deliverBlank();
        ASSERT_EQ(stage->camera().state(), FaceCameraController::State::running);
    }
    void feed(const FaceFrameResult& r)
    {
        // Each frame is stamped 0.125 s after the previous one, so eight frames span one second;
        // the clock moves before handle() so the stage sees the new time.
        rig.advance(0.125);
        stage->handle(r);
    }
    // Advances the clock by `seconds` in ticker steps.
    void tickFor(double seconds)
    {
        // Runs one 0.5 s tick per step, so the time is rounded up to whole ticks: 25 s gives 50
        // ticks, 8.5 s gives 17, and 0.3 s would give one.
        for (double t = 0; t < seconds; t += 0.5) {
            rig.advance(0.5);
            stage->tick();
        }
    }
    void blink()
    {
        // A matching frame with a low eye ratio followed by one with a higher ratio, the
        // close-then-open pair these tests treat as a blink.
        feed(usableFrame(true, 0.1f));
        feed(usableFrame(true, 0.3f));
    }
};

TEST_F(DeletionFaceStageTest, SkipsWhenFaceVerificationCannotRun)
{
    struct Case {
        bool model, enrolled, readable;
        QString text;
    };
    const Case cases[] = {
        { false, true, true, QStringLiteral("skip: The face model is unavailable. Continuing with fingerprint.") },
        { true, false, true, QStringLiteral("skip: Face unlock is not set up. Continuing with fingerprint.") },
        { true, true, false, QStringLiteral("skip: Saved face data could not be read. Continuing with fingerprint.") },
    };
    for (const Case& c : cases) {
        rig.modelAvailable = c.model;
        rig.enrolled = c.enrolled;
        rig.enrollmentReadable = c.readable;
        make();
        stage->begin();
        // 25 s is past the 20 s attempt limit, so a time-out would show up as a second entry.
        tickFor(25);
        EXPECT_EQ(outcomes, QStringList { c.text }) << outcomes.join(QLatin1Char('|')).toStdString(); // no time-out after a skip
        // No skip case starts the camera source.
        EXPECT_EQ(rig.source->starts, 0);
    }
}

TEST_F(DeletionFaceStageTest, MatchThenBlinkVerifiesExactlyOnce)
{
    EXPECT_EQ(stage->attemptLine(), QStringLiteral("Attempt 1 of 3"));
    beginRunning();
    // Three matching frames in a row are enough to reach the blink prompt.
    for (int i = 0; i < 3; ++i)
        feed(usableFrame(true));
    ASSERT_EQ(stage->phase(), Phase::awaitingBlink);
    EXPECT_EQ(stage->status(), QStringLiteral("Blink to confirm it's you"));
    for (int i = 0; i < 6; ++i)
        feed(unusableFrame(FaceQuality::blurry, 0.3f)); // ignored, but the eyes are learnt afresh
    EXPECT_EQ(stage->phase(), Phase::awaitingBlink);
    blink();
    EXPECT_EQ(outcomes, QStringList { QStringLiteral("verified") });
    EXPECT_TRUE(stage->finished());
    EXPECT_FALSE(rig.source->active);
    // After verification neither the time limit nor another blink adds a result.
    tickFor(25);
    blink();
    EXPECT_EQ(outcomes.size(), 1);
}

TEST_F(DeletionFaceStageTest, ABlinkTooEarlyInThePromptDoesNotCount)
{
    beginRunning();
    for (int i = 0; i < 8; ++i)
        feed(usableFrame(i >= 5)); // the last three match; the detector is warm
    ASSERT_EQ(stage->phase(), Phase::awaitingBlink);
    blink(); // the detector was reset when the prompt began: not enough open frames yet
    EXPECT_TRUE(outcomes.isEmpty());
}

TEST_F(DeletionFaceStageTest, PromptTimesOutThenTheAttemptFails)
{
    beginRunning();
    for (int i = 0; i < 3; ++i)
        feed(usableFrame(true));
    ASSERT_EQ(stage->phase(), Phase::awaitingBlink);
    // The prompt began with the third frame, 0.375 s in; twenty ticks bring it to exactly 10 s of
    // prompting, which the stage does not yet count as expired.
    tickFor(10.0);
    EXPECT_EQ(stage->phase(), Phase::awaitingBlink); // exactly 10 s: not yet
    tickFor(0.5);
    // One more tick, 10.5 s of prompting, returns the stage to scanning with a retry status
    // instead of failing the attempt.
    EXPECT_EQ(stage->phase(), Phase::scanning);
    EXPECT_EQ(stage->status(), QStringLiteral("Let's try again. Look at the camera."));
    feed(usableFrame(false));
    EXPECT_EQ(stage->status(), QStringLiteral("Face not recognized. Hold still and look at the camera."));
    tickFor(20.0 - 10.5 - 0.125 - 0.375 - 0.5); // just under 20 s since the start
    EXPECT_TRUE(outcomes.isEmpty());
    tickFor(0.5);
    // The clock now reads 0.375 + 10.5 + 0.125 + 8.5 + 0.5 = 20 s since begin(): the attempt limit
    // fires at exactly 20 s, whereas the prompt limit did not fire at exactly 10 s.
    EXPECT_EQ(outcomes, QStringList { QStringLiteral("failed: Face verification timed out.") });
    EXPECT_FALSE(rig.source->active);
    // Frames that would match and blink after the failure are ignored.
    for (int i = 0; i < 8; ++i)
        feed(usableFrame(true));
    EXPECT_EQ(outcomes.size(), 1);
}

TEST_F(DeletionFaceStageTest, CameraProblemsOfferTheAlternativesOnce)
{
    struct Case {
        bool touchId;
        QString text;
    };
    const Case cases[] = {
        { true, QStringLiteral("skip: The camera is unavailable. Continuing with fingerprint.") },
        { false, QStringLiteral("fallback: Face verification is unavailable. The recovery phrase is required.") },
    };
    for (const Case& c : cases) {
        // Camera access stays denied for the rest of the test, including the attempt built by
        // make(3).
        rig.authorization->access = CameraAccess::denied;
        make(2);
        stage->begin();
        ASSERT_TRUE(stage->offersAlternatives());
        // Each case answers with one alternative and then the other; only the first answer is
        // reported, and 25 s of ticks add no time-out.
        c.touchId ? stage->continueWithTouchId() : stage->useRecoveryPhrase();
        c.touchId ? stage->useRecoveryPhrase() : stage->continueWithTouchId();
        tickFor(25);
        EXPECT_EQ(outcomes, QStringList { c.text });
    }
    // Without any answer the 20 s limit still ends the attempt.
    make(3);
    stage->begin();
    // With the alternatives offered but unanswered, exactly 20 s of ticks end attempt 3 with the
    // time-out failure.
    tickFor(20);
    EXPECT_EQ(outcomes, QStringList { QStringLiteral("failed: Face verification timed out.") });
}

} // namespace

namespace {

TEST_F(DeletionFaceStageTest, LeftStageReleasesTheCameraAndReportsNothingMore)
{
    beginRunning();
    feed(usableFrame(true));
    ASSERT_TRUE(rig.source->active);
    // disappear() stops the camera source at once.
    stage->disappear();
    EXPECT_FALSE(rig.source->active);
    // The host may already be on another step: neither the limit nor a late result reports.
    tickFor(25);
    // Analyses completed after leaving, and frames handed in afterwards, are dropped as well.
    rig.runAnalyses();
    feed(usableFrame(true, 0.1f));
    EXPECT_TRUE(outcomes.isEmpty());
}

} // namespace
