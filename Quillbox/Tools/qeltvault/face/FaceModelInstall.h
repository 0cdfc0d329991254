#pragma once

#include "Quillbox/Core/common/Result.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace Quillbox::Cli {

// The declared tensors of an ONNX network, read from the file's own description (the
// graph's inputs that are not weights, and its outputs). A dimension without a fixed size
// (a named or missing one) is absent.
struct OnnxTensor {
    QString name;
    std::vector<std::optional<qint64>> dims;
};
struct OnnxSignature {
    std::vector<OnnxTensor> inputs;
    std::vector<OnnxTensor> outputs;
};

// Refuses anything that is not a well-formed ONNX model description.
[[nodiscard]] Result<OnnxSignature> readOnnxSignature(QByteArrayView data);

// The face network's contract: one image input [1, 3, 112, 112] (the batch may be left
// open) and at least 128 values out per image. The network is also run once on a blank
// image, so a file OpenCV cannot run is refused here rather than at the first unlock.
[[nodiscard]] Status checkFaceNetwork(const QString& path);

// Where `face-model install` puts the network: the Resources folder of the bundle this
// program runs from, and of the deletion guardian's copy of it when protection is on.
struct ModelInstallTargets {
    std::optional<QString> bundleResources; // absent when not running from a bundle
    std::optional<QString> guardianResources;
};
// `bundledModelPath` is where the application loads the network from
// (FaceRecognitionModel::bundledModelPath()); `supportDirectory` is the vault's folder,
// where deletion protection keeps its configuration.
[[nodiscard]] ModelInstallTargets modelInstallTargets(const std::optional<QString>& bundledModelPath,
                                                      const std::optional<QString>& supportDirectory);

// Checks `source`, then puts it into each target folder as SFace.onnx, atomically (the
// old network, if any, stays until the new one is complete). Returns the paths written.
[[nodiscard]] Result<QStringList> installFaceNetwork(const QString& source, const ModelInstallTargets& targets);

} // namespace Quillbox::Cli
