#pragma once

#include <QObject>
#include <QString>

namespace Quillbox {

// The fingerprint reader seam. One verification at a time; results arrive as signals on
// the thread that owns the reader (the main thread).
class FingerprintReader : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FingerprintReader)

public:
    enum class VerifyResult {
        match,
        noMatch,
        failed, // the reader or its service gave up; the message says why
    };
    Q_ENUM(VerifyResult)

    using QObject::QObject;
    ~FingerprintReader() override = default;

    // A default reader exists and the current user has enrolled fingers. Answers quickly
    // (a short timeout on every call); a "no" carries no reason.
    [[nodiscard]] virtual bool isAvailable() = 0;
    // Claims the default reader and starts one verification against any enrolled finger.
    // Ends with exactly one verifyFinished, unless stopVerify() comes first.
    virtual void startVerify() = 0;
    // Stops a running verification and releases the reader; no signal follows.
    virtual void stopVerify() = 0;

signals:
    // Not final: the scan was unusable and the reader waits for another touch.
    void retryRequested(const QString& hint);
    void verifyFinished(Quillbox::FingerprintReader::VerifyResult result, const QString& message);
};

} // namespace Quillbox
