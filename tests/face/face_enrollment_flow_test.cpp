/*
 * Drives FaceEnrollmentController through a FaceFlowRig that supplies the services, a fake camera
 * source, a controllable clock, frame analysis and a recorded save step. The tests check the
 * controller's status text, capture timing, Capture Now rules, the five-sample save and
 * cancelling. Each test sets rig fields before calling make(), so the new controller is built over
 * those settings. beginRunning() must come before frames are fed. feedAfter() then moves the rig
 * clock before handing each result to handle(), so hold and cool-down times follow the dt values
 * exactly.
 */
#include "FaceFlowRig.h"

#include "Quillbox/Features/face/flows/FaceEnrollmentController.h"

#include <gtest/gtest.h>

using namespace Quillbox;
using namespace Quillbox::Testing;

namespace {

// One rig and one controller that make() can rebuild. closes counts calls to onClose, so cancel()
// can be shown to close exactly once.
class FaceEnrollmentFlowTest : public ::testing::Test {
protected:
    FaceFlowRig rig;
    std::unique_ptr<FaceEnrollmentController> flow;
    int closes = 0;

    void SetUp() override { make(); }
    // Replaces the controller so it runs over the rig's current settings. The onClose hook is
    // attached again because it belongs to the new instance.
    void make()
    {
        flow = std::make_unique<FaceEnrollmentController>(rig.services());
        flow->onClose = [this] { ++closes; };
    }
    void beginRunning()
    {
        flow->begin();
        // A fatal ASSERT inside a helper returns only from this helper, so a test calling it
        // carries on even if the camera never reached running.
        rig.source->deliverBlank();
        ASSERT_EQ(flow->camera().state(), FaceCameraController::State::running);
    }
    // Feeds one frame `dt` seconds after the previous one.
    void feedAfter(double dt, const FaceFrameResult& r)
    {
        rig.advance(dt);
        flow->handle(r);
    }
    // Distinct descriptors, so each capture can be told apart.
    static FaceFrameResult sample(int n, float width = 0.4f)
    {
        // Sets index 2 + n % 100 to 0.5. For example, sample(3) marks index 5, so the saved
        // descriptors can be matched to their capture.
        FaceFrameResult r = usableFrame(true, 0.3f, width);
        (*r.descriptor)[std::size_t(2 + n % 100)] = 0.5f;
        return r;
    }
    // Holds a usable face until it is captured automatically.
    void holdUntilCaptured(int n)
    {
        // Records the count first so the loop can stop the moment one more sample appears. After
        // the 1.0 s step, at most 12 frames 0.125 s apart, 1.5 s in all, are fed. A capture that
        // never happens leaves the count unchanged instead of looping forever.
        const std::size_t before = flow->samples().size();
        feedAfter(1.0, sample(n)); // past the cool-down
        for (int i = 0; i < 12 && flow->samples().size() == before; ++i)
            feedAfter(0.125, sample(n));
    }
};

TEST_F(FaceEnrollmentFlowTest, BeginNeedsTheModelAndAnUnlockedVault)
{
    rig.modelAvailable = false;
    make();
    flow->begin();
    EXPECT_EQ(flow->status(), QStringLiteral("Face unlock is unavailable"));
    EXPECT_EQ(flow->errorMessage(), QStringLiteral("The face recognition model is unavailable in this build."));
    rig.modelAvailable = true;
    rig.vaultLocked = true;
    make();
    flow->begin();
    EXPECT_EQ(flow->status(), QStringLiteral("Unlock the vault first"));
    EXPECT_EQ(flow->errorMessage(), QStringLiteral("Unlock the vault before setting up face unlock."));
    EXPECT_EQ(rig.source->starts, 0);
    EXPECT_EQ(flow->title(), QStringLiteral("Re-enroll Your Face"));
    rig.enrolled = false;
    make();
    EXPECT_EQ(flow->title(), QStringLiteral("Set Up Face Unlock"));
}

TEST_F(FaceEnrollmentFlowTest, HoldTimingCapturesAfterOnePointOneSeconds)
{
    beginRunning();
    rig.advance(2.0);
    struct Step {
        double dt;
        bool usable;
        std::size_t samples;
        QString status;
        double progress;
    };
    const QString look = QStringLiteral("Look straight at the camera");
    const QString hold = QStringLiteral("Hold still…");
    const QString left = QStringLiteral("Turn your head slightly to the left");
    // Each row gives the gap since the previous frame, whether the frame is usable, and the
    // expected sample count, status and progress afterwards. Progress is the held time over 1.1 s.
    // Traced rows: row 4 restarts the hold, row 5 adds 1.0 s for 1.0 / 1.1 ≈ 0.909, and row 6 adds
    // 0.125 s to reach 1.125 s and captures.
    const Step steps[] = {
        { 0.0, true, 0, look, 0.0 }, // the hold starts
        { 0.25, true, 0, look, 0.25 / 1.1 },
        { 0.125, true, 0, hold, 0.375 / 1.1 }, // 0.35 s passed: "Hold still…"
        { 0.25, false, 0, QStringLiteral("It's too dark. Find better lighting."), 0.0 }, // the hold starts over
        { 0.125, true, 0, look, 0.0 },
        { 1.0, true, 0, hold, 1.0 / 1.1 },
        { 0.125, true, 1, left, 0.0 }, // 1.125 s ≥ 1.1 s: captured
        { 0.5, true, 1, left, 0.0 }, // cool-down: no progress, no hold
        { 0.375, true, 1, left, 0.0 }, // 0.875 s after the capture: still cooling down
        { 0.125, true, 1, left, 0.0 }, // 1.0 s: the hold starts here
        { 0.5, true, 1, hold, 0.5 / 1.1 },
    };
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(i++);
        feedAfter(s.dt, s.usable ? sample(1) : unusableFrame(FaceQuality::lowLight));
        EXPECT_EQ(flow->samples().size(), s.samples);
        EXPECT_EQ(flow->status(), s.status);
        EXPECT_NEAR(flow->captureProgress(), s.progress, 1e-9);
    }
    // With one sample taken, the step line names the step being worked on, one past the samples so
    // far.
    EXPECT_EQ(flow->stepLine(), QStringLiteral("Step 2 of 5"));
}

TEST_F(FaceEnrollmentFlowTest, SmallFacesAreNeverCaptured)
{
    // Both the analysed frames and the fed results report a face width of 0.2, half the 0.4 that
    // sample() uses by default. Neither automatic capture nor Capture Now may take such a face.
    rig.analysis = [](const PixelBuffer&, bool, double) { return usableFrame(true, 0.3f, 0.2f); };
    beginRunning();
    for (int i = 0; i < 40; ++i)
        feedAfter(0.125, sample(1, 0.2f));
    EXPECT_TRUE(flow->samples().empty());
    // Analysing the delivered frames fills camera().latest(), which is the frame
    // captureNowEnabled() and captureNow() judge.
    rig.runAnalyses();
    ASSERT_TRUE(flow->camera().latest());
    EXPECT_FALSE(flow->captureNowEnabled());
    flow->captureNow();
    EXPECT_TRUE(flow->samples().empty());
}

TEST_F(FaceEnrollmentFlowTest, CaptureNowRespectsTheCooldownAndTheFrame)
{
    bool usable = true;
    // usable is captured by reference, so setting it false later changes the next analysis to a
    // blurry result.
    rig.analysis = [&usable](const PixelBuffer&, bool, double) { return usable ? usableFrame(true) : unusableFrame(FaceQuality::blurry); };
    // Advances the clock, delivers a frame and analyses it, so the camera's latest result reflects
    // that frame's time and quality.
    auto nextFrame = [this](double dt) {
        rig.advance(dt);
        rig.source->deliverBlank();
        rig.runAnalyses();
    };
    EXPECT_FALSE(flow->captureNowEnabled()); // not running yet
    beginRunning();
    rig.runAnalyses();
    ASSERT_TRUE(flow->captureNowEnabled());
    flow->captureNow(); // before any hold
    EXPECT_EQ(flow->samples().size(), 1u);
    // 0.5 s after the capture is inside the 1.0 s cool-down, so the button is disabled and
    // captureNow() adds nothing.
    nextFrame(0.5);
    EXPECT_FALSE(flow->captureNowEnabled());
    flow->captureNow();
    EXPECT_EQ(flow->samples().size(), 1u);
    nextFrame(0.5); // 1.0 s after the capture
    EXPECT_TRUE(flow->captureNowEnabled());
    usable = false;
    // After the cool-down, a blurry latest frame still disables Capture Now.
    nextFrame(0.125);
    EXPECT_FALSE(flow->captureNowEnabled());
    flow->captureNow();
    EXPECT_EQ(flow->samples().size(), 1u);
}

TEST_F(FaceEnrollmentFlowTest, FiveCapturesSaveOnceAndAFailedSaveStartsOver)
{
    struct Case {
        const char* name;
        Status outcome;
        QString status;
        std::optional<QString> error;
    };
    // A default Status means the save succeeded, as the if (c.outcome) branch below shows. The
    // other two cases are a failure carrying its own message and a storage failure with none.
    const Case cases[] = {
        { "saved", {}, QStringLiteral("Face unlock is ready"), std::nullopt },
        { "inconsistent",
          Status(Error::withMessage(FaceAuthError::weakEnrollment,
                                    QStringLiteral("The five captures don't look consistent. Please try again with your face clearly visible."))),
          QStringLiteral("Captures weren't consistent"),
          QStringLiteral("The five captures don't look consistent. Please try again with your face clearly visible.") },
        { "storage", Status(FaceAuthError::storageFailed), QStringLiteral("Face unlock data could not be saved."),
          QStringLiteral("Face unlock data could not be saved.") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The save outcome and the recorded saves are reset before make(), so each case counts
        // exactly one save from a fresh controller.
        rig.saveOutcome = c.outcome;
        rig.saved.clear();
        make();
        beginRunning();
        for (int n = 0; n < 5; ++n)
            holdUntilCaptured(n);
        ASSERT_EQ(rig.saved.size(), 1u);
        ASSERT_EQ(rig.saved[0].size(), 5u);
        // The fourth saved descriptor equals sample(3)'s, so samples reach the save in capture
        // order.
        EXPECT_EQ(rig.saved[0][3], *sample(3).descriptor);
        EXPECT_EQ(flow->status(), c.status);
        EXPECT_EQ(flow->errorMessage(), c.error);
        EXPECT_FALSE(flow->isSaving());
        // After a successful save the flow is completed and the camera source has stopped.
        if (c.outcome) {
            EXPECT_TRUE(flow->completed());
            EXPECT_FALSE(rig.source->active);
            continue;
        }
        // After a failed save the samples are dropped, retry is offered, the step index returns to
        // 0 and analysis stays on, so capturing resumes without calling begin() again.
        EXPECT_TRUE(flow->samples().empty());
        EXPECT_TRUE(flow->showRetry());
        EXPECT_EQ(flow->stepIndex(), 0);
        EXPECT_TRUE(flow->camera().pipeline().processor().analysisEnabled());
        // The next capture clears the error; the step line counts from one again.
        holdUntilCaptured(7);
        EXPECT_FALSE(flow->errorMessage());
        EXPECT_EQ(flow->stepLine(), QStringLiteral("Step 2 of 5"));
        // startOver() drops the new capture too, putting the step line and prompt back at the
        // start.
        flow->startOver();
        EXPECT_EQ(flow->stepLine(), QStringLiteral("Step 1 of 5"));
        EXPECT_EQ(flow->status(), QStringLiteral("Look straight at the camera"));
    }
}

TEST_F(FaceEnrollmentFlowTest, CancelStopsTheCameraAndDiscardsSamples)
{
    beginRunning();
    holdUntilCaptured(0);
    ASSERT_EQ(flow->samples().size(), 1u);
    // Cancelling after one capture closes once, stops the source and saves nothing.
    flow->cancel();
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(rig.source->active);
    EXPECT_TRUE(rig.saved.empty());
}

} // namespace
