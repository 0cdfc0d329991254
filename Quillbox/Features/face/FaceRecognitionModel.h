#pragma once

#include "Quillbox/Core/platform/FaceModelRunner.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace Quillbox {

// The SFace face-embedding network: an aligned 112 × 112 RGB crop in, a unit-length
// descriptor of 128 floats out. A model built with a runner factory follows its file:
// `reloadIfChanged` loads the network again when the file was replaced (the shared model
// does so on every use, so a network installed while the program runs is picked up).
class FaceRecognitionModel final {
public:
    static constexpr int inputSize = 112;
    static constexpr int dimension = 128;
    static constexpr qsizetype inputLength = qsizetype(inputSize) * inputSize * 3; // 37,632
    static inline const QString resourceName = QStringLiteral("SFace.onnx");
    static inline const QString defaultInputName = QStringLiteral("face");
    static inline const QString defaultOutputName = QStringLiteral("embedding");

    // Created on first use over the bundled network; loading happens then, and again after
    // the file changed, on the calling thread (the camera's analysis thread in the application).
    static FaceRecognitionModel& shared();

    // True when the running application's bundle holds the network; checked on every call.
    [[nodiscard]] static bool isBundled();
    // Where the bundled network is, if the program runs from a bundle; the file may be missing.
    [[nodiscard]] static std::optional<QString> bundledModelPath();

    // Loads the network at `modelPath` (absent: there is none) with `runner`.
    FaceRecognitionModel(std::unique_ptr<FaceModelRunner> runner, std::optional<QString> modelPath);
    // Loads with a runner from `makeRunner`, and with a fresh one on each reload.
    using RunnerFactory = std::function<std::unique_ptr<FaceModelRunner>()>;
    FaceRecognitionModel(RunnerFactory makeRunner, std::optional<QString> modelPath);
    ~FaceRecognitionModel();
    FaceRecognitionModel(const FaceRecognitionModel&) = delete;
    FaceRecognitionModel& operator=(const FaceRecognitionModel&) = delete;

    [[nodiscard]] bool isReady() const { return current()->isReady; }
    [[nodiscard]] std::optional<QString> loadError() const { return current()->loadError; }
    [[nodiscard]] QString inputName() const { return current()->inputName; }
    [[nodiscard]] QString outputName() const { return current()->outputName; }

    // Loads the network again when the file at the model path was replaced, changed or
    // appeared since the last load (a stat, nothing more, when it did not). Predictions
    // already running finish on the network they started with. Returns whether it loaded.
    // A model built over a single runner never reloads.
    bool reloadIfChanged();

    // `rgb` is 37,632 floats, interleaved R, G, B per pixel, row-major, 0…255. Absent when
    // the model is not ready, the input has another length, or the network gives no
    // usable output. One prediction at a time, from any thread.
    [[nodiscard]] std::optional<std::vector<float>> embedding(std::span<const float> rgb) const;

private:
    // What identifies the file's contents without reading it: absent, or its inode, size and
    // modification time.
    struct FileStamp {
        bool exists = false;
        quint64 device = 0, inode = 0;
        qint64 size = 0, modifiedNs = 0;
        bool operator==(const FileStamp&) const = default;
    };
    struct Loaded {
        bool isReady = false;
        std::optional<QString> loadError;
        std::unique_ptr<FaceModelRunner> runner; // the network once isReady, else only the engine
        QString inputName = defaultInputName;
        QString outputName = defaultOutputName;
        FileStamp stamp;
        std::mutex inference; // one inference at a time
    };

    [[nodiscard]] static FileStamp stampOf(const std::optional<QString>& path);
    [[nodiscard]] static std::shared_ptr<Loaded> load(std::unique_ptr<FaceModelRunner> runner, const std::optional<QString>& path);
    [[nodiscard]] std::shared_ptr<Loaded> current() const;
    void warmUp() const;

    std::optional<QString> m_modelPath;
    RunnerFactory m_makeRunner; // empty: built over one runner, no reload
    mutable std::mutex m_swap;   // guards m_loaded
    std::shared_ptr<Loaded> m_loaded;
    std::mutex m_reloading;      // one reload at a time
};

} // namespace Quillbox
