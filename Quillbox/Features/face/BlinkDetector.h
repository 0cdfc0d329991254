#pragma once

#include <QtGlobal>

#include <optional>

namespace Quillbox {

// Liveness: recognises one complete blink in the stream of eye aspect ratios. It learns
// the open-eye ratio first, then waits for a clear drop and a return to open within a
// plausible time. One instance per face flow, fed from one thread.
class BlinkDetector final {
public:
    static constexpr float minimumRatio = 0.02f;
    static constexpr float unlearnedBaseline = 0.01f;
    static constexpr float openFactor = 0.85f;
    static constexpr float closedFactor = 0.6f;
    static constexpr qint64 warmUpSamples = 5;
    static constexpr double minimumBlinkSeconds = 0.02;
    static constexpr double maximumBlinkSeconds = 1.0;

    // True exactly on the frame that completes a blink. `ear` is absent when the eyes
    // could not be measured; `time` is the frame's media-clock time in seconds.
    bool update(std::optional<float> ear, double time);
    void reset();

    [[nodiscard]] float baseline() const { return m_baseline; }
    [[nodiscard]] qint64 openSamples() const { return m_openSamples; }
    [[nodiscard]] std::optional<double> belowSince() const { return m_belowSince; }

private:
    float m_baseline = 0;
    qint64 m_openSamples = 0;
    std::optional<double> m_belowSince;
};

} // namespace Quillbox
