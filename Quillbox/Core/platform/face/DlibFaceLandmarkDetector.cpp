// The only file that includes dlib: its headers are heavy and its code is built
// optimised even in debug builds (unoptimised it is far too slow for a live camera).
#include "DlibFaceLandmarkDetector.h"

#include <QFile>

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/serialize.h>

#include <chrono>
#include <exception>

namespace Quillbox {

namespace {

// Both starting indices assume the 68-point layout that ensureLoaded() insists on.
constexpr unsigned long kLeftEyeFirst = 36; // the eye on the image's left
constexpr unsigned long kRightEyeFirst = 42;
constexpr unsigned long kEyePointCount = 6;

double secondsSince(std::chrono::steady_clock::time_point start)
{
    // Uses the monotonic steady clock, so changing the wall clock during a detection cannot skew a
    // stage time.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// Held through one unique_ptr that ensureLoaded() sets only after the predictor has been read and
// checked. A non-null m_models therefore always has a usable predictor next to the detector.
struct DlibFaceLandmarkDetector::Models {
    dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
    dlib::shape_predictor predictor;
    dlib::array2d<unsigned char> grey; // reused between frames
};

DlibFaceLandmarkDetector& DlibFaceLandmarkDetector::shared()
{
    // A function-local static: built once, on the first call, even when several threads call at
    // once. It uses the default predictor path and loads nothing until the first detection.
    static DlibFaceLandmarkDetector instance;
    return instance;
}

DlibFaceLandmarkDetector::DlibFaceLandmarkDetector(QString predictorPath)
    : m_predictorPath(std::move(predictorPath))
{
}

DlibFaceLandmarkDetector::~DlibFaceLandmarkDetector() = default;

DlibFaceLandmarkDetector::StageTimes DlibFaceLandmarkDetector::lastStageTimes() const
{
    // Copied under the lock, so a detection running on another thread cannot hand back a
    // half-written pair.
    std::lock_guard guard(m_lock);
    return m_lastTimes;
}

Status DlibFaceLandmarkDetector::ensureLoaded()
{
    // Runs with m_lock held by detectLandmarks(). The models are built in a local and moved into
    // m_models only at the end, so any failure leaves m_models empty and stores the error, which
    // every later call returns at once.
    if (m_models)
        return {};
    if (m_loadError) // a missing or broken file stays broken; don't re-read 100 MB per frame
        return *m_loadError;
    if (!QFile::exists(m_predictorPath)) {
        m_loadError = Error::platform(QStringLiteral("The face landmark model “%1” is missing.").arg(m_predictorPath));
        return *m_loadError;
    }
    try {
        auto models = std::make_unique<Models>();
        dlib::deserialize(QFile::encodeName(m_predictorPath).toStdString()) >> models->predictor;
        // Indices 36 to 47 are eye contours only in the 68-point layout, so any other part count
        // is refused.
        if (models->predictor.num_parts() != 68) {
            m_loadError = Error::platform(QStringLiteral("The face landmark model “%1” does not have 68 points.").arg(m_predictorPath));
            return *m_loadError;
        }
        m_models = std::move(models);
    } catch (const std::exception& e) {
        m_loadError = Error::platform(QStringLiteral("The face landmark model could not be read: %1").arg(QString::fromLocal8Bit(e.what()).trimmed()));
        return *m_loadError;
    }
    return {};
}

Result<std::vector<FaceObservation>> DlibFaceLandmarkDetector::detectLandmarks(const PixelBuffer& frame)
{
    // Checked before the lock is taken, so a bad frame fails without waiting for or triggering the
    // model load.
    if (!frame.isReadableBgra())
        return Error::platform(QStringLiteral("The frame is not a readable BGRA image."));
    std::lock_guard guard(m_lock);
    if (auto loaded = ensureLoaded(); !loaded)
        return loaded.error();

    const int width = frame.width;
    const int height = frame.height;
    try {
        auto& grey = m_models->grey;
        grey.set_size(height, width);
        for (int y = 0; y < height; ++y) {
            // Rows are reached through bytesPerRow rather than width × 4, so padded rows still
            // line up.
            const std::uint8_t* row = frame.base + qsizetype(y) * frame.bytesPerRow;
            unsigned char* out = &grey[y][0];
            // The weights add up to 256 and the + 128 rounds: white gives (256 × 255 + 128) >> 8 =
            // 255, black gives 0.
            for (int x = 0; x < width; ++x, row += 4) // BT.601 weights in 8-bit fixed point
                out[x] = static_cast<unsigned char>((29 * row[0] + 150 * row[1] + 77 * row[2] + 128) >> 8);
        }

        const auto detectStart = std::chrono::steady_clock::now();
        const std::vector<dlib::rectangle> faces = m_models->detector(grey);
        m_lastTimes.detectSeconds = secondsSince(detectStart);

        const auto landmarkStart = std::chrono::steady_clock::now();
        std::vector<FaceObservation> observations;
        observations.reserve(faces.size());
        const double w = width;
        const double h = height;
        for (const dlib::rectangle& face : faces) {
            // dlib boxes are inclusive pixel rectangles with a top-left origin.
            const double minX = double(face.left()) / w;
            const double boxWidth = double(face.width()) / w;
            // Flips to a bottom-left origin in 0..1 units. In a 640×480 frame, a 100×100 box at
            // left 160, top 120 gives minX 0.25, boxWidth 0.15625, maxY 0.75, boxHeight about
            // 0.208 and minY about 0.542.
            const double maxY = 1.0 - double(face.top()) / h;
            const double boxHeight = double(face.height()) / h;
            const double minY = maxY - boxHeight;
            FaceObservation observation;
            observation.boundingBox = QRectF(minX, minY, boxWidth, boxHeight);

            const dlib::full_object_detection shape = m_models->predictor(grey, face);
            auto eye = [&](unsigned long first) {
                std::vector<QPointF> points;
                points.reserve(kEyePointCount);
                for (unsigned long i = first; i < first + kEyePointCount && i < shape.num_parts(); ++i) {
                    const dlib::point p = shape.part(i);
                    // Absent parts are dropped, so an eye may carry fewer than six points.
                    if (p == dlib::OBJECT_PART_NOT_PRESENT)
                        continue;
                    // Each point is relative to the face box: 0 at its left or bottom edge, 1 at
                    // its right or top, with y growing upward.
                    const double px = (double(p.x()) / w - minX) / boxWidth;
                    const double py = ((1.0 - double(p.y()) / h) - minY) / boxHeight;
                    points.emplace_back(px, py);
                }
                return points;
            };
            // A zero-sized box would divide by zero in eye(), so such a face keeps its box but
            // gets no landmarks.
            if (boxWidth > 0 && boxHeight > 0 && shape.num_parts() == 68)
                observation.landmarks = FaceLandmarks { eye(kLeftEyeFirst), eye(kRightEyeFirst) };
            observations.push_back(std::move(observation));
        }
        m_lastTimes.landmarkSeconds = secondsSince(landmarkStart);
        return observations;
    } catch (const std::exception& e) {
        // Any exception from conversion, detection or prediction becomes an error result instead
        // of leaving the call.
        return Error::platform(QStringLiteral("Face detection failed: %1").arg(QString::fromLocal8Bit(e.what()).trimmed()));
    }
}

} // namespace Quillbox
