/*
 * Keeps face unlock's persistent state: a sealed enrollment file in the vault folder, and two keys
 * in the key store (one that seals the file, and a copy of the vault master key). saveEnrollment
 * checks that five descriptors agree, derives an acceptance threshold, seals the record with the
 * template key and writes it through a temporary file and a rename. loadEnrollment reverses those
 * steps and caches the result, which match compares new descriptors against. refreshStatus,
 * saveEnrollment and removeEnrollment keep the cache and the isEnrolled property in step, and
 * setEnrolled signals only real changes.
 */
#include "FaceAuthManager.h"
#include "Quillbox/Core/common/PlatformWords.h"

#include "FaceRecognitionModel.h"

#include "Quillbox/Core/common/FileUtil.h"
#include "Quillbox/Core/crypto/CryptoEngine.h"
#include "Quillbox/Core/vault/KeychainManager.h"
#include "Quillbox/Core/vault/VaultManager.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quillbox {

QString ErrorTraits<FaceAuthError>::describe(FaceAuthError e)
{
    // Gives each error its user-facing text; only the camera message goes through platformText.
    switch (e) {
    case FaceAuthError::weakEnrollment:
        return QStringLiteral("Five valid face captures are required.");
    case FaceAuthError::modelUnavailable:
        return QStringLiteral("The face recognition model is unavailable in this build.");
    case FaceAuthError::notEnrolled:
        return QStringLiteral("Face unlock is not set up.");
    case FaceAuthError::enrollmentLocked:
        return QStringLiteral("Unlock the vault before setting up face unlock.");
    case FaceAuthError::storageFailed:
        return QStringLiteral("Face unlock data could not be saved.");
    case FaceAuthError::keyMissing:
        return QStringLiteral("Face unlock is not set up. Unlock with your password first.");
    case FaceAuthError::staleKey:
        return QStringLiteral("Face unlock data is out of date. Unlock with your password and set up face unlock again.");
    case FaceAuthError::cameraUnavailable:
        return platformText(QStringLiteral("No camera is available on this Mac."));
    case FaceAuthError::cameraDenied:
        return QStringLiteral("Camera access is required for face unlock. Enable it in System Settings.");
    }
    // Reached only for values outside the enumeration.
    return {};
}

namespace {

// Byte length that both stored keys must have.
constexpr qsizetype kKeySize = 32;
// Distinct pairs among the five samples: 5 × 4 ÷ 2 = 10. This must stay in step with
// requiredSampleCount for the similarity array to fill exactly.
constexpr int kPairCount = 10;

Error weakEnrollment(const char* text)
{
    return Error::withMessage(FaceAuthError::weakEnrollment, QString::fromUtf8(text));
}

bool isTemporaryName(const QString& name)
{
    // Matches the names saveEnrollment gives its temporary files, so refreshStatus can delete any
    // leftovers.
    return name.startsWith(QLatin1StringView(".faceauth-")) && name.endsWith(QLatin1StringView(".tmp"));
}

// Writes a new owner-only file (it must not exist yet) and flushes it to disk.
bool writeNewPrivateFile(const QString& path, QByteArrayView data)
{
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL fails if the path already exists, and O_NOFOLLOW refuses a symbolic link there. The
    // mode gives read and write to the owner only.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    // Sets the mode again on the open file, because the process umask can change the mode passed
    // to open.
    bool ok = ::fchmod(fd, 0600) == 0;
    const char* p = data.data();
    qsizetype left = data.size();
    // Loops because write may store fewer bytes than asked. EINTR retries, and a zero-byte write
    // counts as failure so the loop cannot spin.
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, p, std::size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= n;
    }
    // fsync makes the bytes durable before the caller renames the file. close always runs, and its
    // failure also fails the write. A failed write leaves the partial file for the caller to
    // remove.
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    return ok;
}

} // namespace

FaceAuthManager& FaceAuthManager::shared()
{
    // Built on the first call, over the shared vault and key-store managers.
    static FaceAuthManager instance(VaultManager::shared(), KeychainManager::shared());
    return instance;
}

// An empty clock or availability function falls back to the system clock and
// FaceRecognitionModel::isBundled. refreshStatus then sets the initial enrollment state from disk.
FaceAuthManager::FaceAuthManager(VaultManager& vault, KeychainManager& keychain, std::shared_ptr<Clock> clock,
                                 std::function<bool()> modelAvailable, QObject* parent)
    : QObject(parent)
    , m_vault(vault)
    , m_keychain(keychain)
    , m_clock(clock ? std::move(clock) : systemClock())
    , m_modelAvailable(modelAvailable ? std::move(modelAvailable) : std::function<bool()>(&FaceRecognitionModel::isBundled))
{
    refreshStatus();
}

bool FaceAuthManager::isModelAvailable() const
{
    return m_modelAvailable();
}

void FaceAuthManager::setEnrolled(bool enrolled)
{
    // Emits isEnrolledChanged only when the value actually changes.
    if (m_isEnrolled == enrolled)
        return;
    m_isEnrolled = enrolled;
    Q_EMIT isEnrolledChanged(enrolled);
}

void FaceAuthManager::refreshStatus()
{
    // Dropped first so that the next loadEnrollment rereads the file.
    m_cachedEnrollment.reset();
    const std::optional<QString> directory = m_vault.getVaultDirectory();
    if (directory) {
        const QDir dir(*directory);
        const QStringList entries = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& name : entries) {
            if (isTemporaryName(name))
                (void)QFile::remove(dir.filePath(name));
        }
    }
    // Enrolled means only that the file exists. The key and contents are checked later by
    // loadEnrollment, which can still fail.
    setEnrolled(directory && QFileInfo::exists(QDir(*directory).filePath(enrollmentFileName)));
}

std::optional<SymmetricKey> FaceAuthManager::readTemplateKey()
{
    auto stored = m_keychain.loadFaceTemplateKey();
    // A missing key and a key of the wrong length both read as absent.
    if (!stored || stored->size() != std::size_t(kKeySize))
        return std::nullopt;
    return SymmetricKey::fromBytes(stored->view());
}

std::optional<FaceEnrollment> FaceAuthManager::loadEnrollment()
{
    // A cached enrollment is returned without touching the disk or key store. Failures are not
    // cached, so every call after a failure tries again.
    if (m_cachedEnrollment)
        return m_cachedEnrollment;
    const std::optional<QString> directory = m_vault.getVaultDirectory();
    if (!directory)
        return std::nullopt;
    const QString path = QDir(*directory).filePath(enrollmentFileName);
    if (!QFileInfo::exists(path))
        return std::nullopt;
    const std::optional<SymmetricKey> key = readTemplateKey();
    if (!key)
        return std::nullopt;
    auto sealed = FileUtil::readAll(path);
    if (!sealed)
        return std::nullopt;
    auto json = CryptoEngine::shared().decryptFull(*sealed, *key);
    if (!json)
        return std::nullopt;
    auto enrollment = FaceEnrollment::fromJson(*json);
    // Records that decode but fail isCompatible, such as a wrong model or sample count, are
    // treated like damaged ones.
    if (!enrollment || !enrollment->isCompatible())
        return std::nullopt;
    m_cachedEnrollment = std::move(*enrollment);
    return m_cachedEnrollment;
}

Status FaceAuthManager::saveEnrollment(const std::vector<std::vector<float>>& samples)
{
    // Checked first, so a locked vault reports enrollmentLocked even when the samples are also
    // bad. This key is later stored for face unlock.
    const auto masterKey = m_vault.getMasterKey();
    if (!masterKey)
        return FaceAuthError::enrollmentLocked;

    // Requires exactly five samples, each of the model's descriptor length.
    if (samples.size() != std::size_t(requiredSampleCount)
        || std::any_of(samples.begin(), samples.end(),
                       [](const auto& s) { return s.size() != std::size_t(FaceRecognitionModel::dimension); }))
        return weakEnrollment("Five valid face captures are required.");

    std::array<float, kPairCount> similarities {};
    int pair = 0;
    // Fills the ten pairs (0,1), (0,2) … (3,4) in order.
    for (int i = 0; i < requiredSampleCount; ++i) {
        for (int j = i + 1; j < requiredSampleCount; ++j)
            similarities[std::size_t(pair++)] = similarity(samples[std::size_t(i)], samples[std::size_t(j)]);
    }
    float sum = 0;
    float minimum = similarities[0];
    float maximum = 0; // never negative
    int strongPairs = 0;
    for (float s : similarities) {
        sum += s;
        minimum = std::min(minimum, s);
        maximum = std::max(maximum, s);
        if (s >= 0.45f)
            ++strongPairs;
    }
    const float mean = sum / float(kPairCount);
    // Accepts only when no pair is below 0.15, the mean is at least 0.45, and more than half the
    // pairs (six or more) reach 0.45.
    if (!(minimum >= 0.15f && mean >= 0.45f && strongPairs > kPairCount / 2))
        return weakEnrollment("The five captures don't look consistent. Please try again with your face clearly visible.");
    // Any pair at 0.999 or above means two captures are essentially the same.
    if (maximum >= 0.999f)
        return weakEnrollment("The captures look identical. Move your head between photos and try again.");

    FaceEnrollment enrollment;
    enrollment.createdAt = m_clock->now();
    enrollment.samples = samples;
    // Mean minus 0.25, clamped to 0.55…0.72. A mean of 0.85 gives 0.60, 0.70 gives 0.55, and 0.99
    // gives 0.72.
    enrollment.acceptThreshold = std::min(std::max(mean - 0.25f, minimumSimilarityFloor), 0.72f);
    enrollment.meanSimilarity = mean;
    enrollment.minSimilarity = minimum;

    const std::optional<QString> directory = m_vault.getVaultDirectory();
    if (!directory)
        return FaceAuthError::storageFailed;

    // Keep the existing template key so earlier keychain state stays coherent; a missing
    // or malformed one is replaced.
    std::optional<SymmetricKey> templateKey = readTemplateKey();
    // A new key comes from the crypto engine's random bytes, which are wiped once the key is
    // built. A failure at either step aborts the save.
    if (!templateKey) {
        auto fresh = CryptoEngine::shared().generateRandomData(kKeySize);
        if (fresh)
            templateKey = SymmetricKey::fromBytes(*fresh);
        if (fresh)
            secureWipe(*fresh);
        if (!templateKey)
            return FaceAuthError::storageFailed;
    }

    const QByteArray json = enrollment.toJson();
    auto sealed = CryptoEngine::shared().encrypt(json, *templateKey);
    // An empty serialisation counts as a failure, just as a failed seal does.
    if (json.isEmpty() || !sealed)
        return FaceAuthError::storageFailed;

    const QDir dir(*directory);
    // A random upper-case UUID makes the temporary name unique, and the name matches
    // isTemporaryName.
    const QString temporary = dir.filePath(QStringLiteral(".faceauth-%1.tmp").arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()));
    const QString destination = dir.filePath(enrollmentFileName);
    auto fail = [&temporary]() -> Status {
        (void)QFile::remove(temporary);
        return FaceAuthError::storageFailed;
    };
    // The sealed file is written first, then both keys are stored, and only then does the rename
    // make the new file the enrollment. Any failure removes the temporary file and leaves an
    // earlier enrollment file in place.
    if (!writeNewPrivateFile(temporary, sealed->ciphertext))
        return fail();
    if (!m_keychain.saveFaceTemplateKey(templateKey->view()))
        return fail();
    if (!m_keychain.saveFaceMasterKey(masterKey->view()))
        return fail();
    // rename() replaces an existing enrollment in one step and keeps no backup copy.
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(destination).constData()) != 0)
        return fail();
    (void)FileUtil::syncDirectory(*directory); // the file is in place; a failed flush changes nothing we can undo

    // The cache takes the record just written, so the next match needs no decryption.
    m_cachedEnrollment = std::move(enrollment);
    setEnrolled(true);
    return {};
}

std::optional<FaceMatch> FaceAuthManager::match(std::span<const float> embedding)
{
    const std::optional<FaceEnrollment> enrollment = loadEnrollment();
    if (!enrollment)
        return std::nullopt;
    // A descriptor of the wrong length never matches.
    if (embedding.size() != std::size_t(FaceRecognitionModel::dimension))
        return std::nullopt;
    float best = -1;
    // bestIndex records which stored sample gave the highest similarity so far.
    qint64 bestIndex = 0;
    for (std::size_t i = 0; i < enrollment->samples.size(); ++i) {
        const float s = similarity(embedding, enrollment->samples[i]);
        if (s > best) { // the first of equal similarities wins
            best = s;
            bestIndex = qint64(i);
        }
    }
    // Only the best sample must reach the threshold. With a threshold of 0.60, a best of 0.58
    // gives no match.
    if (best >= enrollment->acceptThreshold)
        return FaceMatch { best, bestIndex };
    return std::nullopt;
}

Result<SymmetricKey> FaceAuthManager::loadFaceMasterKey()
{
    auto stored = m_keychain.loadFaceMasterKey();
    // Anything other than a stored key of exactly 32 bytes that SymmetricKey accepts is reported
    // as keyMissing.
    if (!stored || stored->size() != std::size_t(kKeySize))
        return FaceAuthError::keyMissing;
    auto key = SymmetricKey::fromBytes(stored->view());
    if (!key)
        return FaceAuthError::keyMissing;
    return *key;
}

void FaceAuthManager::removeEnrollment()
{
    // Each removal is attempted whatever happened to the others, and the cache and isEnrolled are
    // cleared even if a deletion failed.
    if (const std::optional<QString> directory = m_vault.getVaultDirectory())
        (void)QFile::remove(QDir(*directory).filePath(enrollmentFileName));
    (void)m_keychain.deleteFaceTemplateKey();
    (void)m_keychain.deleteFaceMasterKey();
    m_cachedEnrollment.reset();
    setEnrolled(false);
}

float FaceAuthManager::similarity(std::span<const float> a, std::span<const float> b)
{
    // Empty lists or mismatched lengths give 0 instead of reading past the shorter list.
    if (a.empty() || a.size() != b.size())
        return 0;
    float dot = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        dot += a[i] * b[i];
    // A plain dot product; it equals cosine similarity only when both lists have unit length.
    return dot;
}

} // namespace Quillbox
