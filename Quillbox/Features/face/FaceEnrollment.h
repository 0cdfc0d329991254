#pragma once

#include "Quillbox/Core/common/Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <vector>

namespace Quillbox {

// The stored face enrollment: five descriptors and the threshold derived from them.
struct FaceEnrollment {
    static constexpr qint64 currentVersion = 1;
    static inline const QString modelIdentifier = QStringLiteral("sface-2021dec");

    qint64 version = currentVersion;
    QString model = modelIdentifier;
    QDateTime createdAt;
    std::vector<std::vector<float>> samples;
    float acceptThreshold = 0;
    float meanSimilarity = 0;
    float minSimilarity = 0;

    // Only records this build can match against.
    [[nodiscard]] bool isCompatible() const;

    // Compact JSON; createdAt as seconds since 2001-01-01T00:00:00Z.
    [[nodiscard]] QByteArray toJson() const;
    // All seven keys are required and must have the right types.
    [[nodiscard]] static Result<FaceEnrollment> fromJson(const QByteArray& json);
};

// A successful match of a live descriptor against an enrollment.
struct FaceMatch {
    float similarity = 0;
    qint64 templateIndex = 0;
};

} // namespace Quillbox
