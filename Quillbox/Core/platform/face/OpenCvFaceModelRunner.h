#pragma once

#include "Quillbox/Core/platform/FaceModelRunner.h"

#include <memory>

namespace Quillbox {

// Runs an ONNX network with OpenCV's DNN module on the CPU.
class OpenCvFaceModelRunner final : public FaceModelRunner {
public:
    OpenCvFaceModelRunner();
    ~OpenCvFaceModelRunner() override;
    OpenCvFaceModelRunner(const OpenCvFaceModelRunner&) = delete;
    OpenCvFaceModelRunner& operator=(const OpenCvFaceModelRunner&) = delete;

    [[nodiscard]] Status load(const QString& path) override;
    [[nodiscard]] std::optional<QString> inputName() const override;
    [[nodiscard]] std::optional<QString> outputName() const override;
    [[nodiscard]] Result<std::vector<float>> predict(const QString& inputName, std::span<const float> input,
                                                     std::span<const int> shape, const QString& outputName) override;

    // Limits OpenCV's worker threads for the whole process (0 restores its default).
    static void setThreadCount(int count);

private:
    struct Network;
    std::unique_ptr<Network> m_network;
    std::optional<QString> m_inputName;
    std::optional<QString> m_outputName;
};

// The names of the graph inputs (initialisers excluded) and outputs declared in an ONNX
// model file's bytes, in declaration order; empty lists for anything that does not parse.
struct OnnxGraphNames {
    std::vector<QString> inputs;
    std::vector<QString> outputs;
};
[[nodiscard]] OnnxGraphNames readOnnxGraphNames(QByteArrayView model);

} // namespace Quillbox
