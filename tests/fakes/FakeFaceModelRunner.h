#pragma once

#include "Quillbox/Core/platform/FaceModelRunner.h"

#include <functional>

namespace Quillbox::Testing {

// A model engine whose names and outputs the test chooses. Records what it was fed.
class FakeFaceModelRunner final : public FaceModelRunner {
public:
    std::optional<Error> loadFailure;
    std::optional<QString> declaredInput = QStringLiteral("data");
    std::optional<QString> declaredOutput = QStringLiteral("fc1");
    // Maps the planar input to the output; by default 128 values taken from the input.
    std::function<Result<std::vector<float>>(std::span<const float>)> compute = [](std::span<const float> input) {
        return Result<std::vector<float>>(std::vector<float>(input.begin(), input.begin() + 128));
    };

    int loads = 0;
    int predictions = 0;
    QString lastInputName;
    QString lastOutputName;
    std::vector<int> lastShape;
    std::vector<float> lastInput;

    Status load(const QString&) override
    {
        ++loads;
        if (loadFailure)
            return *loadFailure;
        return {};
    }
    std::optional<QString> inputName() const override { return declaredInput; }
    std::optional<QString> outputName() const override { return declaredOutput; }
    Result<std::vector<float>> predict(const QString& inputName, std::span<const float> input, std::span<const int> shape,
                                       const QString& outputName) override
    {
        ++predictions;
        lastInputName = inputName;
        lastOutputName = outputName;
        lastShape.assign(shape.begin(), shape.end());
        lastInput.assign(input.begin(), input.end());
        return compute(input);
    }
};

} // namespace Quillbox::Testing
