#include "VideoFrameConverter.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace Quillbox {

namespace {

// BT.601 YUV to RGB in 16.16 fixed point. Cameras label their range; unlabelled YUV
// from a webcam is nearly always the video (16–235) range, MJPEG the full range.
struct YuvCoefficients {
    int yScale, yOffset, rv, gu, gv, bu;
};
constexpr YuvCoefficients kVideoRange { 76309, 16, 104597, 25675, 53279, 132201 };
constexpr YuvCoefficients kFullRange { 65536, 0, 91881, 22554, 46802, 116130 };

inline std::uint8_t clamp8(int v)
{
    return std::uint8_t(std::clamp(v, 0, 255));
}

inline void yuvToBgra(const YuvCoefficients& k, int y, int u, int v, std::uint8_t* out)
{
    const int c = (y - k.yOffset) * k.yScale + 32768;
    const int d = u - 128;
    const int e = v - 128;
    out[0] = clamp8((c + k.bu * d) >> 16);
    out[1] = clamp8((c - k.gu * d - k.gv * e) >> 16);
    out[2] = clamp8((c + k.rv * e) >> 16);
    out[3] = 255;
}

const YuvCoefficients& coefficients(const QVideoFrameFormat& format)
{
    return format.colorRange() == QVideoFrameFormat::ColorRange_Full ? kFullRange : kVideoRange;
}

// Keeps a mapping open for the life of the conversion.
class Mapping final {
public:
    explicit Mapping(QVideoFrame frame) : m_frame(std::move(frame)) { m_ok = m_frame.map(QVideoFrame::ReadOnly); }
    ~Mapping()
    {
        if (m_ok)
            m_frame.unmap();
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    [[nodiscard]] bool ok() const { return m_ok; }
    [[nodiscard]] const std::uint8_t* bits(int plane) const { return m_frame.bits(plane); }
    [[nodiscard]] qsizetype stride(int plane) const { return m_frame.bytesPerLine(plane); }
    [[nodiscard]] qsizetype bytes(int plane) const { return m_frame.mappedBytes(plane); }
    [[nodiscard]] int planes() const { return m_frame.planeCount(); }
    // Plane `plane` holds `rows` rows of at least `rowBytes` bytes each.
    [[nodiscard]] bool holds(int plane, int rows, qsizetype rowBytes) const
    {
        if (plane >= planes() || bits(plane) == nullptr || stride(plane) < rowBytes || rows <= 0)
            return false;
        return bytes(plane) >= stride(plane) * (rows - 1) + rowBytes;
    }

private:
    QVideoFrame m_frame;
    bool m_ok = false;
};

// Packed 4:2:2: two pixels in four bytes. `yFirst` is YUYV (Y0 U Y1 V), else UYVY.
std::optional<BgraFrame> packed422(const Mapping& m, int w, int h, bool yFirst, const YuvCoefficients& k)
{
    const qsizetype rowBytes = qsizetype((w + 1) / 2) * 4;
    if (!m.holds(0, h, rowBytes))
        return std::nullopt;
    BgraFrame out = BgraFrame::allocate(w, h);
    const int y0 = yFirst ? 0 : 1, u = yFirst ? 1 : 0, y1 = yFirst ? 2 : 3, v = yFirst ? 3 : 2;
    for (int row = 0; row < h; ++row) {
        const std::uint8_t* src = m.bits(0) + qsizetype(row) * m.stride(0);
        std::uint8_t* dst = out.row(row);
        for (int x = 0; x < w; x += 2, src += 4) {
            yuvToBgra(k, src[y0], src[u], src[v], dst + x * 4);
            if (x + 1 < w)
                yuvToBgra(k, src[y1], src[u], src[v], dst + (x + 1) * 4);
        }
    }
    return out;
}

// 4:2:0 with a full-size luma plane and chroma at half size in both directions, either
// interleaved in one plane (NV12: U V, NV21: V U) or in two planes (I420: U then V).
std::optional<BgraFrame> planar420(const Mapping& m, int w, int h, QVideoFrameFormat::PixelFormat format, const YuvCoefficients& k)
{
    const int cw = (w + 1) / 2;
    // Odd heights: some producers give the last luma row a chroma row of its own, others
    // reuse the one above. Either is accepted.
    int ch = (h + 1) / 2;
    const bool interleaved = format == QVideoFrameFormat::Format_NV12 || format == QVideoFrameFormat::Format_NV21;
    if (!m.holds(0, h, w))
        return std::nullopt;
    if (!m.holds(1, ch, interleaved ? qsizetype(cw) * 2 : cw) && h % 2 == 1 && h > 1)
        ch = h / 2;
    const std::uint8_t* uPlane = nullptr;
    const std::uint8_t* vPlane = nullptr;
    qsizetype uStride = 0, vStride = 0;
    int step = 1;
    if (interleaved) {
        if (!m.holds(1, ch, qsizetype(cw) * 2))
            return std::nullopt;
        const bool uFirst = format == QVideoFrameFormat::Format_NV12;
        uPlane = m.bits(1) + (uFirst ? 0 : 1);
        vPlane = m.bits(1) + (uFirst ? 1 : 0);
        uStride = vStride = m.stride(1);
        step = 2;
    } else {
        if (!m.holds(1, ch, cw) || !m.holds(2, ch, cw))
            return std::nullopt;
        const bool uFirst = format == QVideoFrameFormat::Format_YUV420P;
        uPlane = m.bits(uFirst ? 1 : 2);
        vPlane = m.bits(uFirst ? 2 : 1);
        uStride = m.stride(uFirst ? 1 : 2);
        vStride = m.stride(uFirst ? 2 : 1);
    }
    BgraFrame out = BgraFrame::allocate(w, h);
    for (int row = 0; row < h; ++row) {
        const std::uint8_t* yRow = m.bits(0) + qsizetype(row) * m.stride(0);
        const int chromaRow = std::min(row / 2, ch - 1);
        const std::uint8_t* uRow = uPlane + qsizetype(chromaRow) * uStride;
        const std::uint8_t* vRow = vPlane + qsizetype(chromaRow) * vStride;
        std::uint8_t* dst = out.row(row);
        for (int x = 0; x < w; ++x)
            yuvToBgra(k, yRow[x], uRow[(x / 2) * step], vRow[(x / 2) * step], dst + x * 4);
    }
    return out;
}

// 32-bit RGB orders: `order` gives the byte offsets of blue, green, red and alpha
// (alpha -1: none, the pixel is opaque).
std::optional<BgraFrame> packed32(const Mapping& m, int w, int h, std::array<int, 4> order)
{
    if (!m.holds(0, h, qsizetype(w) * 4))
        return std::nullopt;
    BgraFrame out = BgraFrame::allocate(w, h);
    for (int row = 0; row < h; ++row) {
        const std::uint8_t* src = m.bits(0) + qsizetype(row) * m.stride(0);
        std::uint8_t* dst = out.row(row);
        if (order == std::array<int, 4> { 0, 1, 2, 3 }) {
            std::memcpy(dst, src, std::size_t(w) * 4);
            continue;
        }
        for (int x = 0; x < w; ++x, src += 4, dst += 4) {
            dst[0] = src[order[0]];
            dst[1] = src[order[1]];
            dst[2] = src[order[2]];
            dst[3] = order[3] < 0 ? 255 : src[order[3]];
        }
    }
    return out;
}

std::optional<BgraFrame> grey8(const Mapping& m, int w, int h)
{
    if (!m.holds(0, h, w))
        return std::nullopt;
    BgraFrame out = BgraFrame::allocate(w, h);
    for (int row = 0; row < h; ++row) {
        const std::uint8_t* src = m.bits(0) + qsizetype(row) * m.stride(0);
        std::uint8_t* dst = out.row(row);
        for (int x = 0; x < w; ++x, dst += 4) {
            dst[0] = dst[1] = dst[2] = src[x];
            dst[3] = 255;
        }
    }
    return out;
}

std::optional<BgraFrame> fromImage(QImage image)
{
    if (image.isNull())
        return std::nullopt;
    image = image.convertToFormat(QImage::Format_ARGB32);
    BgraFrame out = BgraFrame::allocate(image.width(), image.height());
    if (out.isNull())
        return std::nullopt;
    for (int row = 0; row < out.height; ++row)
        std::memcpy(out.row(row), image.constScanLine(row), std::size_t(out.width) * 4);
    return out;
}

// MJPEG: decoded by the JPEG reader, which can scale by 1/2, 1/4 or 1/8 while decoding,
// far cheaper than decoding at full size and scaling afterwards.
std::optional<BgraFrame> jpeg(const Mapping& m, QSize maxSize)
{
    if (m.bits(0) == nullptr || m.bytes(0) <= 0)
        return std::nullopt;
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(m.bits(0)), m.bytes(0));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    const QSize full = reader.size();
    if (full.isValid()) {
        const QSize target = VideoFrameConverter::targetSize(full, maxSize);
        if (target != full)
            reader.setScaledSize(target);
    }
    return fromImage(reader.read());
}

BgraFrame scaledDown(const BgraFrame& image, QSize target)
{
    const QImage view(reinterpret_cast<const uchar*>(image.bytes.constData()), image.width, image.height, image.bytesPerRow,
                      QImage::Format_ARGB32);
    const QImage scaled = view.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    BgraFrame out = BgraFrame::allocate(scaled.width(), scaled.height());
    for (int row = 0; row < out.height; ++row)
        std::memcpy(out.row(row), scaled.constScanLine(row), std::size_t(out.width) * 4);
    return out;
}

} // namespace

QSize VideoFrameConverter::targetSize(QSize source, QSize maxSize)
{
    if (source.width() <= maxSize.width() && source.height() <= maxSize.height())
        return source;
    const double scale = std::min(double(maxSize.width()) / source.width(), double(maxSize.height()) / source.height());
    return { std::max(1, int(std::lround(source.width() * scale))), std::max(1, int(std::lround(source.height() * scale))) };
}

std::optional<BgraFrame> VideoFrameConverter::toBgra(const QVideoFrame& frame, QSize maxSize)
{
    if (!frame.isValid())
        return std::nullopt;
    const QVideoFrameFormat format = frame.surfaceFormat();
    const int w = frame.width();
    const int h = frame.height();
    // A frame of no pixels, or one whose size cannot be real, is not worth mapping.
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384)
        return std::nullopt;

    std::optional<BgraFrame> image;
    {
        const Mapping m(frame);
        if (!m.ok())
            return std::nullopt;
        const YuvCoefficients& k = coefficients(format);
        using F = QVideoFrameFormat;
        switch (format.pixelFormat()) {
        case F::Format_YUYV:
            image = packed422(m, w, h, true, k);
            break;
        case F::Format_UYVY:
            image = packed422(m, w, h, false, k);
            break;
        case F::Format_NV12:
        case F::Format_NV21:
        case F::Format_YUV420P:
        case F::Format_YV12:
            image = planar420(m, w, h, format.pixelFormat(), k);
            break;
        case F::Format_BGRA8888:
        case F::Format_BGRA8888_Premultiplied:
            image = packed32(m, w, h, { 0, 1, 2, 3 });
            break;
        case F::Format_BGRX8888:
            image = packed32(m, w, h, { 0, 1, 2, -1 });
            break;
        case F::Format_RGBA8888:
            image = packed32(m, w, h, { 2, 1, 0, 3 });
            break;
        case F::Format_RGBX8888:
            image = packed32(m, w, h, { 2, 1, 0, -1 });
            break;
        case F::Format_ARGB8888:
        case F::Format_ARGB8888_Premultiplied:
            image = packed32(m, w, h, { 3, 2, 1, 0 });
            break;
        case F::Format_XRGB8888:
            image = packed32(m, w, h, { 3, 2, 1, -1 });
            break;
        case F::Format_ABGR8888:
            image = packed32(m, w, h, { 1, 2, 3, 0 });
            break;
        case F::Format_XBGR8888:
            image = packed32(m, w, h, { 1, 2, 3, -1 });
            break;
        case F::Format_Y8:
            image = grey8(m, w, h);
            break;
        case F::Format_Jpeg:
            return jpeg(m, maxSize); // already at the target size
        case F::Format_Invalid:
            return std::nullopt;
        default:
            break;
        }
    }
    // Layouts without a path above give no picture. Qt's own QVideoFrame::toImage() is
    // not a fallback: in Qt 6.4 it converts through the GPU and crashes without a window
    // system, and it would convert the frame on the main thread.
    if (!image)
        return std::nullopt;
    const QSize target = targetSize({ image->width, image->height }, maxSize);
    if (target != QSize(image->width, image->height))
        return scaledDown(*image, target);
    return image;
}

VideoSourceFrame::VideoSourceFrame(QVideoFrame frame, QSize maxSize)
    : m_frame(std::move(frame))
    , m_maxSize(maxSize)
    , m_size(VideoFrameConverter::targetSize(m_frame.size(), maxSize))
{
}

QSize VideoSourceFrame::size() const
{
    return m_size;
}

std::shared_ptr<const BgraFrame> VideoSourceFrame::bgra() const
{
    std::call_once(m_once, [this] {
        if (auto image = VideoFrameConverter::toBgra(m_frame, m_maxSize))
            m_image = std::make_shared<const BgraFrame>(std::move(*image));
        // The pixels are no longer needed; let the camera reuse its buffer.
        m_frame = QVideoFrame();
    });
    return m_image;
}

} // namespace Quillbox
