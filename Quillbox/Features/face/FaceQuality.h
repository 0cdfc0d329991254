#pragma once

#include <QRectF>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace Quillbox {

// Why a camera frame is not good enough. An option set: a frame may carry several flags.
struct FaceQuality {
    enum Flag : qint64 {
        noFace = 1,
        multipleFaces = 2,
        tooSmall = 4,
        tooClose = 8,
        nearEdge = 16,
        missingLandmarks = 32,
        lowLight = 64,
        overexposed = 128,
        blurry = 256,
        lowContrast = 512,
        extractionFailed = 1024,
    };
    static constexpr qint64 blocking = 2047; // all eleven flags

    qint64 rawValue = 0;

    constexpr FaceQuality() = default;
    constexpr explicit FaceQuality(qint64 raw) : rawValue(raw) {}
    constexpr FaceQuality(Flag flag) : rawValue(flag) {} // NOLINT(google-explicit-constructor): flags convert like an option set

    [[nodiscard]] constexpr bool contains(Flag flag) const { return (rawValue & flag) == flag; }
    constexpr void insert(Flag flag) { rawValue |= flag; }
    [[nodiscard]] constexpr bool isEmpty() const { return rawValue == 0; }
    [[nodiscard]] constexpr bool allowsMatching() const { return (rawValue & blocking) == 0; }
    // The advice for the most important problem present.
    [[nodiscard]] QString guidance() const;

    friend constexpr FaceQuality operator|(FaceQuality a, FaceQuality b) { return FaceQuality(a.rawValue | b.rawValue); }
    friend constexpr bool operator==(FaceQuality, FaceQuality) = default;
};

// Everything the face flows learn from one frame. They decide from this alone.
struct FaceFrameResult {
    qint64 faceCount = 0;
    std::optional<QRectF> faceBox; // source pixels, origin top-left
    FaceQuality quality;
    std::optional<std::vector<float>> descriptor; // 128 values, unit length
    std::optional<float> eyeAspectRatio;
    float faceWidthFraction = 0;
    float brightness = 0; // 0…1, mean grey inside the face ellipse of the aligned crop
    float sharpness = 0; // Laplacian variance inside the inner ellipse
    std::optional<float> rollDegrees;
    std::optional<float> yawDegrees;
    std::optional<float> pitchDegrees;
    double timestamp = 0; // seconds on the monotonic media clock

    [[nodiscard]] bool allowsMatching() const { return quality.allowsMatching() && descriptor.has_value(); }
    [[nodiscard]] bool allowsEnrollment() const
    {
        return allowsMatching() && faceWidthFraction >= 0.22f && faceWidthFraction <= 0.8f;
    }
};

} // namespace Quillbox
