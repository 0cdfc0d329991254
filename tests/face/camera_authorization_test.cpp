/*
 * Tests how Linux camera access and camera failures are classified. A temporary directory of plain
 * files stands in for the device directory, and an injected opener returns a chosen errno for each
 * file name. LinuxCameraAuthorization reports denied only when a video node exists, none opens,
 * and the refusal is EACCES or EPERM; no node at all, or a busy one, counts as authorized.
 * classifyCameraFailure maps an errno and whether the camera was streaming to denied, unavailable
 * or failed.
 */
#include "Quillbox/Core/platform/CameraAuthorization.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

using namespace Quillbox;

namespace {

TEST(LinuxCameraAuthorization, DeniedOnlyWhenADeviceExistsThatCannotBeOpened)
{
    struct Case {
        const char* name;
        std::map<QString, int> devices; // name → errno of opening it
        CameraAccess expected;
    };
    const Case cases[] = {
        { "no device", {}, CameraAccess::authorized }, // the camera lookup reports "unavailable"
        { "opens", { { QStringLiteral("video0"), 0 } }, CameraAccess::authorized },
        { "refused", { { QStringLiteral("video0"), EACCES } }, CameraAccess::denied },
        { "one of two opens", { { QStringLiteral("video0"), EACCES }, { QStringLiteral("video1"), 0 } }, CameraAccess::authorized },
        { "busy is not refused", { { QStringLiteral("video0"), EBUSY } }, CameraAccess::authorized },
        { "not permitted", { { QStringLiteral("video0"), EPERM } }, CameraAccess::denied },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        for (const auto& [name, error] : c.devices) {
            QFile f(dir.filePath(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        // A non-video file is present in every case, and the expected statuses hold with it there.
        QFile other(dir.filePath(QStringLiteral("audio0")));
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        // The copy gives the opener lambda a map that lives as long as the authorization it is
        // captured by.
        const auto devices = c.devices;
        LinuxCameraAuthorization authorization(dir.path(), [&devices](const QString& path) {
            const auto it = devices.find(QFileInfo(path).fileName());
            return it == devices.end() ? ENOENT : it->second;
        });
        EXPECT_EQ(authorization.status(), c.expected);
        // answer starts opposite to the expected value, so the check fails if the callback is
        // never called before requestAccess returns.
        bool answer = !(c.expected == CameraAccess::authorized);
        authorization.requestAccess([&answer](bool granted) { answer = granted; });
        EXPECT_EQ(answer, c.expected == CameraAccess::authorized);
    }
}

TEST(CameraFailure, DeniedOnlyByTheDevicesOwnAnswer)
{
    struct Case {
        int openError;
        bool wasStreaming;
        FrameSourceFailure expected;
    };
    const Case cases[] = {
        { EACCES, false, FrameSourceFailure::denied },
        { EPERM, false, FrameSourceFailure::denied },
        { EACCES, true, FrameSourceFailure::denied },
        // The input could not be created or attached, whatever the node says.
        { 0, false, FrameSourceFailure::unavailable },
        { EBUSY, false, FrameSourceFailure::unavailable },
        { ENOENT, false, FrameSourceFailure::unavailable },
        { EINVAL, false, FrameSourceFailure::unavailable },
        // A running camera that went away, and one that failed otherwise.
        { ENODEV, true, FrameSourceFailure::unavailable },
        { ENOENT, true, FrameSourceFailure::unavailable },
        { 0, true, FrameSourceFailure::failed },
        { EBUSY, true, FrameSourceFailure::failed },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "errno " << c.openError << (c.wasStreaming ? ", streaming" : ", starting"));
        EXPECT_EQ(classifyCameraFailure(c.openError, c.wasStreaming), c.expected);
    }
    // A node that cannot be found at all is the errno the classification hears then.
    QTemporaryDir dir;
    // openVideoDevice returns the errno of opening the path, so a missing node gives ENOENT.
    EXPECT_EQ(openVideoDevice(dir.filePath(QStringLiteral("video9"))), ENOENT);
}

TEST(LinuxCameraAuthorization, RealDeviceFilesAreOpened)
{
    // Plain files stand in for device nodes: one that opens is enough.
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("video0")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // Built with the path only, the authorization opens the files itself, and one writable video0
    // file is enough for authorized.
    EXPECT_EQ(LinuxCameraAuthorization(dir.path()).status(), CameraAccess::authorized);
}

} // namespace
