/*
 * Tests FaceRecognitionModel, which wraps a runner that loads a network file and turns a face
 * image into a 128-value descriptor. FakeModelTest uses FakeFaceModelRunner to check load
 * failures, input and output names with their fallbacks, the warm-up prediction, reloading after
 * the file changes, the move from interleaved RGB to planes, and output normalization.
 * OnnxModelTest repeats key checks with OpenCvFaceModelRunner over small generated networks, and
 * skips when those networks are absent. The last test feeds raw bytes straight to
 * readOnnxGraphNames.
 */
#include "FaceTestSupport.h"
#include "fakes/FakeFaceModelRunner.h"

#include "Quillbox/Core/platform/face/OpenCvFaceModelRunner.h"
#include "Quillbox/Features/face/FaceRecognitionModel.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

using namespace Quillbox;
using Quillbox::Testing::FakeFaceModelRunner;
using Quillbox::Testing::faceTestData;

namespace {

// One face as 3 × 112 × 112 = 37632 floats, matching the {1, 3, 112, 112} shape the runner
// receives.
constexpr std::size_t kInput = 37632;

// Fills index i with (i * 7) % 256 so neighbouring values differ and any reordering shows. For
// example, index 37 holds 259 % 256 = 3.
std::vector<float> patternInput()
{
    std::vector<float> rgb(kInput);
    for (std::size_t i = 0; i < kInput; ++i)
        rgb[i] = float((i * 7) % 256);
    return rgb;
}

// Euclidean length, used to check that descriptors come out unit-length.
float norm(const std::vector<float>& v)
{
    return std::sqrt(std::inner_product(v.begin(), v.end(), v.begin(), 0.0f));
}

class FakeModelTest : public ::testing::Test {
protected:
    // Writes a non-empty file at path before any model is built, so the fake runner has a file to
    // load.
    FakeModelTest()
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("network");
    }
    // Lets a test configure the fake before the model is built, because construction already loads
    // and runs one warm-up prediction. fake points at the runner the returned model now owns, and
    // only at the most recent one made.
    std::unique_ptr<FaceRecognitionModel> make(std::function<void(FakeFaceModelRunner&)> configure = {})
    {
        auto runner = std::make_unique<FakeFaceModelRunner>();
        if (configure)
            configure(*runner);
        fake = runner.get();
        return std::make_unique<FaceRecognitionModel>(std::move(runner), path);
    }

    QTemporaryDir dir;
    // dir is declared before path, so the temporary directory exists when path is built from it.
    QString path = dir.filePath(QStringLiteral("SFace.onnx"));
    FakeFaceModelRunner* fake = nullptr;
};

TEST_F(FakeModelTest, MissingResource)
{
    EXPECT_FALSE(FaceRecognitionModel::isBundled()); // tests do not run from a bundle
    // Covers both no path and a path to an absent file. Each gives the same missing-file message
    // and the face/embedding fallback names, and never calls the runner.
    for (const std::optional<QString>& where : { std::optional<QString>(), std::optional<QString>(dir.filePath(QStringLiteral("absent.onnx"))) }) {
        auto runner = std::make_unique<FakeFaceModelRunner>();
        FakeFaceModelRunner* raw = runner.get();
        FaceRecognitionModel model(std::move(runner), where);
        EXPECT_FALSE(model.isReady());
        EXPECT_EQ(model.loadError(), QStringLiteral("SFace.onnx is missing from the app bundle."));
        EXPECT_EQ(model.inputName(), QStringLiteral("face"));
        EXPECT_EQ(model.outputName(), QStringLiteral("embedding"));
        EXPECT_FALSE(model.embedding(patternInput()));
        EXPECT_EQ(raw->loads, 0);
        EXPECT_EQ(raw->predictions, 0);
    }
}

TEST_F(FakeModelTest, LoadFailureKeepsTheEngineText)
{
    // The runner's own error text becomes loadError, and no prediction runs after a failed load.
    auto model = make([](FakeFaceModelRunner& r) { r.loadFailure = Error::platform(QStringLiteral("bad protobuf")); });
    EXPECT_FALSE(model->isReady());
    EXPECT_EQ(model->loadError(), QStringLiteral("bad protobuf"));
    EXPECT_FALSE(model->embedding(patternInput()));
    EXPECT_EQ(fake->predictions, 0);
}

TEST_F(FakeModelTest, LoadsNamesAndWarmsUp)
{
    auto model = make();
    EXPECT_TRUE(model->isReady());
    EXPECT_FALSE(model->loadError());
    EXPECT_EQ(model->inputName(), QStringLiteral("data"));
    EXPECT_EQ(model->outputName(), QStringLiteral("fc1"));
    EXPECT_EQ(fake->predictions, 1);
    // The warm-up prediction runs on an all-zero input.
    EXPECT_TRUE(std::all_of(fake->lastInput.begin(), fake->lastInput.end(), [](float v) { return v == 0.0f; }));

    // When the runner declares no names, the model falls back to face and embedding and uses them
    // for predictions. From here on, fake points at this second runner.
    auto unnamed = make([](FakeFaceModelRunner& r) {
        r.declaredInput.reset();
        r.declaredOutput.reset();
    });
    EXPECT_EQ(unnamed->inputName(), QStringLiteral("face"));
    EXPECT_EQ(unnamed->outputName(), QStringLiteral("embedding"));
    (void)unnamed->embedding(patternInput());
    EXPECT_EQ(fake->lastInputName, QStringLiteral("face"));
    EXPECT_EQ(fake->lastOutputName, QStringLiteral("embedding"));
}

// `qeltvault face-model install` replaces the network by renaming a new file over it while
// the program runs; the next use must run the new network, not the one loaded at start.
TEST_F(FakeModelTest, ReloadsWhenTheFileIsReplacedOrAppears)
{
    const QString absent = dir.filePath(QStringLiteral("later.onnx"));
    // Each engine the factory makes answers with a one-hot descriptor at its own index, so
    // a descriptor says which engine produced it. Its predictions are counted here: an
    // engine is freed once the model moved on from it.
    auto predictions = std::make_shared<std::vector<int>>();
    auto factory = [predictions] {
        auto runner = std::make_unique<FakeFaceModelRunner>();
        // The engine index is the number of engines made so far, so the first runner is engine 0.
        const std::size_t engine = predictions->size();
        predictions->push_back(0);
        runner->compute = [predictions, engine](std::span<const float>) {
            ++(*predictions)[engine];
            std::vector<float> out(128, 0.0f);
            out[engine] = 1.0f;
            return Result<std::vector<float>>(std::move(out));
        };
        return runner;
    };
    auto engineOf = [](const std::vector<float>& descriptor) {
        return std::size_t(std::max_element(descriptor.begin(), descriptor.end()) - descriptor.begin());
    };
    // Engine 0 comes from construction, since the reload that follows makes none.
    FaceRecognitionModel model(FaceRecognitionModel::RunnerFactory(factory), absent);
    EXPECT_FALSE(model.isReady());
    EXPECT_FALSE(model.reloadIfChanged()); // still absent: nothing to load, no new engine
    EXPECT_EQ(predictions->size(), 1u);

    // Writes a sibling file and renames it over the target, so the target switches from old
    // contents to new in one rename.
    auto writeAndReplace = [&](const QByteArray& bytes) {
        const QString staged = absent + QStringLiteral(".new");
        QFile file(staged);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        ASSERT_EQ(::rename(QFile::encodeName(staged).constData(), QFile::encodeName(absent).constData()), 0);
    };
    writeAndReplace("first network");
    // Each successful reload makes a new engine and warms it up, so engine 1 already has one
    // prediction before the first embedding.
    EXPECT_TRUE(model.reloadIfChanged());
    ASSERT_TRUE(model.isReady());
    ASSERT_EQ(predictions->size(), 2u);
    auto first = model.embedding(patternInput());
    ASSERT_TRUE(first);
    EXPECT_EQ(engineOf(*first), 1u);
    EXPECT_EQ((*predictions)[1], 2); // the warm-up and this one

    EXPECT_FALSE(model.reloadIfChanged()); // unchanged: a stat, no load
    EXPECT_EQ(predictions->size(), 2u);

    writeAndReplace("second network, another size");
    EXPECT_TRUE(model.reloadIfChanged());
    ASSERT_EQ(predictions->size(), 3u);
    EXPECT_EQ((*predictions)[2], 1); // the warm-up
    auto second = model.embedding(patternInput());
    ASSERT_TRUE(second);
    EXPECT_EQ(engineOf(*second), 2u) << "the new network answers";
    EXPECT_EQ((*predictions)[1], 2) << "the old network saw no more frames";

    // A failed load of the new file is reported, and a good file afterwards loads again.
    ASSERT_TRUE(QFile::remove(absent));
    // Removing the file also counts as a change: the model becomes unready and reports the
    // missing-file message.
    EXPECT_TRUE(model.reloadIfChanged());
    EXPECT_FALSE(model.isReady());
    EXPECT_EQ(model.loadError(), QStringLiteral("SFace.onnx is missing from the app bundle."));
    EXPECT_FALSE(model.embedding(patternInput()));
    writeAndReplace("third network");
    EXPECT_TRUE(model.reloadIfChanged());
    EXPECT_TRUE(model.isReady());
    auto third = model.embedding(patternInput());
    ASSERT_TRUE(third);
    // The reload after the removal used up engine 3, so the next good file runs on engine 4.
    EXPECT_EQ(engineOf(*third), 4u);
}

// A model given a single runner rather than a factory keeps its one load even after the file
// grows.
TEST_F(FakeModelTest, ASingleRunnerNeverReloads)
{
    auto model = make();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(" and more");
    file.close();
    EXPECT_FALSE(model->reloadIfChanged());
    EXPECT_EQ(fake->loads, 1);
}

TEST_F(FakeModelTest, InputIsPlanarAndUnscaled)
{
    auto model = make();
    const std::vector<float> rgb = patternInput();
    ASSERT_TRUE(model->embedding(rgb));
    // Value 3i, 3i + 1 and 3i + 2 of the interleaved input land at i, 12544 + i and 2 × 12544 + i,
    // where 12544 = 112 × 112, with no scaling. For example, rgb[3] becomes lastInput[1]. Index
    // 12543 is the last pixel of each plane.
    EXPECT_EQ(fake->lastShape, (std::vector<int> { 1, 3, 112, 112 }));
    ASSERT_EQ(fake->lastInput.size(), kInput);
    for (std::size_t i : { std::size_t(0), std::size_t(1), std::size_t(5000), std::size_t(12543) }) {
        EXPECT_EQ(fake->lastInput[i], rgb[3 * i]);
        EXPECT_EQ(fake->lastInput[12544 + i], rgb[3 * i + 1]);
        EXPECT_EQ(fake->lastInput[2 * 12544 + i], rgb[3 * i + 2]);
    }
}

TEST_F(FakeModelTest, InputLengthAndOutputChecks)
{
    auto model = make();
    const int warmUp = fake->predictions;
    EXPECT_FALSE(model->embedding(std::vector<float>(kInput - 1, 1.0f)));
    EXPECT_FALSE(model->embedding(std::vector<float>(kInput + 1, 1.0f)));
    EXPECT_FALSE(model->embedding({}));
    // Lengths other than kInput, empty included, are rejected before the runner is called.
    EXPECT_EQ(fake->predictions, warmUp) << "wrong lengths never reach the network";

    struct Case {
        const char* name;
        Result<std::vector<float>> output;
        bool present;
    };
    // Values 3 and 4 give the first 128 values a norm of 5, so they normalize to 0.6 and 0.8. The
    // 100 at index 200 would spoil that if it were counted.
    std::vector<float> long512(512, 0.0f);
    long512[0] = 3.0f;
    long512[1] = 4.0f;
    long512[200] = 100.0f; // beyond the first 128: ignored
    std::vector<float> tiny(128, 0.0f);
    // A norm of 1e-7 is not above the 1e-6 floor, so no descriptor is returned.
    tiny[5] = 1e-7f;
    const Case cases[] = {
        { "127 values", std::vector<float>(127, 1.0f), false },
        { "all zero", std::vector<float>(128, 0.0f), false },
        { "norm not above 1e-6", tiny, false },
        { "engine failure", Error::platform(QStringLiteral("boom")), false },
        { "512 values", long512, true },
    };
    for (const Case& c : cases) {
        // Capturing c by reference holds because the fake is called only within this iteration.
        fake->compute = [&c](std::span<const float>) { return c.output; };
        const auto descriptor = model->embedding(patternInput());
        EXPECT_EQ(descriptor.has_value(), c.present) << c.name;
        if (descriptor) {
            ASSERT_EQ(descriptor->size(), 128u);
            EXPECT_NEAR((*descriptor)[0], 0.6f, 1e-6);
            EXPECT_NEAR((*descriptor)[1], 0.8f, 1e-6);
            EXPECT_NEAR(norm(*descriptor), 1.0f, 1e-6);
        }
    }
}

// The real engine over tiny networks with SFace's input and output shapes.
class OnnxModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFile::exists(faceTestData(QStringLiteral("networks/sface_like.onnx"))))
            GTEST_SKIP() << "the test networks were not generated (needs /usr/bin/python3 with python3-onnx)";
    }
    static std::unique_ptr<FaceRecognitionModel> load(const char* name)
    {
        return std::make_unique<FaceRecognitionModel>(std::make_unique<OpenCvFaceModelRunner>(),
                                                      faceTestData(QStringLiteral("networks/") + QString::fromUtf8(name)));
    }
};

TEST_F(OnnxModelTest, SfaceShapedNetwork)
{
    auto model = load("sface_like.onnx");
    ASSERT_TRUE(model->isReady()) << model->loadError().value_or(QString()).toStdString();
    EXPECT_EQ(model->inputName(), QStringLiteral("data"));
    EXPECT_EQ(model->outputName(), QStringLiteral("fc1"));
    const auto descriptor = model->embedding(patternInput());
    ASSERT_TRUE(descriptor);
    EXPECT_EQ(descriptor->size(), 128u);
    EXPECT_NEAR(norm(*descriptor), 1.0f, 1e-5);
    EXPECT_EQ(model->embedding(patternInput()), descriptor) << "deterministic";
}

TEST_F(OnnxModelTest, OutputLengths)
{
    auto reference = load("sface_like.onnx");
    auto wide = load("output512.onnx");
    auto short127 = load("output127.onnx");
    auto zeros = load("zeros.onnx");
    for (const auto* model : { reference.get(), wide.get(), short127.get(), zeros.get() })
        ASSERT_TRUE(model->isReady()) << model->loadError().value_or(QString()).toStdString();
    // The 512-output network must match the reference within 1e-5 at each of the first 128
    // positions. The 127-output and all-zero networks must give no descriptor.
    const auto expected = reference->embedding(patternInput());
    const auto fromWide = wide->embedding(patternInput());
    ASSERT_TRUE(expected && fromWide);
    for (std::size_t i = 0; i < 128; ++i)
        EXPECT_NEAR((*fromWide)[i], (*expected)[i], 1e-5) << i;
    EXPECT_FALSE(short127->embedding(patternInput()));
    EXPECT_FALSE(zeros->embedding(patternInput()));
}

TEST_F(OnnxModelTest, NetworkSeesPlanarUnscaledPixels)
{
    // probe.onnx returns the first 128 values of the green plane.
    auto model = load("probe.onnx");
    ASSERT_TRUE(model->isReady()) << model->loadError().value_or(QString()).toStdString();
    EXPECT_EQ(model->outputName(), QStringLiteral("probe"));
    const std::vector<float> rgb = patternInput();
    const auto descriptor = model->embedding(rgb);
    ASSERT_TRUE(descriptor);
    // Index 3i + 1 is pixel i's green value in the interleaved input. The descriptor should equal
    // these 128 values divided by their norm.
    std::vector<float> green(128);
    for (std::size_t i = 0; i < 128; ++i)
        green[i] = rgb[3 * i + 1];
    const float n = norm(green);
    for (std::size_t i = 0; i < 128; ++i)
        EXPECT_NEAR((*descriptor)[i], green[i] / n, 1e-6) << i;
}

TEST_F(OnnxModelTest, FilesThatAreNotNetworks)
{
    QTemporaryDir dir;
    // Reads the generated network so one case can be its first half. If the file cannot be opened,
    // the bytes are empty.
    const QByteArray real = [] {
        QFile f(faceTestData(QStringLiteral("networks/sface_like.onnx")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        { "empty", QByteArray() },
        { "text", QByteArrayLiteral("this is not a neural network\n") },
        { "truncated", real.left(real.size() / 2) },
        { "png header", QByteArray::fromHex("89504e470d0a1a0a0000000d49484452") },
    };
    for (const Case& c : cases) {
        // Every case rewrites the same file name, truncating what the previous case wrote.
        const QString path = dir.filePath(QStringLiteral("SFace.onnx"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.bytes);
        file.close();
        FaceRecognitionModel model(std::make_unique<OpenCvFaceModelRunner>(), path);
        EXPECT_FALSE(model.isReady()) << c.name;
        ASSERT_TRUE(model.loadError()) << c.name;
        // Whatever the runner reports, the error text must not be empty.
        EXPECT_FALSE(model.loadError()->isEmpty()) << c.name;
        EXPECT_FALSE(model.embedding(patternInput())) << c.name;
    }
}

TEST(OnnxGraphNames, MalformedBytesGiveNoNames)
{
    const QByteArray cases[] = {
        QByteArray(),
        QByteArray("\x3a\xff\xff\xff\xff\x0f", 6), // graph field claiming 4 GB
        QByteArray("\x3a\x05\x5a\x03\x0a\x01", 6), // truncated nested message
        QByteArray("\x0f\x00", 2), // unknown wire type
        QByteArray(10, '\xff'), // endless varint
    };
    // Each malformed input yields no names at all, not partial lists.
    for (const QByteArray& bytes : cases) {
        const OnnxGraphNames names = readOnnxGraphNames(bytes);
        EXPECT_TRUE(names.inputs.empty() && names.outputs.empty()) << bytes.toHex().toStdString();
    }
    // graph { input { name: "w" } input { name: "x" } output { name: "y" } initializer { name: "w" } }
    const QByteArray graph = QByteArray("\x5a\x03\x0a\x01w\x5a\x03\x0a\x01x\x62\x03\x0a\x01y\x2a\x03\x42\x01w", 20);
    // Wraps the graph in an outer field whose length is written as a single byte, graph.size()
    // being 20.
    const OnnxGraphNames names = readOnnxGraphNames(QByteArray("\x3a", 1) + char(graph.size()) + graph);
    // Only x is an input: w, also named by an initializer, is left out.
    EXPECT_EQ(names.inputs, std::vector<QString> { QStringLiteral("x") });
    EXPECT_EQ(names.outputs, std::vector<QString> { QStringLiteral("y") });
}

} // namespace
