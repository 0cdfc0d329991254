#pragma once

#include "Quillbox/Core/platform/CameraAuthorization.h"
#include "Quillbox/Core/platform/FrameSource.h"

#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Quillbox {

// A camera that delivers what the test tells it to: scripted frames, frames replayed from
// image files, failures. Shares its state so a test keeps a handle after handing the
// source to a controller.
class FakeFrameSource final : public FrameSource {
public:
    struct State {
        bool hasCamera = true;
        bool active = false;
        int starts = 0;
        int stops = 0;
        Handlers handlers;
        // Failure reported from inside start() (a device that refuses at once).
        std::optional<std::pair<FrameSourceFailure, QString>> failOnStart;

        // Delivers a frame if streaming; returns whether it was delivered.
        bool deliver(std::shared_ptr<const SourceFrame> frame)
        {
            if (!active || !handlers.frame)
                return false;
            auto handler = handlers.frame;
            handler(std::move(frame));
            return true;
        }
        bool deliverBlank(int width = 640, int height = 480)
        {
            BgraFrame image = BgraFrame::allocate(width, height);
            image.bytes.fill(char(90));
            return deliver(std::make_shared<BgraSourceFrame>(std::move(image)));
        }
        void fail(FrameSourceFailure kind, const QString& text)
        {
            if (!active)
                return;
            auto failure = handlers.failure;
            active = false;
            handlers = {};
            if (failure)
                failure(kind, text);
        }
    };

    explicit FakeFrameSource(std::shared_ptr<State> state = std::make_shared<State>()) : m_state(std::move(state)) {}
    [[nodiscard]] const std::shared_ptr<State>& state() const { return m_state; }

    bool start(Handlers handlers) override
    {
        if (!m_state->hasCamera)
            return false;
        ++m_state->starts;
        m_state->active = true;
        m_state->handlers = std::move(handlers);
        if (m_state->failOnStart)
            m_state->fail(m_state->failOnStart->first, m_state->failOnStart->second);
        return true;
    }
    void stop() override
    {
        if (m_state->active)
            ++m_state->stops;
        m_state->active = false;
        m_state->handlers = {};
    }
    [[nodiscard]] bool isActive() const override { return m_state->active; }
    [[nodiscard]] QString deviceDescription() const override { return QStringLiteral("Fake camera"); }
    [[nodiscard]] QString formatDescription() const override { return QStringLiteral("BGRA 640 × 480"); }

private:
    std::shared_ptr<State> m_state;
};

// Camera permission as the test sets it; a pending question is answered by answer().
class FakeCameraAuthorization final : public CameraAuthorization {
public:
    CameraAccess access = CameraAccess::authorized;
    std::function<void(bool)> pending;
    int requests = 0;

    [[nodiscard]] CameraAccess status() const override { return access; }
    void requestAccess(std::function<void(bool)> answer) override
    {
        ++requests;
        pending = std::move(answer);
    }
    void answer(bool granted)
    {
        access = granted ? CameraAccess::authorized : CameraAccess::denied;
        if (auto callback = std::exchange(pending, nullptr))
            callback(granted);
    }
};

} // namespace Quillbox
