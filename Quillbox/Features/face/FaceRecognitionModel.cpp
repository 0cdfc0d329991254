/*
 * Loads the face-embedding network from a file through a runner and turns a 112 × 112 RGB crop
 * into a unit-length descriptor. Each load builds a Loaded record holding the runner, the tensor
 * names, readiness or error, and the file stamp seen when loading began; the record is swapped in
 * under m_swap. embedding pins the current record through a shared_ptr and serialises inference on
 * that record's own mutex, so a reload never disturbs a prediction already holding the old record.
 * Both constructors and every reload end with a warm-up prediction.
 */
#include "FaceRecognitionModel.h"

#include "Quillbox/Core/platform/face/OpenCvFaceModelRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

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
    // Each of the three steps up must match. For example, /A/B.app/Contents/MacOS/exe gives
    // /A/B.app/Contents/Resources; any other layout yields nothing.
    if (!bundle.cdUp() || !bundle.dirName().endsWith(QLatin1StringView(".app")))
        return std::nullopt;
    return contents.filePath(QStringLiteral("Resources"));
}

} // namespace

FaceRecognitionModel& FaceRecognitionModel::shared()
{
    // Built from a factory rather than a single runner, so reloadIfChanged can create a fresh
    // runner when the file is replaced.
    static FaceRecognitionModel instance(RunnerFactory([] { return std::make_unique<OpenCvFaceModelRunner>(); }),
                                         bundledModelPath());
    // A stat per use: `qeltvault face-model install` may have replaced the network.
    instance.reloadIfChanged();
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
    : m_modelPath(std::move(modelPath))
    , m_loaded(load(std::move(runner), m_modelPath))
{
    warmUp();
}

FaceRecognitionModel::FaceRecognitionModel(RunnerFactory makeRunner, std::optional<QString> modelPath)
    : m_modelPath(std::move(modelPath))
    , m_makeRunner(std::move(makeRunner))
    , m_loaded(load(m_makeRunner ? m_makeRunner() : nullptr, m_modelPath))
{
    warmUp();
}

FaceRecognitionModel::~FaceRecognitionModel() = default;

FaceRecognitionModel::FileStamp FaceRecognitionModel::stampOf(const std::optional<QString>& path)
{
    FileStamp stamp;
    struct stat info {};
    // No path, a failed stat, or anything other than a regular file all return the default stamp
    // with exists false. Two missing files therefore compare equal and do not cause repeated
    // reloads.
    if (!path || ::stat(QFile::encodeName(*path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return stamp;
    stamp.exists = true;
    stamp.device = quint64(info.st_dev);
    stamp.inode = quint64(info.st_ino);
    stamp.size = qint64(info.st_size);
    stamp.modifiedNs = qint64(info.st_mtim.tv_sec) * 1'000'000'000 + qint64(info.st_mtim.tv_nsec);
    return stamp;
}

std::shared_ptr<FaceRecognitionModel::Loaded> FaceRecognitionModel::load(std::unique_ptr<FaceModelRunner> runner,
                                                                         const std::optional<QString>& path)
{
    auto loaded = std::make_shared<Loaded>();
    loaded->runner = std::move(runner);
    // Stamped before reading: a file replaced during the load is loaded again next time.
    loaded->stamp = stampOf(path);
    // Checked in order: missing file, then missing runner, then the runner's own error. Each
    // leaves isReady false but keeps the stamp, so the same missing or broken file is not loaded
    // again until it changes.
    if (!path || !loaded->stamp.exists) {
        loaded->loadError = QStringLiteral("SFace.onnx is missing from the app bundle.");
        return loaded;
    }
    if (!loaded->runner) {
        loaded->loadError = QStringLiteral("No inference engine is available.");
        return loaded;
    }
    if (auto status = loaded->runner->load(*path); !status) {
        loaded->loadError = status.error().message();
        return loaded;
    }
    loaded->inputName = loaded->runner->inputName().value_or(defaultInputName);
    loaded->outputName = loaded->runner->outputName().value_or(defaultOutputName);
    loaded->isReady = true;
    return loaded;
}

std::shared_ptr<FaceRecognitionModel::Loaded> FaceRecognitionModel::current() const
{
    std::lock_guard guard(m_swap);
    return m_loaded;
}

bool FaceRecognitionModel::reloadIfChanged()
{
    if (!m_makeRunner)
        return false;
    // Serialises reloads: a second caller that saw the same change waits here, then finds the new
    // stamp equal and returns false.
    std::lock_guard reloading(m_reloading);
    if (stampOf(m_modelPath) == current()->stamp)
        return false;
    auto fresh = load(m_makeRunner(), m_modelPath);
    {
        std::lock_guard guard(m_swap);
        m_loaded = fresh;
    }
    warmUp();
    return true;
}

void FaceRecognitionModel::warmUp() const
{
    // Pay the network's first-run cost now rather than on the first camera frame.
    const std::vector<float> zeros(static_cast<std::size_t>(inputLength), 0.0f);
    (void)embedding(zeros);
}

std::optional<std::vector<float>> FaceRecognitionModel::embedding(std::span<const float> rgb) const
{
    const std::shared_ptr<Loaded> loaded = current();
    // The record stays pinned for the whole call, so a concurrent reload can swap m_loaded without
    // freeing this runner.
    if (!loaded->isReady || !loaded->runner || qsizetype(rgb.size()) != inputLength)
        return std::nullopt;
    std::lock_guard guard(loaded->inference);

    // Interleaved RGB to planar [1, 3, 112, 112], values unchanged.
    constexpr std::size_t plane = std::size_t(inputSize) * inputSize;
    std::vector<float> planar(static_cast<std::size_t>(inputLength));
    // The R, G and B values of pixel i sit at rgb[3i], rgb[3i+1] and rgb[3i+2]. They go to
    // planar[i], planar[12544 + i] and planar[25088 + i], since one plane holds 112 × 112 = 12,544
    // values.
    for (std::size_t i = 0; i < plane; ++i) {
        planar[i] = rgb[3 * i];
        planar[plane + i] = rgb[3 * i + 1];
        planar[2 * plane + i] = rgb[3 * i + 2];
    }
    static constexpr std::array<int, 4> shape { 1, 3, inputSize, inputSize };
    auto output = loaded->runner->predict(loaded->inputName, planar, shape, loaded->outputName);
    if (!output || output->size() < std::size_t(dimension))
        return std::nullopt;

    std::vector<float> descriptor(output->begin(), output->begin() + dimension);
    float sumOfSquares = 0;
    for (float v : descriptor)
        sumOfSquares += v * v;
    const float norm = std::sqrt(sumOfSquares);
    if (!(norm > 1e-6f)) // also refuses NaN
        return std::nullopt;
    // Dividing by the norm gives unit length; for example, (3, 4, 0, …) becomes (0.6, 0.8, 0, …).
    // The dot product of two such descriptors is then their cosine similarity.
    for (float& v : descriptor)
        v /= norm;
    return descriptor;
}

} // namespace Quillbox
