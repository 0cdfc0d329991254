#pragma once

#include "FaceQuality.h"
#include "FaceRecognitionModel.h"

#include "Quillbox/Core/platform/FaceLandmarkDetector.h"
#include "Quillbox/Core/platform/PixelBuffer.h"

#include <QPointF>

#include <cstdio>
#include <optional>

namespace Quillbox {

// Turns one camera frame into one FaceFrameResult. Keeps nothing between frames; every
// failure is a quality flag, never an error.
class FaceAnalyzer final {
public:
    static constexpr int size = FaceRecognitionModel::inputSize;
    static constexpr QPointF templateLeftEye { 38.2946, 51.6963 };
    static constexpr QPointF templateRightEye { 73.5318, 51.5014 };

    // True when QUILLBOX_FACE_TIMING is in the environment (any value); read once.
    [[nodiscard]] static bool debugTiming();
    // Seconds on the monotonic clock that frame times use.
    [[nodiscard]] static double mediaTime();

    // The process-wide detector and model, looked up on the first frame (not here), so
    // creating an analyser loads nothing.
    FaceAnalyzer();
    // Explicit detector and model; `timing` overrides debugTiming(), `timingOutput` is
    // where the timing line goes.
    FaceAnalyzer(FaceLandmarkDetector& detector, const FaceRecognitionModel& model, std::optional<bool> timing = std::nullopt,
                 std::FILE* timingOutput = stdout);

    // `includePose` is accepted for the camera pipeline's sake; no pose is computed, so the
    // angles are always absent. `timestamp` defaults to mediaTime().
    [[nodiscard]] FaceFrameResult process(const PixelBuffer& pixelBuffer, bool includePose = false,
                                          std::optional<double> timestamp = std::nullopt) const;

    // Samples the frame into `output` (size × size × 3 floats, interleaved RGB, 0…255)
    // through the similarity transform that puts the source eyes on the template eyes.
    // Returns how many samples fell outside the frame.
    static int align(const std::uint8_t* base, int width, int height, qsizetype stride, QPointF sourceLeft, QPointF sourceRight,
                     float* output);

    struct ImageMetrics {
        float brightness = 0; // 0…1
        float contrast = 0; // standard deviation of grey, 0…255 scale
        float sharpness = 0; // Laplacian variance
    };
    // Measures an aligned crop of size × size × 3 floats.
    [[nodiscard]] static ImageMetrics imageMetrics(const float* crop);

private:
    FaceLandmarkDetector* m_detector = nullptr; // null: the shared one
    const FaceRecognitionModel* m_model = nullptr; // null: the shared one
    std::optional<bool> m_timing;
    std::FILE* m_timingOutput = stdout;
};

} // namespace Quillbox
