/*
 * Loads an ONNX network from a file into OpenCV's DNN module on the CPU, and separately walks the
 * same bytes with a small protobuf reader to find the first declared graph input that is not a
 * weight and the first graph output. Callers can read those names back through inputName() and
 * outputName() and pass them to predict(). predict() wraps the caller's floats in a cv::Mat of the
 * given shape without copying, runs the network forward to the named output and returns a flat
 * float copy. load() clears the previous network and names first, so after a failed load predict()
 * reports that no network is loaded.
 */
#include "OpenCvFaceModelRunner.h"

#include "Quillbox/Core/common/FileUtil.h"

#include <QSet>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/dnn.hpp>

#include <cstdint>
#include <exception>

namespace Quillbox {

namespace {

// Just enough of the protobuf wire format to walk ModelProto → GraphProto → names.
// Every read is bounds-checked; anything malformed ends the walk.
class WireReader final {
public:
    // Only a view is kept: the bytes must outlive the reader, and every payload it hands out
    // points into them.
    explicit WireReader(QByteArrayView bytes) : m_data(bytes) {}

    [[nodiscard]] bool atEnd() const { return m_pos >= m_data.size(); }

    // Base-128 varint: seven bits per byte, lowest group first, high bit set while more bytes
    // follow. For example 0x96 0x01 reads as 0x16 | (1 << 7) = 150.
    bool varint(std::uint64_t& value)
    {
        value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (m_pos >= m_data.size())
                return false;
            const auto byte = static_cast<std::uint8_t>(m_data[m_pos++]);
            value |= std::uint64_t(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0)
                return true;
        }
        // Ten bytes cover shifts 0 to 63; a varint whose tenth byte still has its high bit set is
        // treated as malformed.
        return false;
    }

    // Reads one field; for length-delimited fields `payload` gets the bytes.
    bool field(std::uint32_t& number, QByteArrayView& payload)
    {
        std::uint64_t key = 0;
        if (!varint(key))
            return false;
        // The key packs the field number above a three-bit wire type: key 0x3A (58) is field 7
        // with type 2, the length-delimited graph of a model.
        number = static_cast<std::uint32_t>(key >> 3);
        payload = {};
        // Wire types 3, 4, 6 and 7 (groups and undefined types) are not handled, so they fail the
        // read and end any walk over the message.
        switch (key & 7) {
        case 0: {
            std::uint64_t ignored = 0;
            return varint(ignored);
        }
        case 1:
            return skip(8);
        case 5:
            return skip(4);
        case 2: {
            std::uint64_t length = 0;
            // The length is compared with what remains before slicing, so sliced() never reaches
            // past the end and a huge length fails instead of overflowing.
            if (!varint(length) || length > std::uint64_t(m_data.size() - m_pos))
                return false;
            payload = m_data.sliced(m_pos, qsizetype(length));
            m_pos += qsizetype(length);
            return true;
        }
        default:
            return false;
        }
    }

private:
    bool skip(qsizetype count)
    {
        if (count > m_data.size() - m_pos)
            return false;
        m_pos += count;
        return true;
    }

    QByteArrayView m_data;
    qsizetype m_pos = 0;
};

// The string in field 1 of a ValueInfoProto, or field 8 of a TensorProto.
QString nameField(QByteArrayView message, std::uint32_t wanted)
{
    WireReader reader(message);
    std::uint32_t number = 0;
    QByteArrayView payload;
    // The first field with the wanted number wins. A message without it, or one that stops parsing
    // first, yields an empty string, which readOnnxGraphNames then drops.
    while (!reader.atEnd() && reader.field(number, payload)) {
        if (number == wanted)
            return QString::fromUtf8(payload);
    }
    return {};
}

constexpr std::uint32_t kModelGraph = 7;
constexpr std::uint32_t kGraphInitializer = 5;
constexpr std::uint32_t kGraphInput = 11;
constexpr std::uint32_t kGraphOutput = 12;
constexpr std::uint32_t kValueInfoName = 1;
constexpr std::uint32_t kTensorName = 8;

} // namespace

// Two passes: the model's top level is scanned for the graph field, and the last one found is
// kept. Then the graph's inputs, outputs and initialisers are collected. Any malformed field at
// either level returns empty lists, and a model with no graph field yields an empty view, so both
// lists come back empty.
OnnxGraphNames readOnnxGraphNames(QByteArrayView model)
{
    QByteArrayView graph;
    {
        WireReader reader(model);
        std::uint32_t number = 0;
        QByteArrayView payload;
        while (!reader.atEnd()) {
            if (!reader.field(number, payload))
                return {};
            if (number == kModelGraph)
                graph = payload;
        }
    }
    std::vector<QString> inputs;
    OnnxGraphNames names;
    QSet<QString> initializers;
    WireReader reader(graph);
    std::uint32_t number = 0;
    QByteArrayView payload;
    while (!reader.atEnd()) {
        if (!reader.field(number, payload))
            return {};
        if (number == kGraphInput)
            inputs.push_back(nameField(payload, kValueInfoName));
        else if (number == kGraphOutput)
            names.outputs.push_back(nameField(payload, kValueInfoName));
        else if (number == kGraphInitializer)
            initializers.insert(nameField(payload, kTensorName));
    }
    // Older exporters list the weights among the inputs as well.
    for (QString& input : inputs) {
        // Example: inputs "data", "conv1.weight" with initialiser "conv1.weight" leave just
        // "data". Empty names are dropped here as well.
        if (!input.isEmpty() && !initializers.contains(input))
            names.inputs.push_back(std::move(input));
    }
    // Outputs are not filtered by initialisers, only emptied of nameless entries.
    std::erase_if(names.outputs, [](const QString& name) { return name.isEmpty(); });
    return names;
}

struct OpenCvFaceModelRunner::Network {
    cv::dnn::Net net;
};

OpenCvFaceModelRunner::OpenCvFaceModelRunner() = default;
OpenCvFaceModelRunner::~OpenCvFaceModelRunner() = default;

void OpenCvFaceModelRunner::setThreadCount(int count)
{
    // Zero or a negative count is passed as -1, which OpenCV takes as "use its default".
    cv::setNumThreads(count > 0 ? count : -1);
}

Status OpenCvFaceModelRunner::load(const QString& path)
{
    // Cleared before anything can fail, so no error path leaves the old network paired with new
    // names or the other way round.
    m_network.reset();
    m_inputName.reset();
    m_outputName.reset();
    auto bytes = FileUtil::readAll(path);
    if (!bytes)
        return bytes.error();
    // OpenCV reports parse failures on standard error as well as in the exception.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    try {
        auto network = std::make_unique<Network>();
        // Parsed from the bytes already in memory, so the file is read once for both the network
        // and the name walk.
        network->net = cv::dnn::readNetFromONNX(bytes->constData(), std::size_t(bytes->size()));
        if (network->net.empty())
            return Error::platform(QStringLiteral("The network file holds no layers."));
        network->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        network->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        m_network = std::move(network);
    } catch (const cv::Exception& e) {
        return Error::platform(QString::fromStdString(e.err).trimmed());
    } catch (const std::exception& e) {
        return Error::platform(QString::fromLocal8Bit(e.what()).trimmed());
    }
    // The names are read only after OpenCV accepted the network. If they do not parse, both stay
    // unset rather than failing the load.
    const OnnxGraphNames names = readOnnxGraphNames(*bytes);
    if (!names.inputs.empty())
        m_inputName = names.inputs.front();
    if (!names.outputs.empty())
        m_outputName = names.outputs.front();
    return {};
}

std::optional<QString> OpenCvFaceModelRunner::inputName() const
{
    return m_inputName;
}

std::optional<QString> OpenCvFaceModelRunner::outputName() const
{
    return m_outputName;
}

Result<std::vector<float>> OpenCvFaceModelRunner::predict(const QString& inputName, std::span<const float> input,
                                                          std::span<const int> shape, const QString& outputName)
{
    if (!m_network)
        return Error::platform(QStringLiteral("No network is loaded."));
    // Example: shape {1, 3, 112, 112} needs 37632 floats, 150528 bytes. Any side of zero or less
    // is refused before it can enter the product.
    std::size_t elements = 1;
    for (int side : shape) {
        if (side <= 0)
            return Error::platform(QStringLiteral("Invalid input shape."));
        elements *= std::size_t(side);
    }
    // An empty shape leaves elements at 1, so it is refused explicitly rather than matching a
    // one-float input.
    if (shape.empty() || elements != input.size())
        return Error::platform(QStringLiteral("The input does not match its shape."));
    try {
        // OpenCV only reads the blob; the const_cast avoids copying 150 KB per frame.
        const cv::Mat blob(int(shape.size()), shape.data(), CV_32F, const_cast<float*>(input.data()));
        cv::dnn::Net& net = m_network->net;
        net.setInput(blob, inputName.toStdString());
        cv::Mat output = net.forward(outputName.toStdString());
        if (output.empty())
            return std::vector<float> {};
        // Outputs of another depth are converted, and non-continuous ones cloned, so the flat
        // pointer walk below covers total() × channels() contiguous floats.
        if (output.depth() != CV_32F)
            output.convertTo(output, CV_32F);
        if (!output.isContinuous())
            output = output.clone();
        const auto* values = output.ptr<float>();
        // The result is the output flattened in OpenCV's row-major element order.
        return std::vector<float>(values, values + output.total() * std::size_t(output.channels()));
    } catch (const cv::Exception& e) {
        return Error::platform(QString::fromStdString(e.err).trimmed());
    } catch (const std::exception& e) {
        return Error::platform(QString::fromLocal8Bit(e.what()).trimmed());
    }
}

} // namespace Quillbox
