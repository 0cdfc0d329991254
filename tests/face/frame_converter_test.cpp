/*
 * Tests conversion of Qt video frames into BGRA, plus the Qt camera source on a machine without a
 * camera. Helpers build frames of one known colour in each common YUV and RGB layout, and JPEG
 * frames. The tests convert them and check size, exact alpha and colour within a small tolerance
 * at a few points. Larger frames are expected scaled down: 1280×720 and 1920×1080 become 640×360.
 * Invalid, undecodable or unsupported frames must give an empty result.
 */
#include "Quillbox/Core/platform/camera/QtCameraFrameSource.h"
#include "Quillbox/Core/platform/camera/VideoFrameConverter.h"

#include <QBuffer>
#include <QImage>
#include <QMediaDevices>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <gtest/gtest.h>

#include <cstring>

using namespace Quillbox;
using F = QVideoFrameFormat;

namespace {

// One colour, given both as RGB and as its BT.601 video-range YUV.
constexpr int kR = 200, kG = 100, kB = 50;
constexpr int kY = 123, kU = 91, kV = 175;

// The frame is unmapped before return, so the converter maps it again itself.
QVideoFrame makeFrame(QSize size, F::PixelFormat format, const std::function<void(QVideoFrame&)>& fill)
{
    QVideoFrame frame(F(size, format));
    EXPECT_TRUE(frame.map(QVideoFrame::WriteOnly));
    fill(frame);
    frame.unmap();
    return frame;
}

// Writes every byte of each row, padding included. The pattern restarts at each row's first byte,
// so multi-byte patterns stay aligned with pixels.
void fillPlane(QVideoFrame& f, int plane, int rows, const std::vector<std::uint8_t>& pattern)
{
    for (int y = 0; y < rows; ++y) {
        std::uint8_t* row = f.bits(plane) + qsizetype(y) * f.bytesPerLine(plane);
        for (qsizetype x = 0; x < f.bytesPerLine(plane); ++x)
            row[x] = pattern[std::size_t(x) % pattern.size()];
    }
}

QVideoFrame solidFrame(QSize size, F::PixelFormat format)
{
    // Chroma rows for 4:2:0 layouts are rounded up: a height of 47 gives 24, so the last luma row
    // still has chroma.
    const int h = size.height(), ch = (h + 1) / 2;
    return makeFrame(size, format, [&](QVideoFrame& f) {
        switch (format) {
        // A YUYV group of four bytes holds two pixels sharing one U and one V.
        case F::Format_YUYV:
            fillPlane(f, 0, h, { kY, kU, kY, kV });
            break;
        case F::Format_UYVY:
            fillPlane(f, 0, h, { kU, kY, kV, kY });
            break;
        // NV12 interleaves U and V in one plane; NV21 swaps their order.
        case F::Format_NV12:
            fillPlane(f, 0, h, { kY });
            fillPlane(f, 1, ch, { kU, kV });
            break;
        case F::Format_NV21:
            fillPlane(f, 0, h, { kY });
            fillPlane(f, 1, ch, { kV, kU });
            break;
        case F::Format_YUV420P:
            fillPlane(f, 0, h, { kY });
            fillPlane(f, 1, ch, { kU });
            fillPlane(f, 2, ch, { kV });
            break;
        // YV12 stores the V plane before U, the reverse of YUV420P.
        case F::Format_YV12:
            fillPlane(f, 0, h, { kY });
            fillPlane(f, 1, ch, { kV });
            fillPlane(f, 2, ch, { kU });
            break;
        case F::Format_BGRA8888:
        case F::Format_BGRX8888:
            fillPlane(f, 0, h, { kB, kG, kR, 255 });
            break;
        case F::Format_RGBA8888:
        case F::Format_RGBX8888:
            fillPlane(f, 0, h, { kR, kG, kB, 255 });
            break;
        // The 255 comes first here, so these layouts also put alpha or padding in the leading
        // byte.
        case F::Format_ARGB8888:
        case F::Format_XRGB8888:
            fillPlane(f, 0, h, { 255, kR, kG, kB });
            break;
        case F::Format_ABGR8888:
        case F::Format_XBGR8888:
            fillPlane(f, 0, h, { 255, kB, kG, kR });
            break;
        default:
            ADD_FAILURE() << "no pattern for this format";
        }
    });
}

// Encodes a solid image at quality 95 and copies it into the frame, zeroing the bytes after the
// JPEG data.
QVideoFrame jpegFrame(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "JPEG", 95));
    return makeFrame(size, F::Format_Jpeg, [&](QVideoFrame& f) {
        // A failure here returns from the lambda only; the frame is still returned and converted.
        ASSERT_GE(f.mappedBytes(0), data.size());
        std::memset(f.bits(0), 0, std::size_t(f.mappedBytes(0)));
        std::memcpy(f.bits(0), data.constData(), std::size_t(data.size()));
    });
}

void expectColour(const BgraFrame& image, int x, int y, int r, int g, int b, int tolerance)
{
    // Pixel at byte offset y × bytesPerRow + x × 4, in B, G, R, A order.
    const auto* p = reinterpret_cast<const std::uint8_t*>(image.bytes.constData()) + y * image.bytesPerRow + x * 4;
    EXPECT_NEAR(p[0], b, tolerance) << "blue";
    EXPECT_NEAR(p[1], g, tolerance) << "green";
    EXPECT_NEAR(p[2], r, tolerance) << "red";
    // Alpha must be exactly 255, even for X layouts whose fourth byte carries no alpha.
    EXPECT_EQ(p[3], 255) << "alpha";
}

TEST(VideoFrameConverter, EveryCommonCameraLayoutGivesTheSameBgraColour)
{
    const F::PixelFormat formats[] = { F::Format_YUYV,     F::Format_UYVY,     F::Format_NV12,     F::Format_NV21,
                                       F::Format_YUV420P,  F::Format_YV12,     F::Format_BGRA8888, F::Format_BGRX8888,
                                       F::Format_RGBA8888, F::Format_RGBX8888, F::Format_ARGB8888, F::Format_XRGB8888,
                                       F::Format_ABGR8888, F::Format_XBGR8888 };
    // The odd size checks rounding of half-width and half-height chroma at the edges.
    for (const QSize size : { QSize(64, 48), QSize(63, 47) }) {
        for (const F::PixelFormat format : formats) {
            SCOPED_TRACE(F::pixelFormatToString(format).toStdString() + " " + std::to_string(size.width()));
            const auto image = VideoFrameConverter::toBgra(solidFrame(size, format));
            ASSERT_TRUE(image);
            EXPECT_EQ(image->width, size.width());
            EXPECT_EQ(image->height, size.height());
            EXPECT_TRUE(image->buffer().isReadableBgra());
            for (const QPoint p : { QPoint(0, 0), QPoint(size.width() - 1, size.height() - 1), QPoint(size.width() / 2, 10) })
                expectColour(*image, p.x(), p.y(), kR, kG, kB, 3);
        }
    }
}

TEST(VideoFrameConverter, MjpegIsDecodedAndLargeFramesAreScaledDown)
{
    struct Case {
        QSize source;
        QSize expected;
    };
    // Frames larger than 640×480 shrink with their shape kept: 1280×720 becomes 640×360. Smaller
    // ones pass unchanged.
    const Case cases[] = { { { 640, 480 }, { 640, 480 } }, { { 1280, 720 }, { 640, 360 } }, { { 1920, 1080 }, { 640, 360 } },
                           { { 320, 240 }, { 320, 240 } } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.width());
        const auto image = VideoFrameConverter::toBgra(jpegFrame(c.source, QColor(kR, kG, kB)));
        ASSERT_TRUE(image);
        EXPECT_EQ(QSize(image->width, image->height), c.expected);
        // JPEG gets a wider tolerance than the raw layouts' 3.
        expectColour(*image, c.expected.width() / 2, c.expected.height() / 2, kR, kG, kB, 6);
        EXPECT_EQ(VideoFrameConverter::targetSize(c.source), c.expected);
    }
    // Scaling also applies to raw layouts, not just decoded JPEG.
    const auto yuyv = VideoFrameConverter::toBgra(solidFrame({ 1280, 720 }, F::Format_YUYV));
    ASSERT_TRUE(yuyv);
    EXPECT_EQ(QSize(yuyv->width, yuyv->height), QSize(640, 360));
    expectColour(*yuyv, 320, 180, kR, kG, kB, 3);
}

TEST(VideoFrameConverter, FullRangeFramesUseFullRangeMaths)
{
    // With full-range maths, Y of 255 and neutral chroma (128) give white.
    QVideoFrameFormat format({ 4, 2 }, F::Format_YUYV);
    format.setColorRange(F::ColorRange_Full);
    QVideoFrame frame(format);
    ASSERT_TRUE(frame.map(QVideoFrame::WriteOnly));
    fillPlane(frame, 0, 2, { 255, 128, 255, 128 });
    frame.unmap();
    const auto image = VideoFrameConverter::toBgra(frame);
    ASSERT_TRUE(image);
    expectColour(*image, 1, 1, 255, 255, 255, 1);
}

TEST(VideoFrameConverter, BadFramesGiveNothingAndNeverCrash)
{
    EXPECT_FALSE(VideoFrameConverter::toBgra(QVideoFrame()));
    // A JPEG frame that holds no picture.
    const QVideoFrame garbage = makeFrame({ 64, 48 }, F::Format_Jpeg, [](QVideoFrame& f) {
        std::memset(f.bits(0), 0x5a, std::size_t(f.mappedBytes(0)));
    });
    EXPECT_FALSE(VideoFrameConverter::toBgra(garbage));
    // Layouts without a direct path give nothing.
    for (const F::PixelFormat format : { F::Format_AYUV, F::Format_YUV422P, F::Format_P010, F::Format_P016, F::Format_Y16,
                                         F::Format_IMC1, F::Format_IMC2, F::Format_IMC3, F::Format_IMC4,
                                         F::Format_YUV420P10 }) {
        // Every plane is filled with 0x80, so only the format decides that nothing comes back.
        const QVideoFrame frame = makeFrame({ 32, 16 }, format, [](QVideoFrame& f) {
            for (int p = 0; p < f.planeCount(); ++p)
                std::memset(f.bits(p), 0x80, std::size_t(f.mappedBytes(p)));
        });
        EXPECT_FALSE(VideoFrameConverter::toBgra(frame)) << F::pixelFormatToString(format).toStdString();
    }
}

TEST(VideoFrameConverter, SourceFrameConvertsOnceAndKeepsItsSize)
{
    const VideoSourceFrame frame(solidFrame({ 1280, 720 }, F::Format_NV12));
    // The scaled size is reported before any conversion has happened.
    EXPECT_EQ(frame.size(), QSize(640, 360));
    const auto first = frame.bgra();
    ASSERT_TRUE(first);
    // The second call returns the same object, so the conversion ran once.
    EXPECT_EQ(frame.bgra().get(), first.get());
    EXPECT_EQ(frame.size(), QSize(640, 360));
}

TEST(QtCameraFrameSource, NoCameraMeansNothingStartsAndNothingIsHeld)
{
    // Runs only on a machine without a camera.
    if (!QMediaDevices::videoInputs().isEmpty())
        GTEST_SKIP() << "this machine has a camera";
    QtCameraFrameSource source;
    bool called = false;
    FrameSource::Handlers handlers;
    handlers.frame = [&](std::shared_ptr<const SourceFrame>) { called = true; };
    handlers.failure = [&](FrameSourceFailure, const QString&) { called = true; };
    // Start fails, nothing stays active, stop is harmless, and neither handler is ever called.
    EXPECT_FALSE(source.start(handlers));
    EXPECT_FALSE(source.isActive());
    source.stop();
    EXPECT_FALSE(called);
}

} // namespace
