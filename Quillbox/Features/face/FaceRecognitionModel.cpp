#include "FaceRecognitionModel.h"

#include "Quillbox/Core/platform/face/OpenCvFaceModelRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <array>
#include <cmath>

namespace Quillbox {

namespace {

// The bundle's Resources folder when the executable runs as X.app/Contents/MacOS/<exe>.
std::optional<QString> bundleResourcesDirectory()
{
    if (QCoreApplication::instance() == nullptr)
        return std::nullopt;
    const QFileInfo executable(QCoreApplication::applicationFilePath());
    QDir macOS = executable.absoluteDir();
    if (macOS.dirName() != QLatin1StringView("MacOS"))
        return std::nullopt;
    QDir contents = macOS;
    if (!contents.cdUp() || contents.dirName() != QLatin1StringView("Contents"))
        return std::nullopt;
    QDir bundle = contents;
    if (!bundle.cdUp() || !bundle.dirName().endsWith(QLatin1StringView(".app")))
        return std::nullopt;
    return contents.filePath(QStringLiteral("Resources"));
}

} // namespace

FaceRecognitionModel& FaceRecognitionModel::shared()
{
    static FaceRecognitionModel instance(std::make_unique<OpenCvFaceModelRunner>(), bundledModelPath());
    return instance;
}

std::optional<QString> FaceRecognitionModel::bundledModelPath()
{
    const auto resources = bundleResourcesDirectory();
    if (!resources)
        return std::nullopt;
    return QDir(*resources).filePath(resourceName);
}

bool FaceRecognitionModel::isBundled()
{
    const auto path = bundledModelPath();
    return path && QFileInfo(*path).isFile();
}

FaceRecognitionModel::FaceRecognitionModel(std::unique_ptr<FaceModelRunner> runner, std::optional<QString> modelPath)
    : m_runner(std::move(runner))
{
    if (!modelPath || !QFileInfo(*modelPath).isFile()) {
        m_loadError = QStringLiteral("SFace.onnx is missing from the app bundle.");
        return;
    }
    if (!m_runner) {
        m_loadError = QStringLiteral("No inference engine is available.");
        return;
    }
    if (auto loaded = m_runner->load(*modelPath); !loaded) {
        m_loadError = loaded.error().message();
        return;
    }
    m_inputName = m_runner->inputName().value_or(defaultInputName);
    m_outputName = m_runner->outputName().value_or(defaultOutputName);
    m_isReady = true;
    // Pay the network's first-run cost now rather than on the first camera frame.
    const std::vector<float> zeros(static_cast<std::size_t>(inputLength), 0.0f);
    (void)embedding(zeros);
}

std::optional<std::vector<float>> FaceRecognitionModel::embedding(std::span<const float> rgb) const
{
    if (!m_isReady || !m_runner || qsizetype(rgb.size()) != inputLength)
        return std::nullopt;
    std::lock_guard guard(m_lock);

    // Interleaved RGB to planar [1, 3, 112, 112], values unchanged.
    constexpr std::size_t plane = std::size_t(inputSize) * inputSize;
    std::vector<float> planar(static_cast<std::size_t>(inputLength));
    for (std::size_t i = 0; i < plane; ++i) {
        planar[i] = rgb[3 * i];
        planar[plane + i] = rgb[3 * i + 1];
        planar[2 * plane + i] = rgb[3 * i + 2];
    }
    static constexpr std::array<int, 4> shape { 1, 3, inputSize, inputSize };
    auto output = m_runner->predict(m_inputName, planar, shape, m_outputName);
    if (!output || output->size() < std::size_t(dimension))
        return std::nullopt;

    std::vector<float> descriptor(output->begin(), output->begin() + dimension);
    float sumOfSquares = 0;
    for (float v : descriptor)
        sumOfSquares += v * v;
    const float norm = std::sqrt(sumOfSquares);
    if (!(norm > 1e-6f)) // also refuses NaN
        return std::nullopt;
    for (float& v : descriptor)
        v /= norm;
    return descriptor;
}

} // namespace Quillbox
