// The face program's camera-check and face-model install, below the command line: the
// check over a fake camera, the network checks over generated networks and damaged files.
#include "CameraCheck.h"
#include "FaceFlowRig.h"
#include "FaceModelInstall.h"
#include "FaceTestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Quillbox;
using namespace Quillbox::Testing;

namespace {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // An empty array when the file cannot be opened.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    // True only when every byte was written.
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

bool haveNetworks()
{
    // The generated networks are optional test data. Tests that need them skip when this file is
    // absent.
    return QFile::exists(faceTestData(QStringLiteral("networks/sface_like.onnx")));
}

// --- camera-check ---------------------------------------------------------------

class CameraCheckTest : public ::testing::Test {
protected:
    FaceFlowRig rig;
    QStringList out;
    QStringList err;
    // The status passed to onEnded. It stays empty unless the check ended itself.
    std::optional<int> ended;
    std::unique_ptr<Cli::CameraCheck> check;

    void SetUp() override
    {
        // Every analysed frame yields a tooSmall result stamped with the frame's time, so each one
        // prints the "Move a little closer" line.
        rig.analysis = [](const PixelBuffer&, bool, double t) {
            FaceFrameResult r = unusableFrame(FaceQuality::tooSmall);
            r.timestamp = t;
            return r;
        };
        check = std::make_unique<Cli::CameraCheck>(
            rig.makeCamera(), [this](const QString& s) { out << s; }, [this](const QString& s) { err << s; });
        check->onEnded = [this](int status) { ended = status; };
    }
    // One camera frame every 1/30 s, analysed as the analysis thread would.
    void stream(int frames)
    {
        // Each frame advances the clock 1/30 s, is delivered, and has its queued analysis run at
        // once.
        for (int i = 0; i < frames; ++i) {
            rig.advance(1.0 / 30);
            rig.source->deliverBlank(640, 480);
            rig.runAnalyses();
        }
    }
};

TEST_F(CameraCheckTest, ReportsTheDeviceTheFramesAndEachAnalysis)
{
    check->start();
    stream(60); // two seconds
    EXPECT_EQ(check->finish(), 0);
    EXPECT_FALSE(rig.source->active);
    EXPECT_TRUE(err.isEmpty()) << err.join(QLatin1Char('\n')).toStdString();
    // Device and format lines, the analysis frame size, and the two summary lines come to at least
    // five.
    ASSERT_GE(out.size(), 5);
    EXPECT_EQ(out[0], QStringLiteral("Camera: Fake camera"));
    EXPECT_EQ(out[1], QStringLiteral("Format: BGRA 640 × 480"));
    EXPECT_TRUE(out.contains(QStringLiteral("Frame size for analysis: 640 × 480")));
    // At most one analysis per 75 ms: of frames 33 ms apart, every third is analysed.
    const QStringList analysed = out.filter(QStringLiteral("faces 1, Move a little closer to the camera."));
    // Frames come 33.3 ms apart, so two frames after an analysis are only 66.7 ms on, under 75 ms,
    // and the third (100 ms) is analysed. 60 / 3 = 20.
    EXPECT_EQ(analysed.size(), 20);
    // The first frame arrives at 1/30 s and the last at 2 s, a span of 59 / 30 = 1.97 s. 60 /
    // 1.967 ≈ 30.5 per second, and 20 / 1.967 ≈ 10.2 for the analysed line.
    EXPECT_EQ(out.at(out.size() - 2), QStringLiteral("Frames received: 60 in 1.97 s (30.5 per second)"));
    EXPECT_EQ(out.last(), QStringLiteral("Frames analysed: 20 (10.2 per second)"));
    // finish() ended the run, so onEnded never fired.
    EXPECT_FALSE(ended); // the command ended it, not the camera
}

TEST_F(CameraCheckTest, EndsWithTheTextOfACameraThatCannotBeUsed)
{
    enum class Trouble { noCamera, denied, vanishes, neverSends };
    struct Case {
        Trouble trouble;
        QString text;
    };
    const Case cases[] = {
        { Trouble::noCamera, QStringLiteral("No camera is available on this computer.") },
        { Trouble::denied, QStringLiteral("Camera access is required for face unlock. Enable it in System Settings.") },
        { Trouble::vanishes, QStringLiteral("The camera was disconnected.") },
        { Trouble::neverSends, FaceCameraPipeline::noPicturesText() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // Reset the source and the captured output, then call SetUp again so a new check binds to
        // the new source.
        rig.source = std::make_shared<FakeFrameSource::State>();
        rig.source->hasCamera = c.trouble != Trouble::noCamera;
        rig.authorization->access = c.trouble == Trouble::denied ? CameraAccess::denied : CameraAccess::authorized;
        out.clear();
        err.clear();
        ended.reset();
        SetUp();
        check->start();
        if (c.trouble == Trouble::vanishes) {
            stream(3);
            rig.source->fail(FrameSourceFailure::failed, c.text);
        } else if (c.trouble == Trouble::neverSends) {
            // Exactly stallSeconds with no frame at all is enough for checkStall to give up with
            // the no-pictures text.
            rig.advance(FaceCameraPipeline::stallSeconds);
            check->camera().pipeline().checkStall();
        }
        // Each trouble ends the check with status 1, a single error line with the camera's text,
        // and the camera released.
        EXPECT_EQ(ended, 1);
        EXPECT_EQ(err, QStringList { c.text });
        EXPECT_FALSE(rig.source->active);
        // Calling finish() after the camera already ended it gives the same status.
        EXPECT_EQ(check->finish(), 1); // the command's timer may still fire: same answer
    }
}

// --- face-model install ---------------------------------------------------------

TEST(OnnxSignatureTest, RefusesWhatIsNotAModelDescription)
{
    if (!haveNetworks())
        GTEST_SKIP() << "the generated networks are missing";
    const QByteArray good = readFile(faceTestData(QStringLiteral("networks/sface_like.onnx")));
    ASSERT_FALSE(good.isEmpty());
    auto signature = Cli::readOnnxSignature(good);
    ASSERT_TRUE(signature) << signature.error().message().toStdString();
    // The network's stored weights are not reported as inputs.
    ASSERT_EQ(signature->inputs.size(), 1u); // the weights are not inputs
    EXPECT_EQ(signature->inputs[0].name, QStringLiteral("data"));
    // Each dimension is optional, leaving room for one with no fixed size.
    EXPECT_EQ(signature->inputs[0].dims, (std::vector<std::optional<qint64>> { 1, 3, 112, 112 }));
    EXPECT_EQ(signature->outputs[0].dims, (std::vector<std::optional<qint64>> { 1, 128 }));

    // Every entry must be refused as a whole, whether empty, truncated, malformed or all zeros.
    const QByteArray bad[] = {
        QByteArray(),
        QByteArray("hello, this is text\n"),
        good.left(good.size() / 2), // truncated
        good.left(1),
        QByteArray("\x08\x06", 2), // a version and no graph
        QByteArray("\x08\x06\x3a\x7f", 4), // a graph longer than the file
        QByteArray("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 11), // a varint that never ends
        QByteArray("\x08\x06\x3a\x00", 4), // an empty graph: no input, no output
        QByteArray("\x0b\x06", 2), // a group, which ONNX never uses
        QByteArray(4096, '\0'),
    };
    for (const QByteArray& data : bad) {
        // The first 16 bytes in hex identify the failing entry.
        SCOPED_TRACE(data.left(16).toHex().toStdString());
        EXPECT_FALSE(Cli::readOnnxSignature(data));
    }
}

TEST(FaceNetworkCheckTest, AcceptsOnlyTheFaceNetworksShape)
{
    if (!haveNetworks())
        GTEST_SKIP() << "the generated networks are missing";
    struct Case {
        const char* file;
        const char* refusal; // part of the message, or null when accepted
    };
    // The exact shape, a wider 512-value output and an open batch dimension are accepted. Too few
    // outputs or a 96-pixel input are refused, with the message matched by its end.
    const Case cases[] = {
        { "sface_like.onnx", nullptr },
        { "output512.onnx", nullptr },
        { "batch_open.onnx", nullptr },
        { "output127.onnx", "its output [1, 127] gives 127 values per image; at least 128 are needed." },
        { "input96.onnx", "its input is [1, 3, 96, 96]; it must be one image of [1, 3, 112, 112]." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto status = Cli::checkFaceNetwork(faceTestData(QStringLiteral("networks/") + QLatin1String(c.file)));
        if (!c.refusal) {
            EXPECT_TRUE(status) << status.error().message().toStdString();
        } else {
            ASSERT_FALSE(status);
            EXPECT_TRUE(status.error().message().endsWith(QLatin1String(c.refusal))) << status.error().message().toStdString();
        }
    }
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("notes.onnx"));
    // A text file named .onnx is refused for its content, and a missing file is refused too.
    ASSERT_TRUE(writeFile(text, "not a network"));
    const auto status = Cli::checkFaceNetwork(text);
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().message().endsWith(QStringLiteral("it is not an ONNX network."))) << status.error().message().toStdString();
    EXPECT_FALSE(Cli::checkFaceNetwork(dir.filePath(QStringLiteral("missing.onnx"))));
}

// Each test gets a temporary directory holding an application bundle and a support folder.
// enableProtection adds the guardian's bundle and the JSON that names both app paths.
class ModelInstallTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString bundle() const { return dir.filePath(QStringLiteral("QELT Vault.app")); }
    QString support() const { return dir.filePath(QStringLiteral("data/Quillbox")); }
    QString guardian() const { return support() + QStringLiteral("/DeletionGuardian/QELT Vault.app"); }
    // Returned as optional to match modelInstallTargets, which takes nullopt when the tool is not
    // inside a bundle.
    std::optional<QString> bundledModel() const { return bundle() + QStringLiteral("/Contents/Resources/SFace.onnx"); }

    void SetUp() override
    {
        if (!haveNetworks())
            GTEST_SKIP() << "the generated networks are missing";
        // Contents/Resources is not created here, so a successful install shows that the installer
        // creates it.
        ASSERT_TRUE(QDir().mkpath(bundle() + QStringLiteral("/Contents/MacOS")));
        ASSERT_TRUE(QDir().mkpath(support()));
    }
    void enableProtection()
    {
        ASSERT_TRUE(QDir().mkpath(guardian() + QStringLiteral("/Contents/MacOS")));
        ASSERT_TRUE(writeFile(support() + QStringLiteral("/deletion-guardian.json"),
                              QStringLiteral("{\"appPath\": \"%1\", \"guardianAppPath\": \"%2\"}").arg(bundle(), guardian()).toUtf8()));
    }
};

TEST_F(ModelInstallTest, InstallsIntoTheBundleAndTheGuardiansCopy)
{
    const QString network = faceTestData(QStringLiteral("networks/sface_like.onnx"));
    auto targets = Cli::modelInstallTargets(bundledModel(), support());
    // Without the guardian JSON there is no second target.
    EXPECT_FALSE(targets.guardianResources); // protection is off
    auto written = Cli::installFaceNetwork(network, targets);
    ASSERT_TRUE(written) << written.error().message().toStdString();
    // The result lists every path written, here only the bundle's copy.
    EXPECT_EQ(*written, QStringList { *bundledModel() });
    EXPECT_EQ(readFile(*bundledModel()), readFile(network));

    enableProtection();
    targets = Cli::modelInstallTargets(bundledModel(), support());
    ASSERT_TRUE(targets.guardianResources);
    written = Cli::installFaceNetwork(faceTestData(QStringLiteral("networks/output512.onnx")), targets);
    ASSERT_TRUE(written) << written.error().message().toStdString();
    ASSERT_EQ(written->size(), 2);
    EXPECT_EQ(readFile(guardian() + QStringLiteral("/Contents/Resources/SFace.onnx")),
              readFile(faceTestData(QStringLiteral("networks/output512.onnx"))));
    // The installed network stays readable by other users.
    EXPECT_EQ(QFile(*bundledModel()).permissions() & QFileDevice::ReadOther, QFileDevice::ReadOther);

    // The guardian's own copy of the tool installs into itself once.
    targets = Cli::modelInstallTargets(guardian() + QStringLiteral("/Contents/Resources/SFace.onnx"), support());
    EXPECT_FALSE(targets.guardianResources);
}

TEST_F(ModelInstallTest, AWrongFileLeavesTheInstalledNetworkAlone)
{
    const QString network = faceTestData(QStringLiteral("networks/sface_like.onnx"));
    const auto targets = Cli::modelInstallTargets(bundledModel(), support());
    ASSERT_TRUE(Cli::installFaceNetwork(network, targets));
    for (const char* wrong : { "output127.onnx", "input96.onnx" })
        EXPECT_FALSE(Cli::installFaceNetwork(faceTestData(QStringLiteral("networks/") + QLatin1String(wrong)), targets));
    // A refused network leaves the earlier file byte-for-byte intact. The Resources folder then
    // holds only SFace.onnx, hidden files included, so no partial copy is left behind.
    EXPECT_EQ(readFile(*bundledModel()), readFile(network));
    EXPECT_EQ(QDir(bundle() + QStringLiteral("/Contents/Resources")).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("SFace.onnx") });

    // Outside a bundle there is nowhere the application would look.
    const auto nowhere = Cli::installFaceNetwork(network, Cli::modelInstallTargets(std::nullopt, support()));
    ASSERT_FALSE(nowhere);
    EXPECT_TRUE(nowhere.error().message().contains(QStringLiteral("not inside the application bundle")));
}

} // namespace
