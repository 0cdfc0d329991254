/*
 * Checks that a file is a usable face network and copies it to where the application loads it. A
 * small protocol-buffer reader walks the ONNX model to collect the graph's input and output shapes
 * without an ONNX library. checkFaceNetwork compares those shapes with the face model's input size
 * and descriptor length, then loads the file and runs it once on a blank image.
 * modelInstallTargets finds this bundle's resource folder and, when deletion protection names a
 * different guardian bundle, that folder too. installFaceNetwork repeats the check and writes the
 * file into each folder in turn.
 */
#include "FaceModelInstall.h"

#include "Quillbox/Core/common/FileUtil.h"
#include "Quillbox/Core/platform/face/OpenCvFaceModelRunner.h"
#include "Quillbox/Features/face/FaceRecognitionModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <cerrno>
#include <unistd.h>

namespace Quillbox::Cli {

namespace {

// A network larger than this is not a face network (SFace is 37 MB).
constexpr qint64 kLargestNetwork = 512LL * 1024 * 1024;

// Just enough of the protocol-buffer wire format to walk ONNX's model description.
class Reader {
public:
    // Reads only within the view: every read checks the bytes left first. Once a read fails, the
    // reader stays failed and next() returns false.
    explicit Reader(QByteArrayView data) : m_data(data) {}

    [[nodiscard]] bool atEnd() const { return m_pos >= m_data.size(); }
    [[nodiscard]] bool failed() const { return m_failed; }

    // The next field's number and wire type; false at the end or on damage.
    bool next(quint32& field, int& wireType)
    {
        if (atEnd() || m_failed)
            return false;
        // A key is a varint holding field << 3 | wire type. The byte 0x3a gives field 7, type 2
        // (length-delimited), which is the graph at the top level; 0x08 gives field 1, type 0.
        // Field 0 and numbers above 2^29 − 1 are refused.
        quint64 key = 0;
        if (!varint(key) || (key >> 3) == 0 || (key >> 3) > 0x1fffffff)
            return fail();
        field = quint32(key >> 3);
        wireType = int(key & 7);
        return true;
    }
    bool varint(quint64& value)
    {
        // Each byte carries seven bits, lowest group first, and its high bit is set while more
        // bytes follow: 0xac 0x02 gives 44 + 2 × 128 = 300. At most ten bytes are read; a longer
        // run, or data that ends in the middle, fails.
        value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (atEnd())
                return fail();
            const auto byte = quint8(m_data[m_pos++]);
            value |= quint64(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return true;
        }
        return fail();
    }
    bool bytes(QByteArrayView& out)
    {
        quint64 length = 0;
        // The length is checked against the bytes left before slicing, so a declared length past
        // the end fails instead of reading outside the data.
        if (!varint(length) || length > quint64(m_data.size() - m_pos))
            return fail();
        out = m_data.sliced(m_pos, qsizetype(length));
        m_pos += qsizetype(length);
        return true;
    }
    bool skip(int wireType)
    {
        quint64 ignored = 0;
        QByteArrayView view;
        switch (wireType) {
        case 0:
            return varint(ignored);
        case 1:
            return advance(8);
        case 2:
            return bytes(view);
        case 5:
            return advance(4);
        default: // groups and unknown types do not occur in ONNX
            return fail();
        }
    }

private:
    bool advance(qsizetype n)
    {
        // The remaining count is compared first, so the position never passes the end.
        if (m_data.size() - m_pos < n)
            return fail();
        m_pos += n;
        return true;
    }
    bool fail()
    {
        m_failed = true;
        return false;
    }

    QByteArrayView m_data;
    qsizetype m_pos = 0;
    bool m_failed = false;
};

// Calls `field(number, reader)` for each length-delimited field and skips the others.
template <typename F>
bool eachMessageField(QByteArrayView data, F&& field)
{
    // Returns false as soon as the callback does or the data is damaged. Nested messages are
    // walked by calling this again on a field's bytes.
    Reader reader(data);
    quint32 number = 0;
    int wireType = 0;
    while (reader.next(number, wireType)) {
        if (wireType == 2) {
            QByteArrayView value;
            if (!reader.bytes(value) || !field(number, value))
                return false;
        } else if (!reader.skip(wireType)) {
            return false;
        }
    }
    return !reader.failed();
}

// A dimension with no field 1 leaves `dim` empty; it then counts as an open size and prints as
// "?". If field 1 repeats, the last value is kept.
bool readDimension(QByteArrayView data, std::optional<qint64>& dim)
{
    Reader reader(data);
    quint32 number = 0;
    int wireType = 0;
    dim.reset();
    while (reader.next(number, wireType)) {
        if (number == 1 && wireType == 0) { // dim_value
            quint64 value = 0;
            if (!reader.varint(value))
                return false;
            dim = qint64(value);
        } else if (!reader.skip(wireType)) {
            return false;
        }
    }
    return !reader.failed();
}

// ValueInfoProto { name = 1; type = 2 { tensor_type = 1 { shape = 2 { dim = 1 } } } }
bool readValueInfo(QByteArrayView data, OnnxTensor& tensor)
{
    // At each level, fields that do not matter are accepted by returning true; only a damaged
    // nested message returns false. Dimensions are appended in file order, so dims[0] is the
    // batch.
    return eachMessageField(data, [&](quint32 number, QByteArrayView value) {
        if (number == 1) {
            tensor.name = QString::fromUtf8(value);
            return true;
        }
        if (number != 2)
            return true;
        return eachMessageField(value, [&](quint32 typeField, QByteArrayView tensorType) {
            if (typeField != 1)
                return true;
            return eachMessageField(tensorType, [&](quint32 tensorField, QByteArrayView shape) {
                if (tensorField != 2)
                    return true;
                return eachMessageField(shape, [&](quint32 shapeField, QByteArrayView dimension) {
                    if (shapeField != 1)
                        return true;
                    std::optional<qint64> dim;
                    if (!readDimension(dimension, dim))
                        return false;
                    tensor.dims.push_back(dim);
                    return true;
                });
            });
        });
    });
}

// TensorProto's name is field 8.
bool readInitializerName(QByteArrayView data, QStringList& names)
{
    // Fields other than 8 are accepted and ignored.
    return eachMessageField(data, [&](quint32 number, QByteArrayView value) {
        if (number == 8)
            names << QString::fromUtf8(value);
        return true;
    });
}

// For example, dims 1, open and 128 print as "[1, ?, 128]".
QString shapeText(const OnnxTensor& tensor)
{
    QStringList dims;
    for (const auto& dim : tensor.dims)
        dims << (dim ? QString::number(*dim) : QStringLiteral("?"));
    return QLatin1Char('[') + dims.join(QStringLiteral(", ")) + QLatin1Char(']');
}

Status refuse(const QString& path, const QString& why)
{
    // Every refusal names the file with native separators and gives the reason after a colon.
    return Error::platform(QStringLiteral("%1 cannot be used as the face network: %2").arg(QDir::toNativeSeparators(path), why));
}

} // namespace

Result<OnnxSignature> readOnnxSignature(QByteArrayView data)
{
    // Every damaged or unexpected structure returns this same error.
    const Error notOnnx = Error::platform(QStringLiteral("it is not an ONNX network."));
    bool sawGraph = false;
    bool sawVersion = false;
    OnnxSignature signature;
    QStringList weights;
    Reader top(data);
    quint32 number = 0;
    int wireType = 0;
    while (top.next(number, wireType)) {
        if (number == 1 && wireType == 0) { // ir_version
            quint64 version = 0;
            if (!top.varint(version))
                return notOnnx;
            // ir_version must be between 1 and 99. The file is accepted only if such a version and
            // at least one graph were seen.
            sawVersion = version > 0 && version < 100;
            continue;
        }
        if (number != 7 || wireType != 2) {
            if (!top.skip(wireType))
                return notOnnx;
            continue;
        }
        QByteArrayView graph;
        if (!top.bytes(graph))
            return notOnnx;
        sawGraph = true;
        // Inside the graph, field 5 holds the initialisers (the weights), 11 the inputs and 12 the
        // outputs; all other fields are skipped. A second graph field adds to the same lists.
        const bool ok = eachMessageField(graph, [&](quint32 field, QByteArrayView value) {
            if (field == 5)
                return readInitializerName(value, weights);
            if (field == 11 || field == 12) {
                OnnxTensor tensor;
                if (!readValueInfo(value, tensor))
                    return false;
                (field == 11 ? signature.inputs : signature.outputs).push_back(std::move(tensor));
            }
            return true;
        });
        if (!ok)
            return notOnnx;
    }
    if (top.failed() || !sawGraph || !sawVersion)
        return notOnnx;
    // Older files list their weights among the inputs as well.
    std::erase_if(signature.inputs, [&](const OnnxTensor& t) { return weights.contains(t.name); });
    // Once the weights are removed, a network left with no input or no output is not usable here.
    if (signature.inputs.empty() || signature.outputs.empty())
        return notOnnx;
    return signature;
}

Status checkFaceNetwork(const QString& path)
{
    auto data = FileUtil::readAll(path, kLargestNetwork);
    if (!data) {
        // The bounded read fails for a missing or unreadable file and also for one that is too
        // large. The size is checked so the user is told which case applies; a 600 MB file, for
        // example, is over the 512 MiB limit.
        if (QFileInfo(path).isFile() && QFileInfo(path).size() > kLargestNetwork)
            return refuse(path, QStringLiteral("it is larger than any face network."));
        return data.error();
    }
    auto signature = readOnnxSignature(*data);
    if (!signature)
        return refuse(path, signature.error().message());

    // The input must be one image with three channels of inputSize × inputSize. Because only
    // dims[0] may be open, [?, 3, inputSize, inputSize] passes, while an open later dimension, a
    // different rank or a second input fails.
    const std::array<qint64, 4> wanted { 1, 3, FaceRecognitionModel::inputSize, FaceRecognitionModel::inputSize };
    const OnnxTensor& input = signature->inputs.front();
    bool inputFits = signature->inputs.size() == 1 && input.dims.size() == wanted.size();
    for (std::size_t i = 0; inputFits && i < wanted.size(); ++i) {
        // Only the batch may be left open.
        inputFits = input.dims[i] ? *input.dims[i] == wanted[i] : i == 0;
    }
    if (!inputFits) {
        QStringList shapes;
        for (const OnnxTensor& t : signature->inputs)
            shapes << shapeText(t);
        return refuse(path, QStringLiteral("its input is %1; it must be one image of [1, 3, 112, 112].").arg(shapes.join(QStringLiteral(", "))));
    }
    const OnnxTensor& output = signature->outputs.front();
    // Multiplies every size after the batch: [1, 128] gives 128 and passes, while [1, 8, 8] gives
    // 64 and is refused. An open size, or an output with fewer than two dimensions, skips this
    // check and leaves it to the test run.
    qint64 declared = 1;
    bool open = false;
    for (std::size_t i = 1; i < output.dims.size(); ++i) {
        if (output.dims[i])
            declared *= *output.dims[i];
        else
            open = true;
    }
    if (!open && output.dims.size() >= 2 && declared < FaceRecognitionModel::dimension)
        return refuse(path, QStringLiteral("its output %1 gives %2 values per image; at least 128 are needed.")
                                .arg(shapeText(output))
                                .arg(declared));

    // What the application will do with it: load it and run it.
    OpenCvFaceModelRunner runner;
    // The declared shapes can still differ from what actually runs. The file is therefore loaded
    // the way the application loads it and run once on an all-zero image.
    if (auto loaded = runner.load(path); !loaded)
        return refuse(path, QStringLiteral("it cannot be loaded: %1").arg(loaded.error().message()));
    const std::vector<float> blank(std::size_t(FaceRecognitionModel::inputLength), 0.0f);
    // Uses the names the runner reports, and the model's default names when it reports none.
    const QString inputName = runner.inputName().value_or(FaceRecognitionModel::defaultInputName);
    const QString outputName = runner.outputName().value_or(FaceRecognitionModel::defaultOutputName);
    static constexpr std::array<int, 4> shape { 1, 3, FaceRecognitionModel::inputSize, FaceRecognitionModel::inputSize };
    auto values = runner.predict(inputName, blank, shape, outputName);
    if (!values)
        return refuse(path, QStringLiteral("it does not run on a 112 × 112 image: %1").arg(values.error().message()));
    // The length of the real output is the final test.
    if (values->size() < std::size_t(FaceRecognitionModel::dimension))
        return refuse(path, QStringLiteral("it gives %1 values per image; at least 128 are needed.").arg(values->size()));
    return Status::success();
}

ModelInstallTargets modelInstallTargets(const std::optional<QString>& bundledModelPath, const std::optional<QString>& supportDirectory)
{
    // bundleResources is the folder that holds the bundled model. If the guardian configuration
    // cannot be read, has an empty guardianAppPath, or names a path without Contents/MacOS, this
    // bundle stays the only target.
    ModelInstallTargets targets;
    if (bundledModelPath)
        targets.bundleResources = QFileInfo(*bundledModelPath).absolutePath();
    if (!supportDirectory)
        return targets;
    // Deletion protection is on when its configuration names a guardian copy that exists.
    auto config = FileUtil::readAll(QDir(*supportDirectory).filePath(QStringLiteral("deletion-guardian.json")), 1024 * 1024);
    if (!config)
        return targets;
    const QJsonObject object = QJsonDocument::fromJson(*config).object();
    const QString guardianApp = object.value(QStringLiteral("guardianAppPath")).toString();
    if (guardianApp.isEmpty() || !QFileInfo(guardianApp + QStringLiteral("/Contents/MacOS")).isDir())
        return targets;
    const QString resources = QDir::cleanPath(guardianApp + QStringLiteral("/Contents/Resources"));
    // The paths are compared canonically, so a guardian that is this same bundle, even reached
    // through a link, is not written twice. When this bundle's folder has no canonical path, the
    // guardian's folder is kept as a target.
    const QString own = targets.bundleResources ? QFileInfo(*targets.bundleResources).canonicalFilePath() : QString();
    if (own.isEmpty() || QFileInfo(resources).canonicalFilePath() != own)
        targets.guardianResources = resources;
    return targets;
}

Result<QStringList> installFaceNetwork(const QString& source, const ModelInstallTargets& targets)
{
    // Returns the paths written, with this bundle's first.
    if (!targets.bundleResources) {
        return Error::platform(QStringLiteral("This qeltvault is not inside the application bundle, so there is no place the "
                                              "application loads the network from. Run the qeltvault inside "
                                              "“QELT Vault.app/Contents/MacOS”."));
    }
    if (auto checked = checkFaceNetwork(source); !checked)
        return checked.error();
    // The file is read again after the check, with the same size limit.
    auto data = FileUtil::readAll(source, kLargestNetwork);
    if (!data)
        return data.error();

    QStringList written;
    QStringList folders { *targets.bundleResources };
    if (targets.guardianResources)
        folders << *targets.guardianResources;
    for (const QString& folder : folders) {
        const QString destination = QDir(folder).filePath(FaceRecognitionModel::resourceName);
        // The folder is created if it is missing, and the new file gets mode 0644, which lets
        // every user read it.
        Status status = FileUtil::makePath(folder);
        if (status)
            status = FileUtil::writeAtomically(destination, *data, 0644);
        if (!status) {
            QString message = status.error().message();
            // A bundle installed for all users belongs to root.
            const QString existing = QFileInfo::exists(folder) ? folder : QFileInfo(folder).absolutePath();
            if (::geteuid() != 0 && ::access(QFile::encodeName(existing).constData(), W_OK) != 0) {
                message += QStringLiteral(" The application is installed for all users: run this command as root (for "
                                          "example with sudo).");
            }
            return Error::platform(message);
        }
        written << destination;
    }
    return written;
}

} // namespace Quillbox::Cli
