#pragma once

#include "FaceEnrollment.h"

#include "Quillbox/Core/common/Clock.h"
#include "Quillbox/Core/common/Result.h"
#include "Quillbox/Core/common/SymmetricKey.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace Quillbox {

class CryptoEngine;
class KeychainManager;
class VaultManager;

enum class FaceAuthError {
    weakEnrollment, // carries its own text
    modelUnavailable,
    notEnrolled,
    enrollmentLocked,
    storageFailed,
    keyMissing,
    staleKey,
    cameraUnavailable,
    cameraDenied,
};

template <>
struct ErrorTraits<FaceAuthError> {
    static constexpr std::string_view domain = "FaceAuthError";
    static QString describe(FaceAuthError e);
};

// Everything that persists for face unlock: the sealed enrollment in the vault folder,
// the two face keys in the key store, matching, and handing over the master key after a
// verified face. Called from one thread at a time (the main thread in the application).
class FaceAuthManager final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FaceAuthManager)
    Q_PROPERTY(bool isEnrolled READ isEnrolled NOTIFY isEnrolledChanged)

public:
    static constexpr int requiredSampleCount = 5;
    static constexpr float minimumSimilarityFloor = 0.55f;
    static inline const QString enrollmentFileName = QStringLiteral("faceauth.bin");

    // Created on first use over the shared vault manager and key store.
    static FaceAuthManager& shared();

    // `modelAvailable` answers isModelAvailable (the bundled network by default).
    FaceAuthManager(VaultManager& vault, KeychainManager& keychain, std::shared_ptr<Clock> clock = systemClock(),
                    std::function<bool()> modelAvailable = {}, QObject* parent = nullptr);

    [[nodiscard]] bool isEnrolled() const { return m_isEnrolled; }
    [[nodiscard]] bool isModelAvailable() const;
    [[nodiscard]] bool isAvailable() const { return isModelAvailable() && isEnrolled(); }

    // Re-reads whether an enrollment file exists, drops the cache and deletes leftover
    // temporary files from interrupted saves.
    void refreshStatus();
    // Absent for every problem: no file, no or bad template key, damaged or
    // incompatible record.
    [[nodiscard]] std::optional<FaceEnrollment> loadEnrollment();
    // Five descriptors of 128 values; needs the unlocked vault.
    [[nodiscard]] Status saveEnrollment(const std::vector<std::vector<float>>& samples);
    [[nodiscard]] std::optional<FaceMatch> match(std::span<const float> embedding);
    [[nodiscard]] Result<SymmetricKey> loadFaceMasterKey();
    // The stored master key no longer opens the vault: forget face unlock entirely.
    void invalidateStaleKey() { removeEnrollment(); }
    void removeEnrollment();

    // Dot product of two equally long, non-empty lists; 0 otherwise.
    [[nodiscard]] static float similarity(std::span<const float> a, std::span<const float> b);

Q_SIGNALS:
    void isEnrolledChanged(bool isEnrolled);

private:
    void setEnrolled(bool enrolled);
    [[nodiscard]] std::optional<SymmetricKey> readTemplateKey();

    VaultManager& m_vault;
    KeychainManager& m_keychain;
    std::shared_ptr<Clock> m_clock;
    std::function<bool()> m_modelAvailable;
    bool m_isEnrolled = false;
    std::optional<FaceEnrollment> m_cachedEnrollment;
};

} // namespace Quillbox
