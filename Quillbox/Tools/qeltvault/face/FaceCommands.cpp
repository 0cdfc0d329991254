// The face commands: face-check (what face unlock sees in a picture), camera-check (what it
// sees through the camera) and face-model install (adding the network without rebuilding).
#include "CameraCheck.h"
#include "Cli.h"
#include "FaceCommandList.h"
#include "FaceModelInstall.h"
#include "TerminalText.h"

#include "Quillbox/Core/platform/CameraAuthorization.h"
#include "Quillbox/Core/platform/camera/QtCameraFrameSource.h"
#include "Quillbox/Core/vault/VaultManager.h"

#include "Quillbox/Core/platform/face/DlibFaceLandmarkDetector.h"
#include "Quillbox/Core/platform/face/FaceImageFile.h"
#include "Quillbox/Core/platform/face/OpenCvFaceModelRunner.h"
#include "Quillbox/Features/face/FaceAnalyzer.h"

#include <QDir>
#include <QEventLoop>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <string_view>

using namespace Quillbox;
using Cli::Context;

namespace {

// Names the set flags in the table's fixed order. An empty list means no flag was set, which
// faceCheck prints as "good".
QStringList flagNames(FaceQuality quality)
{
    static const std::pair<FaceQuality::Flag, const char*> names[] = {
        { FaceQuality::noFace, "noFace" },
        { FaceQuality::multipleFaces, "multipleFaces" },
        { FaceQuality::tooSmall, "tooSmall" },
        { FaceQuality::tooClose, "tooClose" },
        { FaceQuality::nearEdge, "nearEdge" },
        { FaceQuality::missingLandmarks, "missingLandmarks" },
        { FaceQuality::lowLight, "lowLight" },
        { FaceQuality::overexposed, "overexposed" },
        { FaceQuality::blurry, "blurry" },
        { FaceQuality::lowContrast, "lowContrast" },
        { FaceQuality::extractionFailed, "extractionFailed" },
    };
    QStringList list;
    for (const auto& [flag, name] : names) {
        if (quality.contains(flag))
            list << QString::fromLatin1(name);
    }
    return list;
}

QString number(double value, int decimals = 3)
{
    return QString::number(value, 'f', decimals);
}

// The `--model` option is removed first, so only image paths remain as arguments. An image that
// cannot be loaded is reported and skipped; the loop goes on with the next one, and the command
// then ends with status 1.
int faceCheck(Context& context)
{
    bool missingValue = false;
    const std::optional<QString> modelPath = context.takeOption(QStringLiteral("--model"), &missingValue);
    if (missingValue) {
        Context::err(QStringLiteral("--model needs a network file."));
        return 2;
    }
    const QStringList images = context.arguments();
    if (images.isEmpty()) {
        Context::err(QStringLiteral("Name at least one image file."));
        return 2;
    }

    // The bundled network, or the one named on the command line.
    std::unique_ptr<FaceRecognitionModel> ownModel;
    // A named network gets its own model with an OpenCV runner, and ownModel keeps it alive for
    // the whole loop. Otherwise the shared bundled model is used.
    if (modelPath)
        ownModel = std::make_unique<FaceRecognitionModel>(std::make_unique<OpenCvFaceModelRunner>(), *modelPath);
    const FaceRecognitionModel& model = ownModel ? *ownModel : FaceRecognitionModel::shared();
    const FaceAnalyzer analyzer(DlibFaceLandmarkDetector::shared(), model);

    int status = 0;
    for (const QString& path : images) {
        auto image = loadBgraImage(path);
        if (!image) {
            Context::err(image.error().message());
            status = 1;
            continue;
        }
        const FaceFrameResult result = analyzer.process(image->pixelBuffer());
        Context::out(QStringLiteral("%1 (%2 × %3)").arg(Cli::terminalSafe(path)).arg(image->width).arg(image->height));
        Context::out(QStringLiteral("  faces: %1").arg(result.faceCount));
        // The box coordinates and sizes are printed with one decimal. The width fraction,
        // brightness and eye aspect ratio get three decimals.
        if (result.faceBox) {
            const QRectF& box = *result.faceBox;
            Context::out(QStringLiteral("  main box: x %1, y %2, width %3, height %4")
                             .arg(number(box.x(), 1), number(box.y(), 1), number(box.width(), 1), number(box.height(), 1)));
        } else {
            Context::out(QStringLiteral("  main box: none"));
        }
        Context::out(QStringLiteral("  width fraction: %1").arg(number(result.faceWidthFraction)));
        const QStringList flags = flagNames(result.quality);
        Context::out(QStringLiteral("  quality: %1 (%2)")
                         .arg(flags.isEmpty() ? QStringLiteral("good") : flags.join(QStringLiteral(", ")))
                         .arg(result.quality.rawValue));
        Context::out(QStringLiteral("  guidance: %1").arg(result.quality.guidance()));
        Context::out(QStringLiteral("  eye aspect ratio: %1")
                         .arg(result.eyeAspectRatio ? number(*result.eyeAspectRatio) : QStringLiteral("not measured")));
        Context::out(QStringLiteral("  brightness: %1").arg(number(result.brightness)));
        Context::out(QStringLiteral("  sharpness: %1").arg(number(result.sharpness, 1)));
        // When no descriptor comes out and the model never became ready, its load error is shown.
        // This tells a bad network file apart from a picture that produced no descriptor.
        if (result.descriptor)
            Context::out(QStringLiteral("  descriptor: produced (%1 values)").arg(result.descriptor->size()));
        else if (!model.isReady())
            Context::out(QStringLiteral("  descriptor: not produced: %1").arg(model.loadError().value_or(QString())));
        else
            Context::out(QStringLiteral("  descriptor: not produced"));
    }
    return status;
}

constexpr double kDefaultCheckSeconds = 10;
constexpr double kLongestCheckSeconds = 3600;

int cameraCheck(Context& context)
{
    // Takes at most one argument. With none, the check runs for kDefaultCheckSeconds.
    const QStringList arguments = context.arguments();
    double seconds = kDefaultCheckSeconds;
    if (arguments.size() > 1) {
        Context::err(QStringLiteral("Usage: qeltvault camera-check [SECONDS]"));
        return 2;
    }
    if (!arguments.isEmpty()) {
        bool ok = false;
        seconds = arguments.front().toDouble(&ok);
        // Written as !(seconds > 0) so that a NaN fails as well. Accepted values are above 0 and
        // at most kLongestCheckSeconds.
        if (!ok || !(seconds > 0) || seconds > kLongestCheckSeconds) {
            Context::err(QStringLiteral("SECONDS must be a number of seconds above 0 and at most %1.").arg(kLongestCheckSeconds));
            return 2;
        }
    }
    auto camera = std::make_unique<FaceCameraController>(std::make_unique<QtCameraFrameSource>(),
                                                         std::make_shared<LinuxCameraAuthorization>());
    Cli::CameraCheck check(std::move(camera), &Context::out, &Context::err);
    QEventLoop loop;
    int status = 1;
    // Either path ends the loop: onEnded when the check stops on its own, the timer when the time
    // is up. Both write to status, which starts at 1.
    check.onEnded = [&](int ended) {
        status = ended;
        loop.quit();
    };
    // The seconds are turned into milliseconds, so 2.5 s waits 2500 ms. The loop is the timer's
    // context object.
    QTimer::singleShot(qint64(seconds * 1000), &loop, [&] {
        status = check.finish();
        loop.quit();
    });
    check.start();
    // If the check ended during start(), onEnded's quit() came before exec(), and exec() would
    // then wait for the timer. Skipping exec() returns at once.
    if (!check.ended())
        loop.exec();
    return status;
}

int faceModel(Context& context)
{
    const QStringList arguments = context.arguments();
    // Only "install" followed by exactly one file is accepted; anything else prints the usage and
    // returns 2.
    if (arguments.size() != 2 || arguments.front() != QStringLiteral("install")) {
        Context::err(QStringLiteral("Usage: qeltvault face-model install FILE"));
        return 2;
    }
    std::optional<QString> supportDirectory;
    // The guardian configuration is looked up under the "Quillbox" folder of the standard data
    // location. Without a data location, only this bundle is a target.
    if (const auto data = VaultManager::standardDataLocation())
        supportDirectory = QDir(*data).filePath(QStringLiteral("Quillbox"));
    const auto targets = Cli::modelInstallTargets(FaceRecognitionModel::bundledModelPath(), supportDirectory);
    const auto written = Cli::installFaceNetwork(arguments.at(1), targets);
    if (!written) {
        Context::err(written.error().message());
        return 1;
    }
    // Prints one line for each copy written: this bundle's and, when deletion protection names
    // another bundle, the guardian's.
    for (const QString& path : *written)
        Context::out(QStringLiteral("Installed the face network as %1").arg(QDir::toNativeSeparators(path)));
    return 0;
}

} // namespace

// Usage and summary come from the list qeltvault shows in its own help.
static_assert(std::string_view(Cli::kFaceCommands[0].name) == "face-check");
// Each assert ties an index used below to the command name at that place in kFaceCommands.
// Reordering the list then fails the build instead of attaching the wrong handler.
static_assert(std::string_view(Cli::kFaceCommands[1].name) == "camera-check");
static_assert(std::string_view(Cli::kFaceCommands[2].name) == "face-model");
// Builds a command entry from the shared list at `index`, converting its UTF-8 texts, and pairs it
// with `run`.
static Cli::Command faceCommand(int index, int (*run)(Context&))
{
    const Cli::FaceCommandInfo& info = Cli::kFaceCommands[index];
    return { QString::fromUtf8(info.name), QString::fromUtf8(info.usage), QString::fromUtf8(info.summary), run };
}
static Cli::Registrar faceCheckCommand(faceCommand(0, faceCheck));
static Cli::Registrar cameraCheckCommand(faceCommand(1, cameraCheck));
static Cli::Registrar faceModelCommand(faceCommand(2, faceModel));
