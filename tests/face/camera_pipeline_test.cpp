/*
 * Tests FaceCameraController and its pipeline through FaceFlowRig. A controller moves from idle
 * through starting to running, or ends in denied, unavailable or failed, each with a failure
 * message. A test drives it by calling start and stop, having the fake source deliver frames,
 * advancing the rig's clock and draining the analysis queue by hand. The cases cover permission
 * prompts, stall timeouts, the 75 ms analysis throttle and the single waiting-frame slot. They
 * also check that results from analyses begun before a pause, stop or destruction never reach
 * onFrame.
 */
#include "FaceFlowRig.h"

#include <gtest/gtest.h>

using namespace Quillbox;
using namespace Quillbox::Testing;
using State = FaceCameraController::State;

namespace {

class CameraPipelineTest : public ::testing::Test {
protected:
    FaceFlowRig rig;
    // Members are destroyed in reverse order, so the camera goes before the rig whose fields its
    // lambdas capture.
    std::unique_ptr<FaceCameraController> camera = rig.makeCamera();
    std::vector<FaceFrameResult> seen;

    void SetUp() override
    {
        // Only results that reach onFrame are recorded, so seen shows what the controller actually
        // delivered.
        camera->onFrame = [this](const FaceFrameResult& r) { seen.push_back(r); };
    }
    // Starts the camera and lets the first frame through (its analysis stays queued).
    void startRunning()
    {
        camera->start(false);
        ASSERT_EQ(camera->state(), State::starting);
        // The first delivered frame moves starting to running and queues one analysis, which is
        // left unrun.
        ASSERT_TRUE(rig.source->deliverBlank());
        ASSERT_EQ(camera->state(), State::running);
    }
};

TEST_F(CameraPipelineTest, RunsOnTheFirstFrameAndIgnoresASecondStart)
{
    camera->start(false);
    // A second start while starting, and a third once running, leave the source started only once.
    camera->start(false);
    EXPECT_EQ(camera->state(), State::starting);
    EXPECT_EQ(rig.source->starts, 1);
    EXPECT_FALSE(camera->failureMessage());
    rig.source->deliverBlank();
    EXPECT_EQ(camera->state(), State::running);
    camera->start(false);
    EXPECT_EQ(rig.source->starts, 1);
}

TEST_F(CameraPipelineTest, PermissionAnswers)
{
    // A stop while the question is open makes the late answer count for nothing.
    rig.authorization->access = CameraAccess::notDetermined;
    camera->start(false);
    EXPECT_EQ(camera->state(), State::starting);
    camera->stop();
    // A grant that arrives after stop is ignored: the state stays idle and the source never
    // starts.
    rig.authorization->answer(true);
    EXPECT_EQ(camera->state(), State::idle);
    EXPECT_EQ(rig.source->starts, 0);

    // Refused at the prompt, then refused in the settings: no second question.
    rig.authorization->access = CameraAccess::notDetermined;
    camera->start(false);
    rig.authorization->answer(false);
    EXPECT_EQ(camera->state(), State::denied);
    EXPECT_EQ(camera->failureMessage(), QStringLiteral("Camera access is required for face unlock. Enable it in System Settings."));
    EXPECT_TRUE(camera->isUnavailable());
    // After a refusal the controller stays denied without asking again, so the request count stays
    // at the two made by the first two starts.
    camera->start(false);
    EXPECT_EQ(camera->state(), State::denied);
    EXPECT_EQ(rig.authorization->requests, 2);
    EXPECT_EQ(rig.source->starts, 0);

    // restricted access is denied at once, with no prompt.
    rig.authorization->access = CameraAccess::restricted;
    camera->start(false);
    EXPECT_EQ(camera->state(), State::denied);
}

TEST_F(CameraPipelineTest, NoCameraIsUnavailableAndStartTriesAgain)
{
    rig.source->hasCamera = false;
    camera->start(false);
    EXPECT_EQ(camera->state(), State::unavailable);
    EXPECT_EQ(camera->failureMessage(), QStringLiteral("No camera is available on this computer."));
    rig.source->hasCamera = true;
    // unavailable does not stick: once a camera exists, start tries again and the source starts.
    camera->start(false);
    EXPECT_EQ(camera->state(), State::starting);
    EXPECT_EQ(rig.source->starts, 1);
}

TEST_F(CameraPipelineTest, SourceFailuresMapToStates)
{
    struct Case {
        FrameSourceFailure kind;
        State state;
        QString message;
    };
    const Case cases[] = {
        { FrameSourceFailure::unavailable, State::unavailable, QStringLiteral("No camera is available on this computer.") },
        { FrameSourceFailure::denied, State::denied,
          QStringLiteral("Camera access is required for face unlock. Enable it in System Settings.") },
        { FrameSourceFailure::failed, State::failed, QStringLiteral("Device or resource busy") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        // Stopping first returns the shared camera to idle, so each case starts from the same
        // state.
        camera->stop();
        // The source's own text is shown only for failed; unavailable and denied show fixed
        // messages.
        rig.source->failOnStart = std::pair { c.kind, QStringLiteral("Device or resource busy") };
        camera->start(false);
        EXPECT_EQ(camera->state(), c.state);
        EXPECT_EQ(camera->failureMessage(), c.message);
        EXPECT_FALSE(rig.source->active);
    }
}

TEST_F(CameraPipelineTest, StallsEndInTheFailedState)
{
    struct Case {
        bool firstFrame;
        double wait;
        std::optional<QString> failure;
    };
    const Case cases[] = {
        { false, 4.9, std::nullopt },
        { false, 5.0, FaceCameraPipeline::noPicturesText() },
        { true, 4.9, std::nullopt },
        { true, 5.0, FaceCameraPipeline::stoppedText() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wait);
        camera->stop();
        camera->start(false);
        if (c.firstFrame)
            rig.source->deliverBlank();
        rig.advance(c.wait);
        // The stall check runs only when called, and compares the rig's media clock with the last
        // activity.
        camera->pipeline().checkStall();
        if (c.failure) {
            EXPECT_EQ(camera->state(), State::failed);
            EXPECT_EQ(camera->failureMessage(), c.failure);
            EXPECT_FALSE(rig.source->active); // the device is let go
        } else {
            EXPECT_EQ(camera->state(), c.firstFrame ? State::running : State::starting);
        }
    }
}

TEST_F(CameraPipelineTest, ACameraThatVanishesShowsThePanelNotAFrozenPicture)
{
    startRunning();
    rig.runAnalyses();
    ASSERT_TRUE(camera->latest());
    rig.source->fail(FrameSourceFailure::failed, QStringLiteral("The camera was disconnected."));
    EXPECT_EQ(camera->state(), State::failed);
    EXPECT_EQ(camera->failureMessage(), QStringLiteral("The camera was disconnected."));
    // A failure clears the latest result, so no stale picture stays on screen.
    EXPECT_FALSE(camera->latest());
    // "Scan Again" can start it afresh.
    camera->start(false);
    EXPECT_EQ(camera->state(), State::starting);
    // Starting after a failure opens the source again, for a second start in total.
    EXPECT_EQ(rig.source->starts, 2);
}

TEST_F(CameraPipelineTest, ThrottlesToOneAnalysisPer75Milliseconds)
{
    struct Case {
        double spacing;
        int frames;
        int analysed;
    };
    // At 0.03 s spacing, frames at 0, 0.09, 0.18 and 0.27 s are each at least 75 ms after the last
    // analysed one, giving 4; at 0.05 s, every other frame qualifies, giving 5.
    const Case cases[] = { { 0.050, 10, 5 }, { 0.080, 10, 10 }, { 0.030, 10, 4 }, { 0.200, 3, 3 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spacing);
        FaceFlowRig local;
        auto cam = local.makeCamera();
        cam->start(false);
        int analysed = 0;
        for (int i = 0; i < c.frames; ++i) {
            local.source->deliverBlank();
            // Each analysis is drained before the next frame, so an analysis in flight never holds
            // up the throttle check.
            analysed += local.runAnalyses(); // the analysis keeps up
            local.advance(c.spacing);
        }
        EXPECT_EQ(analysed, c.analysed);
    }
}

TEST_F(CameraPipelineTest, LateFramesAreReplacedNeverQueued)
{
    startRunning(); // one analysis in flight
    // While one analysis runs, each new frame takes the single waiting slot and replaces the one
    // there: 6 frames give 5 replacements.
    for (int i = 0; i < 6; ++i) {
        rig.advance(0.1);
        rig.source->deliverBlank();
        EXPECT_LE(camera->pipeline().processor().waitingFrames(), 1);
    }
    const auto& counters = camera->pipeline().processor().counters();
    EXPECT_EQ(counters.maxWaiting, 1);
    EXPECT_EQ(counters.replaced, 5);
    // The in-flight analysis runs first; then the newest waiting frame runs, stamped with the
    // media time of its arrival after the last advance.
    EXPECT_EQ(rig.runAnalyses(), 2); // the one in flight, then the newest
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_DOUBLE_EQ(seen.back().timestamp, rig.media); // the newest frame's arrival time
}

TEST_F(CameraPipelineTest, ResultsFromBeforeAPauseOrStopNeverArrive)
{
    startRunning();
    // Pausing drops the in-flight result, and frames that arrive while paused are not analysed at
    // all.
    camera->pauseAnalysis();
    rig.runAnalyses();
    EXPECT_TRUE(seen.empty());
    rig.advance(0.1);
    rig.source->deliverBlank(); // paused: not analysed
    EXPECT_EQ(rig.runAnalyses(), 0);
    camera->resumeAnalysis();
    rig.advance(0.1);
    rig.source->deliverBlank();
    EXPECT_EQ(rig.runAnalyses(), 1);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(rig.source->starts, 1); // resumed without restarting the camera

    rig.advance(0.1);
    rig.source->deliverBlank();
    // Stopping with an analysis queued lets the source go, clears the latest result and drops that
    // analysis's result when it finishes.
    camera->stop();
    EXPECT_FALSE(rig.source->active);
    EXPECT_EQ(rig.source->stops, 1);
    rig.runAnalyses();
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_FALSE(camera->latest());
    EXPECT_EQ(camera->state(), State::idle);
}

TEST_F(CameraPipelineTest, DestroyingTheControllerNeverWaitsForAnAnalysis)
{
    startRunning();
    ASSERT_EQ(rig.analysisJobs.size(), 1u);
    // Destruction does not run the queued analysis; the job runs later and its result reaches
    // nobody.
    camera.reset(); // returns at once although the analysis has not run
    EXPECT_FALSE(rig.source->active);
    EXPECT_EQ(rig.runAnalyses(), 1); // finishes later and finds nobody
    EXPECT_TRUE(seen.empty());
}

TEST_F(CameraPipelineTest, UnreadableFramesAreCountedNotDelivered)
{
    camera->start(false);
    // An empty frame still counts as arrival for the state change, but it is tallied as unreadable
    // and produces no result.
    rig.source->deliver(std::make_shared<BgraSourceFrame>(BgraFrame {}));
    EXPECT_EQ(camera->state(), State::running);
    rig.runAnalyses();
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(camera->pipeline().processor().counters().unreadable, 1);
}

} // namespace
