#pragma once

#include "Quillbox/Core/platform/FingerprintReader.h"

#include <QMetaObject>

#include <deque>
#include <utility>

namespace Quillbox {

// A fingerprint reader driven by the test: either answer each startVerify() from a
// script (delivered from the event loop, like a real reader) or call finish() by hand.
class FakeFingerprintReader final : public FingerprintReader {
    Q_OBJECT

public:
    using FingerprintReader::FingerprintReader;

    bool available = true;
    std::deque<std::pair<VerifyResult, QString>> script;

    [[nodiscard]] bool isAvailable() override
    {
        ++availabilityChecks;
        return available;
    }

    void startVerify() override
    {
        ++starts;
        m_active = true;
        if (script.empty())
            return;
        auto next = script.front();
        script.pop_front();
        QMetaObject::invokeMethod(this, [this, next, generation = starts] {
            if (m_active && generation == starts)
                finish(next.first, next.second);
        }, Qt::QueuedConnection);
    }

    void stopVerify() override
    {
        if (m_active)
            ++stops;
        m_active = false;
    }

    void finish(VerifyResult result, const QString& message = {})
    {
        m_active = false;
        emit verifyFinished(result, message);
    }

    void retry(const QString& hint) { emit retryRequested(hint); }

    [[nodiscard]] bool isVerifying() const { return m_active; }

    int availabilityChecks = 0;
    int starts = 0;
    int stops = 0;

private:
    bool m_active = false;
};

} // namespace Quillbox
