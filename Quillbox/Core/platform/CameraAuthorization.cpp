#include "CameraAuthorization.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Quillbox {

int openVideoDevice(const QString& path)
{
    // Opening a V4L2 node neither starts streaming nor claims the device.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

FrameSourceFailure classifyCameraFailure(int openError, bool wasStreaming)
{
    if (openError == EACCES || openError == EPERM)
        return FrameSourceFailure::denied;
    if (!wasStreaming || openError == ENOENT || openError == ENODEV || openError == ENXIO)
        return FrameSourceFailure::unavailable;
    return FrameSourceFailure::failed;
}

LinuxCameraAuthorization::LinuxCameraAuthorization(QString deviceFolder, DeviceOpener opener)
    : m_deviceFolder(std::move(deviceFolder))
    , m_opener(opener ? std::move(opener) : DeviceOpener(&openVideoDevice))
{
}

CameraAccess LinuxCameraAuthorization::status() const
{
    const QStringList devices = QDir(m_deviceFolder).entryList({ QStringLiteral("video*") }, QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    bool refused = false;
    for (const QString& name : devices) {
        const int error = m_opener(QDir(m_deviceFolder).filePath(name));
        if (error == 0)
            return CameraAccess::authorized;
        if (error == EACCES || error == EPERM)
            refused = true;
    }
    // No device at all is not a permission problem: the camera lookup reports it.
    return refused ? CameraAccess::denied : CameraAccess::authorized;
}

void LinuxCameraAuthorization::requestAccess(std::function<void(bool)> answer)
{
    // Nothing to ask: permissions are the device files' own.
    if (answer)
        answer(status() == CameraAccess::authorized);
}

} // namespace Quillbox
