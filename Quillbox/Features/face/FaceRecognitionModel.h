#pragma once

#include "Quillbox/Core/platform/FaceModelRunner.h"

#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace Quillbox {

// The SFace face-embedding network: an aligned 112 × 112 RGB crop in, a unit-length
// descriptor of 128 floats out. The state is fixed once constructed; there is no reload.
class FaceRecognitionModel final {
public:
    static constexpr int inputSize = 112;
    static constexpr int dimension = 128;
    static constexpr qsizetype inputLength = qsizetype(inputSize) * inputSize * 3; // 37,632
    static inline const QString resourceName = QStringLiteral("SFace.onnx");
    static inline const QString defaultInputName = QStringLiteral("face");
    static inline const QString defaultOutputName = QStringLiteral("embedding");

    // Created on first use over the bundled network; loading happens then, on the
    // calling thread (the camera's analysis thread in the application).
    static FaceRecognitionModel& shared();

    // True when the running application's bundle holds the network; checked on every call.
    [[nodiscard]] static bool isBundled();
    // Where the bundled network is, if the program runs from a bundle; the file may be missing.
    [[nodiscard]] static std::optional<QString> bundledModelPath();

    // Loads the network at `modelPath` (absent: there is none) with `runner`.
    FaceRecognitionModel(std::unique_ptr<FaceModelRunner> runner, std::optional<QString> modelPath);
    FaceRecognitionModel(const FaceRecognitionModel&) = delete;
    FaceRecognitionModel& operator=(const FaceRecognitionModel&) = delete;

    [[nodiscard]] bool isReady() const { return m_isReady; }
    [[nodiscard]] const std::optional<QString>& loadError() const { return m_loadError; }
    [[nodiscard]] const QString& inputName() const { return m_inputName; }
    [[nodiscard]] const QString& outputName() const { return m_outputName; }

    // `rgb` is 37,632 floats, interleaved R, G, B per pixel, row-major, 0…255. Absent when
    // the model is not ready, the input has another length, or the network gives no
    // usable output. One prediction at a time, from any thread.
    [[nodiscard]] std::optional<std::vector<float>> embedding(std::span<const float> rgb) const;

private:
    bool m_isReady = false;
    std::optional<QString> m_loadError;
    std::unique_ptr<FaceModelRunner> m_runner; // the network once isReady, else only the engine
    QString m_inputName = defaultInputName;
    QString m_outputName = defaultOutputName;
    mutable std::mutex m_lock; // one inference at a time
};

} // namespace Quillbox
