#pragma once

#include "Quillbox/Core/platform/PixelBuffer.h"

#include <QByteArray>
#include <QDir>
#include <QString>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace Quillbox::Testing {

// Where the test fixtures put the generated networks and the downloaded photo.
inline QString faceTestData(const QString& name)
{
    return QDir(qEnvironmentVariable("QUILLBOX_FACE_TEST_DATA")).filePath(name);
}

// A BGRA frame owning its bytes, optionally with padded rows.
struct TestFrame {
    QByteArray bytes;
    int width = 0;
    int height = 0;
    qsizetype stride = 0;

    TestFrame(int w, int h, int padding = 0)
        : bytes(qsizetype(w * 4 + padding) * h, '\0')
        , width(w)
        , height(h)
        , stride(qsizetype(w) * 4 + padding)
    {
    }

    std::uint8_t* pixel(int x, int y) { return reinterpret_cast<std::uint8_t*>(bytes.data()) + y * stride + x * 4; }
    void set(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b)
    {
        std::uint8_t* p = pixel(x, y);
        p[0] = b;
        p[1] = g;
        p[2] = r;
        p[3] = 255;
    }
    void fill(std::uint8_t r, std::uint8_t g, std::uint8_t b)
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                set(x, y, r, g, b);
    }
    // Mid-grey noise: bright enough, contrasty and sharp, so no image-measure flag fires.
    void fillNoise(unsigned seed = 1)
    {
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> value(40, 215);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const auto v = std::uint8_t(value(random));
                set(x, y, v, std::uint8_t(255 - v), std::uint8_t((v * 3) & 0xff));
            }
    }
    [[nodiscard]] PixelBuffer buffer(PixelFormat format = PixelFormat::bgra32) const
    {
        return PixelBuffer { format, reinterpret_cast<const std::uint8_t*>(bytes.constData()), bytes.size(), width, height, stride };
    }
};

// Five 128-value unit vectors whose pairwise dot products are `gram` (row-major 5 × 5,
// ones on the diagonal). Absent when the matrix is not positive definite.
inline std::optional<std::vector<std::vector<float>>> vectorsWithSimilarities(const std::array<double, 25>& gram)
{
    std::array<double, 25> l {};
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j <= i; ++j) {
            double sum = gram[std::size_t(i * 5 + j)];
            for (int k = 0; k < j; ++k)
                sum -= l[std::size_t(i * 5 + k)] * l[std::size_t(j * 5 + k)];
            if (i == j) {
                if (sum <= 0)
                    return std::nullopt;
                l[std::size_t(i * 5 + i)] = std::sqrt(sum);
            } else {
                l[std::size_t(i * 5 + j)] = sum / l[std::size_t(j * 5 + j)];
            }
        }
    }
    std::vector<std::vector<float>> vectors(5, std::vector<float>(128, 0.0f));
    for (int i = 0; i < 5; ++i)
        for (int k = 0; k < 5; ++k)
            vectors[std::size_t(i)][std::size_t(k * 7 + 3)] = float(l[std::size_t(i * 5 + k)]); // spread over the 128 slots
    return vectors;
}

// A Gram matrix with every off-diagonal entry `s`, then the listed pairs overridden.
inline std::array<double, 25> uniformGram(double s, std::initializer_list<std::tuple<int, int, double>> overrides = {})
{
    std::array<double, 25> g {};
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j)
            g[std::size_t(i * 5 + j)] = i == j ? 1.0 : s;
    for (const auto& [i, j, v] : overrides) {
        g[std::size_t(i * 5 + j)] = v;
        g[std::size_t(j * 5 + i)] = v;
    }
    return g;
}

} // namespace Quillbox::Testing
