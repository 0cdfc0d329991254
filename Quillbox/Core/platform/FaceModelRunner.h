#pragma once

#include "../common/Result.h"

#include <QString>

#include <optional>
#include <span>
#include <vector>

namespace Quillbox {

// Runs a face-embedding network file. The caller serialises calls; an implementation
// need not be thread-safe.
class FaceModelRunner {
public:
    virtual ~FaceModelRunner() = default;

    // Reads the network. On failure the error carries the engine's description.
    [[nodiscard]] virtual Status load(const QString& path) = 0;
    // The first input and output the loaded network declares; absent when it declares none.
    [[nodiscard]] virtual std::optional<QString> inputName() const = 0;
    [[nodiscard]] virtual std::optional<QString> outputName() const = 0;
    // One prediction: `input` is a float tensor of `shape` fed to `inputName`; the result
    // is every element of the output `outputName`, flattened.
    [[nodiscard]] virtual Result<std::vector<float>> predict(const QString& inputName, std::span<const float> input,
                                                             std::span<const int> shape, const QString& outputName)
        = 0;
};

} // namespace Quillbox
