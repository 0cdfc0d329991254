/*
 * Builds fake camera, analysis, clock and vault services, plus scripted frame results, for tests
 * of the face screens. FaceFlowRig keeps a media clock and a wall clock that move together only
 * through advance. It holds a fake frame source and authorization shared with the controllers it
 * builds, and two queues that capture analysis and background jobs instead of running them. The
 * services lambdas read the rig's flags and outcomes when called, so a test can change them at any
 * time. Tests drain the queues with runAnalyses and runBackground to choose when work finishes.
 * Every lambda captures this, so the rig must outlive each camera and services object made from
 * it.
 */
#pragma once

#include "FakeFrameSource.h"

#include "Quillbox/Core/vault/VaultManager.h"
#include "Quillbox/Features/face/FaceAuthManager.h"
#include "Quillbox/Features/face/flows/FaceFlowServices.h"

#include <QCoreApplication>

#include <deque>

namespace Quillbox::Testing {

// Scripted frame results for the face flows.
inline FaceFrameResult usableFrame(bool matching, std::optional<float> ear = 0.3f, float widthFraction = 0.4f)
{
    FaceFrameResult r;
    r.faceCount = 1;
    r.faceBox = QRectF(200, 120, 200, 240);
    std::vector<float> descriptor(128, 0.0f);
    // A matching frame puts 1 in slot 0 and a non-matching one puts 1 in slot 1, so the services'
    // matches check (slot 0 above 0.5) accepts usableFrame(true) and rejects usableFrame(false).
    descriptor[0] = matching ? 1.0f : 0.0f;
    descriptor[1] = matching ? 0.0f : 1.0f;
    r.descriptor = descriptor;
    r.eyeAspectRatio = ear;
    r.faceWidthFraction = widthFraction;
    return r;
}

inline FaceFrameResult unusableFrame(FaceQuality::Flag flag = FaceQuality::lowLight, std::optional<float> ear = 0.3f)
{
    FaceFrameResult r;
    // The noFace flag also gives a face count of zero, so count and flag agree; every other flag
    // keeps one face.
    r.faceCount = flag == FaceQuality::noFace ? 0 : 1;
    r.quality = FaceQuality(flag);
    r.eyeAspectRatio = ear;
    r.faceWidthFraction = 0.4f;
    return r;
}

// Everything a face screen talks to, faked: a camera that streams on command, a manual
// analysis thread, clocks that move only when told, and the face and vault calls.
struct FaceFlowRig {
    // The seconds clock handed to each camera as its time source.
    double media = 1000.0;
    QDateTime wall = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
    std::shared_ptr<FakeFrameSource::State> source = std::make_shared<FakeFrameSource::State>();
    std::shared_ptr<FakeCameraAuthorization> authorization = std::make_shared<FakeCameraAuthorization>();
    std::deque<std::function<void()>> analysisJobs;
    std::deque<std::function<void()>> backgroundJobs;
    // The default analysis returns a matching usable frame stamped with the time it was given, so
    // tests can tell which frame's arrival produced a result.
    FaceVideoProcessor::Analysis analysis = [](const PixelBuffer&, bool, double t) {
        FaceFrameResult r = usableFrame(true);
        r.timestamp = t;
        return r;
    };

    bool modelAvailable = true;
    bool enrolled = true;
    bool enrollmentReadable = true;
    bool vaultLocked = false;
    Result<SymmetricKey> faceKey = *SymmetricKey::fromBytes(QByteArray(32, '\x42'));
    // Default-constructed, and returned unchanged from every unlockWithKey call; saveOutcome works
    // the same way for saveEnrollment.
    Status unlockOutcome;
    Status saveOutcome;
    int unlockCalls = 0;
    int invalidations = 0;
    // Each saveEnrollment call appends its whole sample set, so the size of saved is the number of
    // save calls.
    std::vector<std::vector<std::vector<float>>> saved;

    void advance(double seconds)
    {
        media += seconds;
        // The wall clock moves in whole milliseconds, truncated: advancing 0.0755 s adds 75 ms
        // here but the full 0.0755 to media.
        wall = wall.addMSecs(qint64(seconds * 1000));
    }

    std::unique_ptr<FaceCameraController> makeCamera()
    {
        return std::make_unique<FaceCameraController>(
            std::make_unique<FakeFrameSource>(source), authorization, [this](const PixelBuffer& b, bool p, double t) { return analysis(b, p, t); },
            [this](std::function<void()> job) { analysisJobs.push_back(std::move(job)); }, [this] { return media; });
    }

    FaceFlowServices services()
    {
        FaceFlowServices s;
        s.makeCamera = [this] { return makeCamera(); };
        s.isModelAvailable = [this] { return modelAvailable; };
        s.isEnrolled = [this] { return enrolled; };
        s.canLoadEnrollment = [this] { return enrollmentReadable; };
        s.matches = [](std::span<const float> e) { return !e.empty() && e[0] > 0.5f; };
        s.loadFaceMasterKey = [this] { return faceKey; };
        s.unlockWithKey = [this](const SymmetricKey&) {
            ++unlockCalls;
            return unlockOutcome;
        };
        s.invalidateStaleKey = [this] {
            ++invalidations;
            // Clearing enrolled makes later isEnrolled calls report no enrollment.
            enrolled = false;
        };
        s.saveEnrollment = [this](const std::vector<std::vector<float>>& samples) {
            saved.push_back(samples);
            return saveOutcome;
        };
        s.isVaultLocked = [this] { return vaultLocked; };
        s.now = [this] { return wall; };
        s.background = [this](std::function<void()> job) { backgroundJobs.push_back(std::move(job)); };
        return s;
    }

    // Runs the queued analyses and delivers what they posted.
    int runAnalyses()
    {
        int n = 0;
        while (!analysisJobs.empty()) {
            // The job is moved out and popped before it runs, so a job that queues another is
            // picked up by the same loop.
            auto job = std::move(analysisJobs.front());
            analysisJobs.pop_front();
            job();
            ++n;
            // Events are processed after each job, so each result reaches the controller before
            // the next analysis runs; the return value counts the jobs run.
            QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
        return n;
    }
    void runBackground()
    {
        while (!backgroundJobs.empty()) {
            auto job = std::move(backgroundJobs.front());
            backgroundJobs.pop_front();
            // Unlike analyses, background jobs all run before any events are processed.
            job();
        }
        QCoreApplication::processEvents();
    }
};

} // namespace Quillbox::Testing
