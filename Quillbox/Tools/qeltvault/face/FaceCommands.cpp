// face-check: what face unlock sees in a picture, for troubleshooting.
#include "Cli.h"
#include "FaceCommandList.h"
#include "TerminalText.h"

#include "Quillbox/Core/platform/face/DlibFaceLandmarkDetector.h"
#include "Quillbox/Core/platform/face/FaceImageFile.h"
#include "Quillbox/Core/platform/face/OpenCvFaceModelRunner.h"
#include "Quillbox/Features/face/FaceAnalyzer.h"

#include <QStringList>

#include <memory>
#include <string_view>

using namespace Quillbox;
using Cli::Context;

namespace {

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
        if (result.descriptor)
            Context::out(QStringLiteral("  descriptor: produced (%1 values)").arg(result.descriptor->size()));
        else if (!model.isReady())
            Context::out(QStringLiteral("  descriptor: not produced: %1").arg(model.loadError().value_or(QString())));
        else
            Context::out(QStringLiteral("  descriptor: not produced"));
    }
    return status;
}

} // namespace

// Usage and summary come from the list qeltvault shows in its own help.
static_assert(std::string_view(Cli::kFaceCommands[0].name) == "face-check");
static Cli::Registrar faceCheckCommand({ QString::fromUtf8(Cli::kFaceCommands[0].name), QString::fromUtf8(Cli::kFaceCommands[0].usage),
                                         QString::fromUtf8(Cli::kFaceCommands[0].summary), faceCheck });
