/*
 * Covers FaceAuthManager, which saves a face enrollment of five 128-value captures as JSON sealed
 * with a template key in faceauth.bin in the vault directory, keeps that key and a copy of the
 * vault master key as keychain items, matches probe descriptors against the captures and reports
 * enrollment through isEnrolled(). The fixture creates a vault, routes KeychainManager through a
 * fake secret store whose items can be read, planted or made to fail, and gives the manager a
 * fixed clock. Captures are built from a 5×5 matrix of pairwise similarities, so each case sets
 * exactly how alike the five are. Helpers seal and unseal the record directly with the stored key,
 * so tests can rewrite it and load it again through a fresh manager.
 */
#include "FaceTestSupport.h"
#include "fakes/FakeFaceSecretStore.h"
#include "fakes/TempVault.h"

#include "Quillbox/Core/crypto/CryptoEngine.h"
#include "Quillbox/Core/vault/KeychainManager.h"
#include "Quillbox/Features/face/FaceAuthManager.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Quillbox;
using namespace Quillbox::Testing;

namespace {

// A fixed instant makes the stored createdAt predictable.
class FixedClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime(QDate(2001, 1, 2), QTime(0, 0, 30), Qt::UTC); }
};

class FaceAuthTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(vault.vault->createVault(kTestPassword).ok());
        manager = makeManager();
    }

    std::unique_ptr<FaceAuthManager> makeManager()
    {
        return std::make_unique<FaceAuthManager>(*vault.vault, keychain, std::make_shared<FixedClock>(), [] { return true; });
    }

    // Turns a symmetric 5×5 similarity matrix into five 128-value captures whose pairwise
    // similarities match it; if no such vectors exist the failure is recorded and five zero
    // vectors keep the test going.
    static std::vector<std::vector<float>> captures(const std::array<double, 25>& gram)
    {
        auto vectors = vectorsWithSimilarities(gram);
        EXPECT_TRUE(vectors) << "test matrix is not positive definite";
        return vectors.value_or(std::vector<std::vector<float>>(5, std::vector<float>(128, 0.0f)));
    }

    QString file(const QString& name) const { return vault.path(name); }
    QByteArray storedItem(const QString& account) const
    {
        // Items are keyed by service and account together, all under KeychainManager::service
        // here.
        return store.items.value(FakeFaceSecretStore::keyFor(KeychainManager::service, account));
    }
    void putItem(const QString& account, const QByteArray& bytes)
    {
        store.items.insert(FakeFaceSecretStore::keyFor(KeychainManager::service, account), bytes);
    }

    // Seals arbitrary JSON into faceauth.bin with the stored template key.
    void writeSealedJson(const QJsonObject& object)
    {
        // The key comes from the keychain item written by saveEnrollment, so an enrollment must
        // have been saved first.
        const auto key = SymmetricKey::fromBytes(storedItem(KeychainManager::faceTemplateKeyAccount));
        ASSERT_TRUE(key);
        auto sealed = CryptoEngine::shared().encrypt(QJsonDocument(object).toJson(QJsonDocument::Compact), *key);
        ASSERT_TRUE(sealed);
        QFile out(file(QStringLiteral("faceauth.bin")));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Only the ciphertext is written, and that is the whole content storedJson() later opens
        // with decryptFull().
        out.write(sealed->ciphertext);
    }
    QJsonObject storedJson() const
    {
        const auto key = SymmetricKey::fromBytes(storedItem(KeychainManager::faceTemplateKeyAccount));
        QFile in(file(QStringLiteral("faceauth.bin")));
        // An empty object stands for a missing key, a missing file or a record that does not
        // decrypt.
        if (!key || !in.open(QIODevice::ReadOnly))
            return {};
        auto json = CryptoEngine::shared().decryptFull(in.readAll(), *key);
        return json ? QJsonDocument::fromJson(*json).object() : QJsonObject();
    }

    TempVault vault;
    FakeFaceSecretStore store;
    KeychainManager keychain { store };
    std::unique_ptr<FaceAuthManager> manager;
};

TEST_F(FaceAuthTest, ConsistencyRulesAndThresholdClamp)
{
    const char* inconsistent = "The five captures don't look consistent. Please try again with your face clearly visible.";
    const char* identical = "The captures look identical. Move your head between photos and try again.";
    // A ring of five strong pairs (0–1, 1–2, 2–3, 3–4, 4–0) and five weaker chords.
    auto ring = [](double strong, double weak, std::initializer_list<std::tuple<int, int, double>> extra = {}) {
        // Every other pair stays at `weak`; the five ring pairs are set to `strong`.
        auto g = uniformGram(weak, { { 0, 1, strong }, { 1, 2, strong }, { 2, 3, strong }, { 3, 4, strong }, { 0, 4, strong } });
        for (const auto& [i, j, v] : extra) {
            // Overrides are written to both symmetric cells so the matrix stays symmetric.
            g[std::size_t(i * 5 + j)] = v;
            g[std::size_t(j * 5 + i)] = v;
        }
        return g;
    };
    struct Case {
        const char* name;
        std::array<double, 25> gram;
        const char* error; // null: accepted
        float threshold;
    };
    // Thresholds show a floor of 0.55 and a ceiling of 0.72, with a mean of 0.85 giving 0.60. The
    // ring's mean of 0.5 passes but its 5 strong pairs of 10 do not, while one more pair at 0.46
    // makes 6 and passes; a single pair at 0.14 fails and 0.151 passes; 8 pairs at 0.46 plus 0.3
    // and 0.36 give a mean of 4.34 / 10 = 0.434. A pair at 0.9995 is refused as identical, but the
    // inconsistency message wins when both apply.
    const Case cases[] = {
        { "all pairs 0.5", uniformGram(0.5), nullptr, 0.55f },
        { "mean 0.85", uniformGram(0.85), nullptr, 0.60f },
        { "mean 0.99 clamps down", uniformGram(0.99), nullptr, 0.72f },
        { "exactly 5 of 10 strong pairs", ring(0.7, 0.3), inconsistent, 0 },
        { "6 of 10 strong pairs", ring(0.7, 0.3, { { 0, 2, 0.46 } }), nullptr, 0.55f },
        { "one pair below 0.15", uniformGram(0.6, { { 1, 3, 0.14 } }), inconsistent, 0 },
        { "one pair just above 0.15", uniformGram(0.6, { { 1, 3, 0.151 } }), nullptr, 0.55f },
        { "mean just under 0.45", uniformGram(0.46, { { 0, 1, 0.3 }, { 2, 3, 0.36 } }), inconsistent, 0 },
        { "one identical pair", uniformGram(0.6, { { 2, 4, 0.9995 } }), identical, 0 },
        { "identical but inconsistent", uniformGram(0.2, { { 2, 4, 0.9995 } }), inconsistent, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same manager serves every case, so each accepted case replaces the previous
        // enrollment.
        const Status saved = manager->saveEnrollment(captures(c.gram));
        if (c.error) {
            ASSERT_FALSE(saved.ok());
            EXPECT_TRUE(saved.error().is(FaceAuthError::weakEnrollment));
            EXPECT_EQ(saved.error().message(), QString::fromUtf8(c.error));
            continue;
        }
        ASSERT_TRUE(saved.ok()) << saved.error().message().toStdString();
        const auto enrollment = manager->loadEnrollment();
        ASSERT_TRUE(enrollment);
        EXPECT_NEAR(enrollment->acceptThreshold, c.threshold, 1e-4);
    }
}

TEST_F(FaceAuthTest, SampleShapeIsChecked)
{
    // Four, six, none, and five with one capture cut to 127 values: all share one message and none
    // writes a file.
    auto five = captures(uniformGram(0.6));
    std::vector<std::vector<std::vector<float>>> bad = {
        { five[0], five[1], five[2], five[3] },
        { five[0], five[1], five[2], five[3], five[4], five[0] },
        {},
    };
    bad.push_back(five);
    bad.back()[3].pop_back();
    for (const auto& samples : bad) {
        const Status saved = manager->saveEnrollment(samples);
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error().message(), QStringLiteral("Five valid face captures are required."));
    }
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("faceauth.bin"))));
}

TEST_F(FaceAuthTest, SaveWritesSealedPrivateFileAndBothKeys)
{
    // The first save must emit isEnrolledChanged exactly once.
    QSignalSpy enrolledChanged(manager.get(), &FaceAuthManager::isEnrolledChanged);
    const auto samples = captures(uniformGram(0.7));
    ASSERT_TRUE(manager->saveEnrollment(samples).ok());
    EXPECT_TRUE(manager->isEnrolled());
    EXPECT_EQ(enrolledChanged.count(), 1);

    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(file(QStringLiteral("faceauth.bin"))).constData(), &info), 0);
    // Only the owner may read or write the record.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // No temporary .faceauth-* file remains once the save completes.
    EXPECT_TRUE(QDir(vault.directory()).entryList({ QStringLiteral(".faceauth-*") }, QDir::Hidden | QDir::Files).isEmpty());

    // A 32-byte template key; the face copy of the master key equals the vault's master key bytes,
    // while the plain master key account is not written.
    EXPECT_EQ(storedItem(KeychainManager::faceTemplateKeyAccount).size(), 32);
    EXPECT_EQ(storedItem(KeychainManager::faceMasterKeyAccount), vault.vault->getMasterKey()->view().toByteArray());
    EXPECT_FALSE(store.items.contains(FakeFaceSecretStore::keyFor(KeychainManager::service, KeychainManager::masterKeyAccount)));

    const QJsonObject json = storedJson();
    // QJsonObject::keys() lists keys in sorted order, so this checks that the record has exactly
    // these seven fields.
    EXPECT_EQ(json.keys(), (QStringList { QStringLiteral("acceptThreshold"), QStringLiteral("createdAt"), QStringLiteral("meanSimilarity"),
                                          QStringLiteral("minSimilarity"), QStringLiteral("model"), QStringLiteral("samples"),
                                          QStringLiteral("version") }));
    EXPECT_EQ(json.value(QStringLiteral("version")).toInt(), 1);
    EXPECT_EQ(json.value(QStringLiteral("model")).toString(), QStringLiteral("sface-2021dec"));
    EXPECT_DOUBLE_EQ(json.value(QStringLiteral("createdAt")).toDouble(), 86430.0); // seconds since 2001-01-01
    // With every pair at 0.7, mean and minimum are both 0.7.
    EXPECT_NEAR(json.value(QStringLiteral("meanSimilarity")).toDouble(), 0.7, 1e-5);
    EXPECT_NEAR(json.value(QStringLiteral("minSimilarity")).toDouble(), 0.7, 1e-5);

    // A fresh manager reads it back from disk, not from a cache.
    auto fresh = makeManager();
    EXPECT_TRUE(fresh->isEnrolled());
    const auto loaded = fresh->loadEnrollment();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->samples, samples);
    EXPECT_EQ(loaded->createdAt, FixedClock().now());
    // A mean of 0.7 still lands on the 0.55 floor.
    EXPECT_NEAR(loaded->acceptThreshold, 0.55f, 1e-6);
}

TEST_F(FaceAuthTest, ReEnrollmentKeepsTheTemplateKey)
{
    ASSERT_TRUE(manager->saveEnrollment(captures(uniformGram(0.7))).ok());
    // Re-enrolling with different captures keeps the existing key and replaces only the record.
    const QByteArray templateKey = storedItem(KeychainManager::faceTemplateKeyAccount);
    const auto second = captures(uniformGram(0.9));
    ASSERT_TRUE(manager->saveEnrollment(second).ok());
    EXPECT_EQ(storedItem(KeychainManager::faceTemplateKeyAccount), templateKey);
    auto fresh = makeManager();
    ASSERT_TRUE(fresh->loadEnrollment());
    EXPECT_EQ(fresh->loadEnrollment()->samples, second);
}

TEST_F(FaceAuthTest, LockedVaultWritesNothing)
{
    // With the vault locked, nothing reaches the store or the disk and isEnrolled stays false.
    vault.vault->lock();
    const Status saved = manager->saveEnrollment(captures(uniformGram(0.7)));
    ASSERT_FALSE(saved.ok());
    EXPECT_TRUE(saved.error().is(FaceAuthError::enrollmentLocked));
    EXPECT_EQ(saved.error().message(), QStringLiteral("Unlock the vault before setting up face unlock."));
    EXPECT_TRUE(store.items.isEmpty());
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("faceauth.bin"))));
    EXPECT_FALSE(manager->isEnrolled());
}

TEST_F(FaceAuthTest, KeychainFailureRemovesTheTemporaryFileAndKeepsTheOldEnrollment)
{
    ASSERT_TRUE(manager->saveEnrollment(captures(uniformGram(0.7))).ok());
    const QByteArray before = [&] {
        QFile f(file(QStringLiteral("faceauth.bin")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // Storing the face master key fails on the second save, after the first succeeded.
    store.failAdds.insert(KeychainManager::faceMasterKeyAccount);
    const Status saved = manager->saveEnrollment(captures(uniformGram(0.9)));
    ASSERT_FALSE(saved.ok());
    EXPECT_TRUE(saved.error().is(FaceAuthError::storageFailed));
    EXPECT_EQ(saved.error().message(), QStringLiteral("Face unlock data could not be saved."));
    QFile after(file(QStringLiteral("faceauth.bin")));
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    // The previous record is byte-for-byte unchanged and no temporary file is left.
    EXPECT_EQ(after.readAll(), before);
    EXPECT_TRUE(QDir(vault.directory()).entryList({ QStringLiteral(".faceauth-*") }, QDir::Hidden | QDir::Files).isEmpty());
}

TEST_F(FaceAuthTest, Matching)
{
    const auto samples = captures(uniformGram(0.7));
    ASSERT_TRUE(manager->saveEnrollment(samples).ok());
    const float threshold = manager->loadEnrollment()->acceptThreshold;

    // Sample 2 itself: similarity 1 with itself.
    auto matched = manager->match(samples[2]);
    ASSERT_TRUE(matched);
    // Captures have unit length, so a capture compared with itself gives similarity 1 and its own
    // index wins.
    EXPECT_EQ(matched->templateIndex, 2);
    EXPECT_NEAR(matched->similarity, 1.0f, 1e-5);

    // Equal similarity to every sample: the first one wins.
    std::vector<float> mean(128, 0.0f);
    for (const auto& s : samples)
        for (std::size_t i = 0; i < 128; ++i)
            mean[i] += s[i];
    // The sum of all five has similarity 1 + 4 × 0.7 = 3.8 with each capture; on that tie the
    // lowest index wins.
    matched = manager->match(mean);
    ASSERT_TRUE(matched);
    EXPECT_EQ(matched->templateIndex, 0);

    // Clearly below the threshold: no match.
    std::vector<float> below = samples[0];
    // Scaling sample 0 by 0.99 × threshold gives exactly that similarity with sample 0 and 0.7
    // times as much with the others, all under the threshold.
    for (float& x : below)
        x *= threshold * 0.99f;
    EXPECT_FALSE(manager->match(below));

    // Probes of the wrong length, empty ones included, never match.
    EXPECT_FALSE(manager->match(std::vector<float>(127, 0.1f)));
    EXPECT_FALSE(manager->match({}));
}

TEST_F(FaceAuthTest, ThresholdEqualityMatchesExactly)
{
    // With all pairs at 0.5 the threshold is exactly the floor 0.55; scale sample 0 so
    // that its self-similarity is a float that compares equal to it.
    ASSERT_TRUE(manager->saveEnrollment(captures(uniformGram(0.5))).ok());
    const auto enrollment = manager->loadEnrollment();
    ASSERT_EQ(enrollment->acceptThreshold, 0.55f);
    std::vector<float> probe(128, 0.0f);
    const auto& s0 = enrollment->samples[0];
    // probe = e_k scaled so that dot(probe, s0) = 0.55 exactly, using one component.
    std::size_t k = 0;
    // A component of magnitude at least 0.5 keeps the probe value within ±1.1; without one the
    // ASSERT below stops the test.
    while (k < 128 && std::abs(s0[k]) < 0.5f)
        ++k;
    ASSERT_LT(k, 128u);
    probe[k] = 0.55f / s0[k];
    // Division followed by multiplication in float does not always round back to 0.55, and then no
    // exact case can be built.
    if (probe[k] * s0[k] != 0.55f)
        GTEST_SKIP() << "no exactly representable probe for this sample";
    float bestOther = -1;
    for (std::size_t i = 1; i < 5; ++i)
        bestOther = std::max(bestOther, FaceAuthManager::similarity(probe, enrollment->samples[i]));
    // The other captures must stay below 0.55 so only sample 0 can reach the threshold.
    ASSERT_LT(bestOther, 0.55f);
    const auto matched = manager->match(probe);
    ASSERT_TRUE(matched);
    // A similarity equal to the threshold is accepted.
    EXPECT_EQ(matched->similarity, 0.55f);
    EXPECT_EQ(matched->templateIndex, 0);
}

TEST_F(FaceAuthTest, UnloadableRecords)
{
    ASSERT_TRUE(manager->saveEnrollment(captures(uniformGram(0.7))).ok());
    const QJsonObject good = storedJson();
    ASSERT_FALSE(good.isEmpty());
    // Copies the good record with one field replaced, or removed when the value is undefined.
    auto changed = [&](const char* key, const QJsonValue& value) {
        QJsonObject o = good;
        if (value.isUndefined())
            o.remove(QLatin1StringView(key));
        else
            o.insert(QLatin1StringView(key), value);
        return o;
    };
    // The damaged sample arrays: one capture dropped, one value dropped from the first capture,
    // and a text value in the second capture.
    QJsonArray fourSamples = good.value(QStringLiteral("samples")).toArray();
    fourSamples.removeLast();
    QJsonArray shortSample = good.value(QStringLiteral("samples")).toArray();
    QJsonArray first = shortSample[0].toArray();
    first.removeLast();
    shortSample[0] = first;
    QJsonArray textSample = good.value(QStringLiteral("samples")).toArray();
    QJsonArray textValues = textSample[1].toArray();
    textValues[0] = QStringLiteral("0.1");
    textSample[1] = textValues;
    struct Case {
        const char* name;
        QJsonObject json;
    };
    // Each change keeps the file present, so isEnrolled stays true while loading and matching both
    // fail.
    const Case cases[] = {
        { "other model", changed("model", QStringLiteral("sface-2023")) },
        { "version 2", changed("version", 2) },
        { "fractional version", changed("version", 1.5) },
        { "four samples", changed("samples", fourSamples) },
        { "127 values", changed("samples", shortSample) },
        { "text value", changed("samples", textSample) },
        { "missing threshold", changed("acceptThreshold", QJsonValue(QJsonValue::Undefined)) },
        { "missing date", changed("createdAt", QJsonValue(QJsonValue::Undefined)) },
        { "date as text", changed("createdAt", QStringLiteral("yesterday")) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeSealedJson(c.json);
        auto fresh = makeManager();
        EXPECT_TRUE(fresh->isEnrolled());
        EXPECT_FALSE(fresh->loadEnrollment());
        EXPECT_FALSE(fresh->match(std::vector<float>(128, 0.1f)));
    }
    // Resealing the original record shows the rewrite path itself produces loadable files.
    writeSealedJson(good);
    EXPECT_TRUE(makeManager()->loadEnrollment()) << "the unchanged record still loads";
}

TEST_F(FaceAuthTest, DamagedFileOrKey)
{
    ASSERT_TRUE(manager->saveEnrollment(captures(uniformGram(0.7))).ok());
    QFile bin(file(QStringLiteral("faceauth.bin")));
    ASSERT_TRUE(bin.open(QIODevice::ReadOnly));
    const QByteArray sealed = bin.readAll();
    bin.close();

    // Empty, cut to 27 bytes, altered, or with a trailing byte: none of these loads, and the
    // original bytes are restored afterwards.
    for (const QByteArray& damaged : { QByteArray(), sealed.left(27), QByteArray(sealed).replace(40, 1, "\x00"), sealed + 'x' }) {
        ASSERT_TRUE(bin.open(QIODevice::WriteOnly | QIODevice::Truncate));
        bin.write(damaged);
        bin.close();
        EXPECT_FALSE(makeManager()->loadEnrollment());
    }
    ASSERT_TRUE(bin.open(QIODevice::WriteOnly | QIODevice::Truncate));
    bin.write(sealed);
    bin.close();
    ASSERT_TRUE(makeManager()->loadEnrollment());

    // A 31-byte template key makes the enrollment unreadable; the next save replaces it.
    putItem(KeychainManager::faceTemplateKeyAccount, storedItem(KeychainManager::faceTemplateKeyAccount).left(31));
    auto fresh = makeManager();
    EXPECT_TRUE(fresh->isEnrolled());
    EXPECT_FALSE(fresh->loadEnrollment());
    // Saving while the stored key is unusable writes a new 32-byte key, after which loading works
    // again.
    ASSERT_TRUE(fresh->saveEnrollment(captures(uniformGram(0.8))).ok());
    EXPECT_EQ(storedItem(KeychainManager::faceTemplateKeyAccount).size(), 32);
    EXPECT_TRUE(makeManager()->loadEnrollment());

    // With the template key item removed the record cannot be opened.
    store.items.remove(FakeFaceSecretStore::keyFor(KeychainManager::service, KeychainManager::faceTemplateKeyAccount));
    EXPECT_FALSE(makeManager()->loadEnrollment());
}

TEST_F(FaceAuthTest, RefreshStatusCleansOnlyTemporaryFiles)
{
    const QDir dir(vault.directory());
    // Names starting with ".faceauth-" and ending in ".tmp" are removed; each kept name lacks the
    // leading dot, the prefix or the final suffix, or is the record itself.
    const QStringList leftovers = { QStringLiteral(".faceauth-.tmp"), QStringLiteral(".faceauth-0A1B.tmp"),
                                    QStringLiteral(".faceauth-anything at all.tmp") };
    const QStringList kept = { QStringLiteral("faceauth.bin"), QStringLiteral("faceauth-1.tmp"), QStringLiteral(".faceauth-1.tmp.bak"),
                               QStringLiteral("notes.tmp") };
    for (const QString& name : leftovers + kept) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QSignalSpy changed(manager.get(), &FaceAuthManager::isEnrolledChanged);
    // refreshStatus() cleans the leftovers and re-reads enrollment, emitting one change because
    // the empty faceauth.bin now counts.
    manager->refreshStatus();
    for (const QString& name : leftovers)
        EXPECT_FALSE(dir.exists(name)) << name.toStdString();
    for (const QString& name : kept)
        EXPECT_TRUE(dir.exists(name)) << name.toStdString();
    EXPECT_TRUE(manager->isEnrolled()) << "existence alone counts";
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(manager->loadEnrollment()) << "an empty file is not an enrollment";
}

TEST_F(FaceAuthTest, RemovalAndStaleKey)
{
    // A plain master key item planted first must survive the removal.
    putItem(KeychainManager::masterKeyAccount, QByteArray(32, 'm'));
    ASSERT_TRUE(manager->saveEnrollment(captures(uniformGram(0.7))).ok());
    ASSERT_TRUE(manager->loadFaceMasterKey().ok());
    EXPECT_EQ(manager->loadFaceMasterKey().value(), *vault.vault->getMasterKey());

    // invalidateStaleKey() removes the record and both face keychain items.
    manager->invalidateStaleKey();
    EXPECT_FALSE(manager->isEnrolled());
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("faceauth.bin"))));
    EXPECT_EQ(store.items.size(), 1) << "only the fingerprint copy of the master key is left";
    EXPECT_FALSE(manager->loadEnrollment());
    const auto missing = manager->loadFaceMasterKey();
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().is(FaceAuthError::keyMissing));
    EXPECT_EQ(missing.error().message(), QStringLiteral("Face unlock is not set up. Unlock with your password first."));

    // A 31-byte face master key is rejected as well.
    putItem(KeychainManager::faceMasterKeyAccount, QByteArray(31, 'k'));
    EXPECT_FALSE(manager->loadFaceMasterKey().ok());
    manager->removeEnrollment(); // nothing there: no trouble
    EXPECT_FALSE(manager->isEnrolled());
}

TEST_F(FaceAuthTest, MatchingWorksWhileLocked)
{
    const auto samples = captures(uniformGram(0.7));
    ASSERT_TRUE(manager->saveEnrollment(samples).ok());
    // After locking, a new manager can still match and read the face master key from the keychain.
    vault.vault->lock();
    auto fresh = makeManager();
    EXPECT_TRUE(fresh->match(samples[1]));
    EXPECT_TRUE(fresh->loadFaceMasterKey().ok());
}

TEST(FaceSimilarity, DotProductOfEqualLengths)
{
    const std::vector<float> a { 1, 2, 3 }, b { 4, 5, 6 }, shorter { 1, 2 };
    // 1×4 + 2×5 + 3×6 = 32; vectors of different lengths, and two empty ones, give 0.
    EXPECT_EQ(FaceAuthManager::similarity(a, b), 32.0f);
    EXPECT_EQ(FaceAuthManager::similarity(a, shorter), 0.0f);
    EXPECT_EQ(FaceAuthManager::similarity({}, {}), 0.0f);
}

TEST(FaceAuthErrors, Texts)
{
    // Each FaceAuthError maps to a fixed user-facing message through Error.
    const std::pair<FaceAuthError, const char*> cases[] = {
        { FaceAuthError::modelUnavailable, "The face recognition model is unavailable in this build." },
        { FaceAuthError::notEnrolled, "Face unlock is not set up." },
        { FaceAuthError::staleKey, "Face unlock data is out of date. Unlock with your password and set up face unlock again." },
        { FaceAuthError::cameraUnavailable, "No camera is available on this computer." },
        { FaceAuthError::cameraDenied, "Camera access is required for face unlock. Enable it in System Settings." },
    };
    for (const auto& [error, text] : cases)
        EXPECT_EQ(Error(error).message(), QString::fromUtf8(text));
}

} // namespace
