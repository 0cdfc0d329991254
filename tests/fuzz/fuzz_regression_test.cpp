// Replays every kept fuzzer input through the target that found or seeded it. A target
// fails its case by crashing, by a sanitizer report (in the sanitizer build), or by a
// broken promise, which the targets report through Fuzz::require.
#include "fuzz/FuzzTarget.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <ostream>
#include <string>

namespace Quillbox::Fuzz {

// Test names and messages show the target's name instead of its bytes.
void PrintTo(const Target& target, std::ostream* out)
{
    *out << target.name;
}

} // namespace Quillbox::Fuzz

namespace {

using Quillbox::Fuzz::Target;

const QString kFuzzFolder = QStringLiteral(QUILLBOX_FUZZ_FOLDER);

QString g_currentInput;

void recordFailure(const char* target, const char* what)
{
    ADD_FAILURE() << target << " on " << g_currentInput.toStdString() << ": " << what;
}

// The files of corpus/<target>/ or regressions/<target>/, sorted.
QStringList inputsOf(const QString& kind, const QString& target)
{
    const QDir folder(kFuzzFolder + QLatin1Char('/') + kind + QLatin1Char('/') + target);
    QStringList files;
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden, QDir::Name))
        files << folder.filePath(name);
    return files;
}

std::vector<Target> allTargets()
{
    std::vector<Target> targets = Quillbox::Fuzz::targets();
    std::sort(targets.begin(), targets.end(), [](const Target& a, const Target& b) { return std::string(a.name) < b.name; });
    return targets;
}

class FuzzRegression : public ::testing::TestWithParam<Target> {
protected:
    void SetUp() override { Quillbox::Fuzz::setFailureHandler(&recordFailure); }
    void TearDown() override { Quillbox::Fuzz::setFailureHandler(nullptr); }

    void replay(const QStringList& files)
    {
        Quillbox::Fuzz::setCurrentTarget(GetParam().name);
        for (const QString& path : files) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
            const QByteArray bytes = file.readAll();
            g_currentInput = path;
            GetParam().entry(bytes);
        }
    }
};

TEST_P(FuzzRegression, SeedCorpusPassesAndIsNotEmpty)
{
    const QStringList seeds = inputsOf(QStringLiteral("corpus"), QString::fromUtf8(GetParam().name));
    EXPECT_FALSE(seeds.isEmpty()) << "no seeds for " << GetParam().name;
    replay(seeds);
}

TEST_P(FuzzRegression, FixedFindingsStayFixed)
{
    replay(inputsOf(QStringLiteral("regressions"), QString::fromUtf8(GetParam().name)));
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegression, ::testing::ValuesIn(allTargets()),
                         [](const ::testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

// A corpus folder whose name matches no target would silently never run.
TEST(FuzzInputs, EveryFolderBelongsToATarget)
{
    const QStringList known = QString::fromUtf8(QUILLBOX_FUZZ_TARGET_NAMES).split(QLatin1Char(','), Qt::SkipEmptyParts);
    ASSERT_EQ(qsizetype(Quillbox::Fuzz::targets().size()), known.size()) << "a target is built without being listed, or twice";
    for (const QString& kind : { QStringLiteral("corpus"), QStringLiteral("regressions") }) {
        for (const QString& folder : QDir(kFuzzFolder + QLatin1Char('/') + kind).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const bool fromThisBuild = known.contains(folder);
            const bool fromAnyTarget = QFileInfo::exists(kFuzzFolder + QStringLiteral("/targets/") + folder + QStringLiteral(".cpp"));
            EXPECT_TRUE(fromThisBuild || fromAnyTarget) << kind.toStdString() << "/" << folder.toStdString() << " names no target";
        }
    }
}

} // namespace
