/*
 * Converts a face enrollment to compact JSON and back, and decides whether a decoded record can be
 * used. fromJson checks each field's JSON type and the ranges of version and createdAt, but not
 * the number or length of the samples. isCompatible adds those checks along with the version and
 * model identifier, so a parsed record should pass through it before use, as
 * FaceAuthManager::loadEnrollment does.
 */
#include "FaceEnrollment.h"

#include "FaceRecognitionModel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>

namespace Quillbox {

namespace {

// 2001-01-01T00:00:00Z in Unix seconds: the epoch of the stored dates.
constexpr double kReferenceDateOffset = 978307200.0;
// Must equal FaceAuthManager::requiredSampleCount, or every saved enrollment would fail
// isCompatible.
constexpr int kRequiredSamples = 5;

Error decodingError(const QString& detail)
{
    return Error::platform(QStringLiteral("The face enrollment could not be read because it is missing or damaged: %1").arg(detail));
}

} // namespace

bool FaceEnrollment::isCompatible() const
{
    // A mismatch in version, model identifier or sample count rejects the record.
    if (version != currentVersion || model != modelIdentifier || samples.size() != std::size_t(kRequiredSamples))
        return false;
    for (const auto& sample : samples) {
        if (sample.size() != std::size_t(FaceRecognitionModel::dimension))
            return false;
    }
    return true;
}

QByteArray FaceEnrollment::toJson() const
{
    QJsonArray sampleArray;
    for (const auto& sample : samples) {
        QJsonArray values;
        for (float v : sample)
            values.append(double(v));
        sampleArray.append(values);
    }
    QJsonObject object;
    object.insert(QStringLiteral("version"), version);
    object.insert(QStringLiteral("model"), model);
    // Stored as seconds relative to the reference epoch: a time 60 s after it is stored as 60.0.
    object.insert(QStringLiteral("createdAt"), double(createdAt.toMSecsSinceEpoch()) / 1000.0 - kReferenceDateOffset);
    object.insert(QStringLiteral("samples"), sampleArray);
    object.insert(QStringLiteral("acceptThreshold"), double(acceptThreshold));
    object.insert(QStringLiteral("meanSimilarity"), double(meanSimilarity));
    object.insert(QStringLiteral("minSimilarity"), double(minSimilarity));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

Result<FaceEnrollment> FaceEnrollment::fromJson(const QByteArray& json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return decodingError(parseError.errorString());
    if (!document.isObject())
        return decodingError(QStringLiteral("not an object"));
    const QJsonObject object = document.object();

    // Returns any JSON number; a missing key or any other type gives absent.
    auto number = [&](const char* key) -> std::optional<double> {
        const QJsonValue value = object.value(QLatin1StringView(key));
        if (!value.isDouble())
            return std::nullopt;
        return value.toDouble();
    };

    FaceEnrollment enrollment;
    const auto version = number("version");
    // The version must be a whole number within ±9e15, which keeps it exactly representable in a
    // double and within qint64.
    if (!version || *version != std::trunc(*version) || std::abs(*version) > 9.0e15)
        return decodingError(QStringLiteral("“version”"));
    enrollment.version = qint64(*version);

    const QJsonValue model = object.value(QLatin1StringView("model"));
    if (!model.isString())
        return decodingError(QStringLiteral("“model”"));
    enrollment.model = model.toString();

    const auto createdAt = number("createdAt");
    // The ±1e11-second bound keeps the millisecond value near 1e14 and inside qint64. A stored
    // 60.5 decodes to the reference epoch plus 60 500 ms.
    if (!createdAt || !std::isfinite(*createdAt) || std::abs(*createdAt) > 1.0e11)
        return decodingError(QStringLiteral("“createdAt”"));
    enrollment.createdAt = QDateTime::fromMSecsSinceEpoch(qint64(std::llround((*createdAt + kReferenceDateOffset) * 1000.0)), Qt::UTC);

    const QJsonValue samples = object.value(QLatin1StringView("samples"));
    if (!samples.isArray())
        return decodingError(QStringLiteral("“samples”"));
    // Any number of samples of any length is accepted here; isCompatible enforces the shape.
    for (const QJsonValue& sample : samples.toArray()) {
        if (!sample.isArray())
            return decodingError(QStringLiteral("“samples”"));
        std::vector<float> values;
        for (const QJsonValue& value : sample.toArray()) {
            if (!value.isDouble())
                return decodingError(QStringLiteral("“samples”"));
            values.push_back(float(value.toDouble()));
        }
        enrollment.samples.push_back(std::move(values));
    }

    const auto accept = number("acceptThreshold");
    const auto mean = number("meanSimilarity");
    const auto minimum = number("minSimilarity");
    // The three similarity values only need to be numbers; their ranges are not checked.
    if (!accept || !mean || !minimum)
        return decodingError(QStringLiteral("similarity fields"));
    enrollment.acceptThreshold = float(*accept);
    enrollment.meanSimilarity = float(*mean);
    enrollment.minSimilarity = float(*minimum);
    return enrollment;
}

} // namespace Quillbox
