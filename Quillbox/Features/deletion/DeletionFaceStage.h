#pragma once

#include "Quillbox/Core/common/PlatformWords.h"

#include <QString>

#include <functional>
#include <memory>

namespace Quillbox {

// One attempt of the face stage of the deletion challenge. The host creates a new stage
// for every attempt, starts it when it shows, and discards it on any outcome; the stage
// reports exactly one of these and never changes the vault.
class DeletionFaceStage {
public:
    struct Callbacks {
        std::function<void()> onVerified; // three matching frames, then a blink
        std::function<void(const QString&)> onAttemptFailed; // "Face verification timed out."
        std::function<void(const QString&)> onSkip; // no model, no enrollment, no camera: go on
        std::function<void(const QString&)> onUseFallback; // the user chose the phrase
    };

    virtual ~DeletionFaceStage() = default;
    // The stage shows: checks what it needs (may report onSkip at once), starts its camera.
    virtual void begin() = 0;
    // The host leaves the stage: camera stopped, nothing more is reported.
    virtual void end() = 0;
};

using DeletionFaceStageFactory =
    std::function<std::unique_ptr<DeletionFaceStage>(int attemptNumber, DeletionFaceStage::Callbacks callbacks)>;

// Where face verification cannot run: skips straight to Touch ID with the stage's text for
// a missing model.
class UnavailableDeletionFaceStage final : public DeletionFaceStage {
public:
    explicit UnavailableDeletionFaceStage(Callbacks callbacks)
        : m_callbacks(std::move(callbacks))
    {
    }
    void begin() override
    {
        if (m_callbacks.onSkip)
            m_callbacks.onSkip(platformText(QStringLiteral("The face model is unavailable. Continuing with Touch ID.")));
    }
    void end() override {}

private:
    Callbacks m_callbacks;
};

} // namespace Quillbox
