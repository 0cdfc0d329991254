/*
 * Detects one complete blink from per-frame eye aspect ratios, compared against a learned open-eye
 * baseline.
 */
#include "BlinkDetector.h"

namespace Quillbox {

bool BlinkDetector::update(std::optional<float> ear, double time)
{
    if (!ear || !(*ear > minimumRatio))
        return false;
    const float ratio = *ear;
    const float b = m_baseline;
    // The first measurable frame sets the baseline. Example with a baseline of 0.30: open needs a
    // ratio above 0.255 and closed one below 0.18. A drop to 0.15 at 1.00 s and a return to 0.28
    // at 1.15 s gives 0.15 s, which lies within 0.02–1.0 s, so the call returns true once five
    // open samples have been seen.
    if (b <= unlearnedBaseline) {
        m_baseline = ratio;
        return false;
    }
    if (ratio > openFactor * b) {
        if (m_belowSince) {
            const double duration = time - *m_belowSince;
            m_belowSince.reset();
            if (duration >= minimumBlinkSeconds && duration <= maximumBlinkSeconds && m_openSamples >= warmUpSamples) {
                m_baseline = 0.9f * b + 0.1f * ratio;
                return true;
            }
        }
        // Only open frames refine the baseline, so closing the eyes cannot drag it down.
        m_baseline = 0.92f * b + 0.08f * ratio;
        ++m_openSamples;
        return false;
    }
    if (ratio < closedFactor * b && !m_belowSince && m_openSamples >= warmUpSamples)
        m_belowSince = time;
    return false;
}

void BlinkDetector::reset()
{
    m_baseline = 0;
    m_openSamples = 0;
    m_belowSince.reset();
}

} // namespace Quillbox
