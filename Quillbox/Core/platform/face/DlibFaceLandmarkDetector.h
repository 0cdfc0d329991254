#pragma once

#include "Quillbox/Core/platform/FaceLandmarkDetector.h"

#include <QString>

#include <memory>
#include <mutex>

namespace Quillbox {

// dlib's HOG frontal face detector with the 68-point shape predictor. Eye contours are
// points 36–41 (the eye on the image's left) and 42–47. Both models load once, on the
// first detection, on the thread that asks; detections are serialised.
class DlibFaceLandmarkDetector final : public FaceLandmarkDetector {
public:
    static inline const QString defaultPredictorPath = QStringLiteral("/usr/share/dlib/shape_predictor_68_face_landmarks.dat");

    // The process-wide detector over the system's predictor file.
    static DlibFaceLandmarkDetector& shared();

    explicit DlibFaceLandmarkDetector(QString predictorPath = defaultPredictorPath);
    ~DlibFaceLandmarkDetector() override;
    DlibFaceLandmarkDetector(const DlibFaceLandmarkDetector&) = delete;
    DlibFaceLandmarkDetector& operator=(const DlibFaceLandmarkDetector&) = delete;

    [[nodiscard]] Result<std::vector<FaceObservation>> detectLandmarks(const PixelBuffer& frame) override;

    // Splits one detection into its two stages, for measuring where the time goes.
    struct StageTimes {
        double detectSeconds = 0;
        double landmarkSeconds = 0;
    };
    [[nodiscard]] StageTimes lastStageTimes() const;

private:
    struct Models;
    [[nodiscard]] Status ensureLoaded();

    QString m_predictorPath;
    mutable std::mutex m_lock; // guards everything below
    std::unique_ptr<Models> m_models;
    std::optional<Error> m_loadError;
    StageTimes m_lastTimes;
};

} // namespace Quillbox
