/*
 * Checks BlinkDetector against scripted sequences of eye-aspect ratios and times. update returns
 * true on the frame that completes a blink, and the tests also read baseline, openSamples and
 * belowSince. The cases fix these rules: the first frame only seeds the baseline, and a closing is
 * ignored until five open samples have been counted. A blink needs a ratio far enough below the
 * baseline and a reopening between 0.02 s and 1.0 s later, both ends included, measured from the
 * first closed frame. Frames with no ratio, or at the minimum, neither count nor move the timer.
 */
#include "Quillbox/Features/face/BlinkDetector.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace Quillbox;

namespace {

struct Frame {
    // An empty value stands for a frame whose ratio could not be measured.
    std::optional<float> ear;
    double time;
};

// Feeds the frames; returns the indices of frames that reported a blink.
std::vector<int> blinksIn(BlinkDetector& detector, const std::vector<Frame>& frames)
{
    std::vector<int> blinks;
    for (int i = 0; i < int(frames.size()); ++i) {
        // The frame's index is recorded only when update reports a completed blink.
        if (detector.update(frames[std::size_t(i)].ear, frames[std::size_t(i)].time))
            blinks.push_back(i);
    }
    return blinks;
}

// `count` open frames at 0.30, 0.1 s apart, starting at `start`.
std::vector<Frame> openFrames(int count, double start = 0.0)
{
    std::vector<Frame> frames;
    for (int i = 0; i < count; ++i)
        frames.push_back({ 0.30f, start + 0.1 * i });
    return frames;
}

std::vector<Frame> operator+(std::vector<Frame> a, const std::vector<Frame>& b)
{
    // a is taken by value, so the left operand is copied and left unchanged.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(BlinkDetector, Sequences)
{
    // The first frame only seeds the baseline, so "6 open frames" means 5 open samples.
    struct Case {
        const char* name;
        std::vector<Frame> frames;
        std::vector<int> blinks;
    };
    const std::vector<Case> cases = {
        { "blink after warm-up", openFrames(6) + std::vector<Frame> { { 0.10f, 1.00 }, { 0.30f, 1.15 } }, { 7 } },
        { "too slow to reopen", openFrames(6) + std::vector<Frame> { { 0.10f, 1.00 }, { 0.30f, 2.01 } }, {} },
        { "exactly one second", openFrames(6) + std::vector<Frame> { { 0.10f, 1.00 }, { 0.30f, 2.00 } }, { 7 } },
        { "exactly 0.02 s", openFrames(6) + std::vector<Frame> { { 0.10f, 1.00 }, { 0.30f, 1.02 } }, { 7 } },
        { "too quick", openFrames(6) + std::vector<Frame> { { 0.10f, 1.00 }, { 0.30f, 1.01 } }, {} },
        { "warm-up not complete", openFrames(5) + std::vector<Frame> { { 0.10f, 1.00 }, { 0.30f, 1.20 } }, {} },
        { "half-closed is not a blink", openFrames(6) + std::vector<Frame> { { 0.20f, 1.00 }, { 0.30f, 1.15 } }, {} },
        { "unmeasurable frames keep the timing",
          openFrames(6) + std::vector<Frame> { { 0.10f, 1.00 }, { std::nullopt, 1.05 }, { 0.01f, 1.10 }, { 0.30f, 1.90 } },
          { 9 } },
        { "duration runs from the first closed frame",
          openFrames(6) + std::vector<Frame> { { 0.10f, 1.00 }, { 0.08f, 1.50 }, { 0.30f, 2.05 } },
          {} },
        { "closed-eye start learns a low baseline", { { 0.10f, 0.0 }, { 0.11f, 0.1 }, { 0.10f, 0.2 }, { 0.10f, 0.3 } }, {} },
        { "two blinks", openFrames(6) + std::vector<Frame> { { 0.10f, 1.0 }, { 0.30f, 1.1 }, { 0.10f, 1.5 }, { 0.30f, 1.6 } },
          { 7, 9 } },
    };
    for (const Case& c : cases) {
        BlinkDetector detector;
        EXPECT_EQ(blinksIn(detector, c.frames), c.blinks) << c.name;
    }
}

TEST(BlinkDetector, WarmUpIgnoresClosingEntirely)
{
    BlinkDetector detector;
    blinksIn(detector, openFrames(5)); // baseline + 4 open samples
    EXPECT_EQ(detector.openSamples(), 4);
    // With only 4 samples, the closing returns false and does not even start the timer.
    EXPECT_FALSE(detector.update(0.10f, 1.0));
    EXPECT_FALSE(detector.belowSince().has_value());
}

TEST(BlinkDetector, LateReopeningCountsAsAnOpenSample)
{
    BlinkDetector detector;
    blinksIn(detector, openFrames(6));
    const qint64 samples = detector.openSamples();
    EXPECT_FALSE(detector.update(0.10f, 1.00));
    // belowSince holds the time of the first closed frame.
    EXPECT_EQ(detector.belowSince(), 1.00);
    // Reopening after the window ends the wait without a blink, and that frame counts as an open
    // sample.
    EXPECT_FALSE(detector.update(0.30f, 2.01));
    EXPECT_EQ(detector.openSamples(), samples + 1);
    EXPECT_FALSE(detector.belowSince().has_value());
}

TEST(BlinkDetector, BaselineUpdates)
{
    BlinkDetector detector;
    EXPECT_FALSE(detector.update(0.30f, 0));
    EXPECT_FLOAT_EQ(detector.baseline(), 0.30f);
    EXPECT_EQ(detector.openSamples(), 0);

    EXPECT_FALSE(detector.update(0.40f, 0.1)); // open: 0.92 b + 0.08 r
    EXPECT_FLOAT_EQ(detector.baseline(), 0.92f * 0.30f + 0.08f * 0.40f);
    EXPECT_EQ(detector.openSamples(), 1);

    const float before = detector.baseline();
    EXPECT_FALSE(detector.update(0.2f, 0.2)); // between the factors (0.2 / 0.308 ≈ 0.65): nothing changes
    EXPECT_FALSE(detector.update(0.02f, 0.3)); // at the minimum: ignored
    EXPECT_FALSE(detector.update(std::nullopt, 0.4));
    EXPECT_FLOAT_EQ(detector.baseline(), before);
    EXPECT_EQ(detector.openSamples(), 1);

    // reset returns the detector to its unseeded state, so the next frame seeds a new baseline.
    detector.reset();
    EXPECT_EQ(detector.baseline(), 0.0f);
    EXPECT_EQ(detector.openSamples(), 0);
    EXPECT_FALSE(detector.belowSince().has_value());
}

TEST(BlinkDetector, BlinkFrameUsesBlinkSmoothingAndKeepsSampleCount)
{
    BlinkDetector detector;
    blinksIn(detector, openFrames(6));
    const float b = detector.baseline();
    const qint64 samples = detector.openSamples();
    EXPECT_FALSE(detector.update(0.10f, 1.0));
    EXPECT_TRUE(detector.update(0.32f, 1.2));
    // A reopening that completes a blink blends the baseline 0.9 / 0.1 instead of 0.92 / 0.08, and
    // it does not add to openSamples.
    EXPECT_FLOAT_EQ(detector.baseline(), 0.9f * b + 0.1f * 0.32f);
    EXPECT_EQ(detector.openSamples(), samples);
}

} // namespace
