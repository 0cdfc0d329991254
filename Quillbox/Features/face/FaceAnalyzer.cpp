/*
 * Analyses one BGRA camera frame for face unlock. process reads the frame, asks a landmark
 * detector for faces, keeps the largest one, converts its box and eye landmarks to top-left pixel
 * coordinates, and raises quality flags along the way. The two eye centres feed align, which
 * resamples the frame into a fixed-size RGB crop with the eyes on the template positions.
 * imageMetrics then scores that crop, and the recognition model turns it into a descriptor. Every
 * problem becomes a FaceQuality flag on the returned result, and the later steps are skipped once
 * landmarks are missing.
 */
#include "FaceAnalyzer.h"

#include "Quillbox/Core/platform/face/DlibFaceLandmarkDetector.h"

#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace Quillbox {

namespace {

// Template geometry, derived from the two template eyes.
constexpr double kTemplateMidX = 55.9132;
constexpr double kTemplateMidY = 51.59885;
// Dx and Dy are the right template eye minus the left one (73.5318 − 38.2946, 51.5014 − 51.6963),
// and the mid values are their midpoint, which align maps onto the midpoint of the source eyes.
constexpr double kTemplateDx = 35.2372;
constexpr double kTemplateDy = -0.1949;
// Equals −atan2(kTemplateDy, kTemplateDx). Adding it to the source eye angle in align makes the
// slightly tilted template eye line, not a level one, land on the source eyes.
constexpr double kTemplateAngleCorrection = 0.005531030062451411; // minus the template eye line's angle

// Pixels in one aligned crop, which holds three floats per pixel. This is also the count align
// returns when it cannot sample at all.
constexpr int kCropSamples = FaceAnalyzer::size * FaceAnalyzer::size;

// Builds a result that carries only a timestamp and one quality flag, for frames that stop before
// any face is measured.
FaceFrameResult emptyResult(FaceQuality quality, double timestamp)
{
    FaceFrameResult result;
    result.quality = quality;
    result.timestamp = timestamp;
    return result;
}

struct EyePoints {
    std::vector<QPointF> points; // image pixels, origin top-left
    // Mean of the points, filled in by toPixels inside process.
    QPointF centre;
};

// (maxY − minY) ÷ (maxX − minX) over one eye's points.
std::optional<float> eyeAspectRatio(const std::vector<QPointF>& points)
{
    // Empty lists, and points with no horizontal spread, give no ratio instead of a division by
    // zero. For example, an eye 20 px wide and 6 px tall gives 0.3.
    if (points.empty())
        return std::nullopt;
    double minX = points.front().x(), maxX = minX, minY = points.front().y(), maxY = minY;
    for (const QPointF& p : points) {
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
    }
    if (maxX <= minX)
        return std::nullopt;
    return float((maxY - minY) / (maxX - minX));
}

} // namespace

bool FaceAnalyzer::debugTiming()
{
    // A function-local static, so C++ initialises it thread-safely on the first call, and later
    // changes to the environment have no effect.
    static const bool enabled = qEnvironmentVariableIsSet("QUILLBOX_FACE_TIMING");
    return enabled;
}

double FaceAnalyzer::mediaTime()
{
    // steady_clock's epoch is unspecified, so this value only means something as a difference
    // between two calls, such as two frame timestamps.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

FaceAnalyzer::FaceAnalyzer() = default;

// Only the addresses are stored, so the detector and model must outlive the analyser.
FaceAnalyzer::FaceAnalyzer(FaceLandmarkDetector& detector, const FaceRecognitionModel& model, std::optional<bool> timing,
                           std::FILE* timingOutput)
    : m_detector(&detector)
    , m_model(&model)
    , m_timing(timing)
    , m_timingOutput(timingOutput)
{
}

// Stops at the first fatal problem with a near-empty result. Otherwise it fills in the face count,
// box, eye ratio, brightness, sharpness and descriptor while adding quality flags, so several
// flags can be set at once.
FaceFrameResult FaceAnalyzer::process(const PixelBuffer& pixelBuffer, bool includePose, std::optional<double> timestamp) const
{
    Q_UNUSED(includePose) // no caller asks for pose; the angles stay absent
    const double time = timestamp.value_or(mediaTime());
    // Other layouts, unmapped buffers, empty frames and rows that run past the mapped
    // bytes are all unreadable frames.
    if (!pixelBuffer.isReadableBgra())
        return emptyResult(FaceQuality::extractionFailed, time);

    const int width = pixelBuffer.width;
    const int height = pixelBuffer.height;
    const double W = width;
    const double H = height;

    const auto start = std::chrono::steady_clock::now();
    FaceLandmarkDetector& detector = m_detector ? *m_detector : DlibFaceLandmarkDetector::shared();
    auto detected = detector.detectLandmarks(pixelBuffer);
    // A failed detection (an absent result) counts as an unreadable frame, while an empty list
    // further down means no face was found.
    if (!detected)
        return emptyResult(FaceQuality::extractionFailed, time);
    const auto detectEnd = std::chrono::steady_clock::now();

    std::vector<FaceObservation> faces = std::move(*detected);
    // Sorts by box area, largest first. stable_sort keeps the detector's order between equal
    // areas, so the face chosen for analysis is repeatable.
    std::stable_sort(faces.begin(), faces.end(), [](const FaceObservation& a, const FaceObservation& b) {
        return a.boundingBox.width() * a.boundingBox.height() > b.boundingBox.width() * b.boundingBox.height();
    });
    if (faces.empty())
        return emptyResult(FaceQuality::noFace, time);

    FaceFrameResult result;
    result.timestamp = time;
    result.faceCount = qint64(faces.size());
    // Extra faces only add a flag; analysis still goes ahead on the largest one.
    if (faces.size() >= 2)
        result.quality.insert(FaceQuality::multipleFaces);
    const FaceObservation& face = faces.front();

    // The box is normalised to the frame (0…1) with its origin at the bottom-left, as the 1 − maxY
    // flip below shows.
    const double minX = face.boundingBox.x();
    const double minY = face.boundingBox.y();
    const double w = face.boundingBox.width();
    const double h = face.boundingBox.height();
    const double maxX = minX + w;
    const double maxY = minY + h;
    // Width as a share of the frame width, since the box is normalised. For example, 0.1 flags
    // tooSmall and 0.9 flags tooClose.
    result.faceWidthFraction = float(w);
    if (result.faceWidthFraction < 0.15f)
        result.quality.insert(FaceQuality::tooSmall);
    if (result.faceWidthFraction > 0.85f)
        result.quality.insert(FaceQuality::tooClose);
    // Any side within 2% of the frame border counts as near the edge.
    if (minX < 0.02 || maxX > 0.98 || minY < 0.02 || maxY > 0.98)
        result.quality.insert(FaceQuality::nearEdge);
    // Converts to top-left pixel coordinates. A box with y 0.2 and height 0.5 in a frame 1000
    // pixels high has its top at (1 − 0.7) × 1000 = 300.
    result.faceBox = QRectF(minX * W, (1.0 - maxY) * H, w * W, h * H);

    // Returns a copy of the result so far with the flag added, so the face box, face count and
    // earlier flags are kept.
    auto missingLandmarks = [&result] {
        result.quality.insert(FaceQuality::missingLandmarks);
        return result; // descriptor, eye ratio and measures are still unset
    };
    // Both eyes must be present and non-empty. This check also keeps toPixels from dividing by
    // zero.
    if (!face.landmarks || !face.landmarks->leftEye || !face.landmarks->rightEye || face.landmarks->leftEye->empty()
        || face.landmarks->rightEye->empty())
        return missingLandmarks();

    // Landmarks are normalised within the face box, so each is scaled by the box, offset by its
    // corner, then scaled to pixels with y flipped. A point at x 0.5 in a box starting at 0.3 with
    // width 0.4 lands at 0.5 of the frame, pixel 640 of 1280.
    auto toPixels = [&](const std::vector<QPointF>& normalised) {
        EyePoints eye;
        eye.points.reserve(normalised.size());
        double sumX = 0, sumY = 0;
        for (const QPointF& p : normalised) {
            const QPointF pixel((minX + p.x() * w) * W, (1.0 - (minY + p.y() * h)) * H);
            sumX += pixel.x();
            sumY += pixel.y();
            eye.points.push_back(pixel);
        }
        eye.centre = QPointF(sumX / double(normalised.size()), sumY / double(normalised.size()));
        return eye;
    };
    const EyePoints left = toPixels(*face.landmarks->leftEye);
    const EyePoints right = toPixels(*face.landmarks->rightEye);
    // Eye centres closer than 12 pixels are treated as unusable landmarks. This also guarantees
    // that align gets two distinct points to build its transform from.
    if (std::hypot(right.centre.x() - left.centre.x(), right.centre.y() - left.centre.y()) < 12.0)
        return missingLandmarks();

    // Both ratios are averaged when both exist; otherwise whichever one exists is used, and the
    // result is absent when neither does.
    const std::optional<float> leftRatio = eyeAspectRatio(left.points);
    const std::optional<float> rightRatio = eyeAspectRatio(right.points);
    if (leftRatio && rightRatio)
        result.eyeAspectRatio = (*leftRatio + *rightRatio) / 2.0f;
    else
        result.eyeAspectRatio = leftRatio ? leftRatio : rightRatio;

    // Pair the eye on the image's left with the template's left eye, whatever the
    // detector calls it.
    const bool detectorOrder = left.centre.x() <= right.centre.x();
    // Without this swap, a detector whose left eye lies on the image's right would give a source
    // angle near half a turn, and align would produce an upside-down crop.
    const QPointF sourceLeft = detectorOrder ? left.centre : right.centre;
    const QPointF sourceRight = detectorOrder ? right.centre : left.centre;

    // Zero-filled, so anything align leaves unwritten reads as black.
    std::vector<float> crop(std::size_t(kCropSamples) * 3, 0.0f);
    const int outOfBounds = align(pixelBuffer.base, width, height, pixelBuffer.bytesPerRow, sourceLeft, sourceRight, crop.data());
    // If more than a quarter of the crop was sampled from outside the frame (and clamped to the
    // border), the face also counts as near the edge.
    if (outOfBounds > kCropSamples / 4)
        result.quality.insert(FaceQuality::nearEdge);

    // Brightness runs from 0 to 1, so 0.22 is a mean grey of about 56 out of 255. Contrast is a
    // grey standard deviation, and sharpness is a Laplacian variance.
    const ImageMetrics metrics = imageMetrics(crop.data());
    if (metrics.brightness < 0.22f)
        result.quality.insert(FaceQuality::lowLight);
    if (metrics.brightness > 0.92f)
        result.quality.insert(FaceQuality::overexposed);
    if (metrics.contrast < 8.0f)
        result.quality.insert(FaceQuality::lowContrast);
    if (metrics.sharpness < 18.0f)
        result.quality.insert(FaceQuality::blurry);
    result.brightness = metrics.brightness;
    result.sharpness = metrics.sharpness;

    const FaceRecognitionModel& model = m_model ? *m_model : FaceRecognitionModel::shared();
    // The descriptor is computed even when earlier quality flags are set. Only a missing
    // descriptor adds extractionFailed here.
    result.descriptor = model.embedding(crop);
    if (!result.descriptor)
        result.quality.insert(FaceQuality::extractionFailed);

    // An injected timing choice wins over the environment switch, and a null output stream turns
    // the line off. "detect" covers only detectLandmarks; "total" runs up to this point.
    if (m_timing.value_or(debugTiming()) && m_timingOutput) {
        const auto end = std::chrono::steady_clock::now();
        std::fprintf(m_timingOutput, "FACE detect=%.1fms total=%.1fms quality=%lld\n",
                     std::chrono::duration<double, std::milli>(detectEnd - start).count(),
                     std::chrono::duration<double, std::milli>(end - start).count(), static_cast<long long>(result.quality.rawValue));
        std::fflush(m_timingOutput);
    }
    return result;
}

int FaceAnalyzer::align(const std::uint8_t* base, int width, int height, qsizetype stride, QPointF sourceLeft, QPointF sourceRight,
                        float* output)
{
    // About 35.2377, the distance between the two template eyes.
    const double templateDistance = std::sqrt(kTemplateDx * kTemplateDx + kTemplateDy * kTemplateDy);
    const double dx = sourceRight.x() - sourceLeft.x();
    const double dy = sourceRight.y() - sourceLeft.y();
    const double sourceDistance = std::sqrt(dx * dx + dy * dy);
    // Coincident eyes, NaN distances or an empty frame: nothing is sampled, and every sample is
    // reported as outside.
    if (!(sourceDistance > 0) || !(templateDistance > 0) || width <= 0 || height <= 0)
        return kCropSamples;

    // Angle of the source eye line, corrected by the template's own small tilt, so rotating
    // template offsets by it lines them up with the source eyes.
    const double theta = std::atan2(dy, dx) + kTemplateAngleCorrection;
    // Template units per source pixel. Source eyes 70.48 px apart give a scale of about 0.5, so
    // each crop pixel steps about two source pixels.
    const double scale = templateDistance / sourceDistance;
    const double cx = (sourceLeft.x() + sourceRight.x()) / 2.0;
    const double cy = (sourceLeft.y() + sourceRight.y()) / 2.0;
    const double cosTheta = std::cos(theta);
    const double sinTheta = std::sin(theta);
    const double maxX = double(width - 1);
    const double maxY = double(height - 1);

    int outOfBounds = 0;
    for (int y = 0; y < size; ++y) {
        // Inverse mapping: each crop pixel's offset from the template eye midpoint is scaled to
        // source size, rotated, then added to the source midpoint, so every output pixel gets
        // exactly one sample.
        const double ty = (double(y) - kTemplateMidY) / scale;
        for (int x = 0; x < size; ++x) {
            const double tx = (double(x) - kTemplateMidX) / scale;
            double sx = cx + cosTheta * tx - sinTheta * ty;
            double sy = cy + sinTheta * tx + cosTheta * ty;
            // NaN coordinates (from absurd eye positions) count as outside and sample pixel 0.
            if (!(sx >= 0) || !(sy >= 0) || !(sx <= maxX) || !(sy <= maxY))
                ++outOfBounds;
            // Clamping after the count keeps every read inside the buffer; samples that fall
            // outside repeat the nearest edge pixel.
            sx = std::isnan(sx) ? 0.0 : std::clamp(sx, 0.0, maxX);
            sy = std::isnan(sy) ? 0.0 : std::clamp(sy, 0.0, maxY);

            const int x0 = int(std::floor(sx));
            const int y0 = int(std::floor(sy));
            // Neighbours are clamped at the last column and row, where the weight fx or fy is then
            // zero anyway.
            const int x1 = std::min(width - 1, x0 + 1);
            const int y1 = std::min(height - 1, y0 + 1);
            const float fx = float(sx - double(x0));
            const float fy = float(sy - double(y0));
            const std::uint8_t* p00 = base + qsizetype(y0) * stride + qsizetype(x0) * 4;
            const std::uint8_t* p10 = base + qsizetype(y0) * stride + qsizetype(x1) * 4;
            const std::uint8_t* p01 = base + qsizetype(y1) * stride + qsizetype(x0) * 4;
            const std::uint8_t* p11 = base + qsizetype(y1) * stride + qsizetype(x1) * 4;
            // Interleaved RGB output: three floats per pixel, in row-major order.
            float* out = output + (qsizetype(y) * size + x) * 3;
            constexpr int channelOffsets[3] = { 2, 1, 0 }; // red, green, blue in BGRA
            for (int c = 0; c < 3; ++c) {
                const int o = channelOffsets[c];
                // Bilinear blend of the four neighbours, kept in the 0…255 byte range.
                out[c] = (1.0f - fy) * ((1.0f - fx) * float(p00[o]) + fx * float(p10[o]))
                    + fy * ((1.0f - fx) * float(p01[o]) + fx * float(p11[o]));
            }
        }
    }
    return outOfBounds;
}

// Converts the crop to grey using the Rec. 601 luma weights, then measures only an elliptical face
// region so that the background and corners don't skew the numbers.
FaceAnalyzer::ImageMetrics FaceAnalyzer::imageMetrics(const float* crop)
{
    constexpr int n = size;
    const float fn = float(n);
    std::vector<float> grey(std::size_t(n) * n);
    std::vector<float> ellipse(std::size_t(n) * n);
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            const std::size_t i = std::size_t(r) * n + c;
            grey[i] = 0.299f * crop[i * 3] + 0.587f * crop[i * 3 + 1] + 0.114f * crop[i * 3 + 2];
            // The ellipse is centred slightly below the middle (row 0.52n, column 0.5n) with radii
            // 0.47n and 0.46n; a value of 1 or less is inside.
            const float er = (float(r) - 0.52f * fn) / (0.47f * fn);
            const float ec = (float(c) - 0.5f * fn) / (0.46f * fn);
            ellipse[i] = er * er + ec * ec;
        }
    }

    int count = 0;
    float sum = 0, sumOfSquares = 0;
    for (std::size_t i = 0; i < grey.size(); ++i) {
        if (ellipse[i] <= 1.0f) {
            ++count;
            sum += grey[i];
            sumOfSquares += grey[i] * grey[i];
        }
    }
    ImageMetrics metrics;
    // If no pixel falls inside the ellipse, all three metrics stay at zero.
    if (count == 0)
        return metrics;
    const float mean = sum / float(count);
    metrics.brightness = mean / 255.0f;
    // Variance is computed as E[g²] − mean². Rounding can make it slightly negative, hence the
    // clamp before the square root.
    metrics.contrast = std::sqrt(std::max(0.0f, sumOfSquares / float(count) - mean * mean));

    int laplacianCount = 0;
    float laplacianSum = 0, laplacianSquares = 0;
    // The loops skip the outer ring so that the neighbours i ± 1 and i ± n stay inside the crop.
    for (int r = 1; r <= n - 2; ++r) {
        for (int c = 1; c <= n - 2; ++c) {
            const std::size_t i = std::size_t(r) * n + c;
            // A tighter mask than the one above (about 92% of the radii, √0.85) keeps the edges of
            // the face outline from inflating sharpness.
            if (ellipse[i] > 0.85f)
                continue;
            // Four-neighbour Laplacian: its variance is high when the crop has fine detail and low
            // when it is blurred.
            const float l = grey[i - n] + grey[i + n] + grey[i - 1] + grey[i + 1] - 4.0f * grey[i];
            ++laplacianCount;
            laplacianSum += l;
            laplacianSquares += l * l;
        }
    }
    if (laplacianCount > 0) {
        const float meanL = laplacianSum / float(laplacianCount);
        const float variance = laplacianSquares / float(laplacianCount) - meanL * meanL;
        // Clamps rounding noise below zero, as for contrast.
        metrics.sharpness = variance > 0 ? variance : 0.0f;
    }
    return metrics;
}

} // namespace Quillbox
