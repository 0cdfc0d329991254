#pragma once

#include "FrameSource.h"

#include <QString>

#include <functional>

namespace Quillbox {

enum class CameraAccess {
    notDetermined,
    authorized,
    denied,
    restricted,
};

// May this user use the camera? On Linux there is no prompt: access is given unless a
// video device exists that this user is not allowed to open.
class CameraAuthorization {
public:
    virtual ~CameraAuthorization() = default;
    [[nodiscard]] virtual CameraAccess status() const = 0;
    // Asks the user; `answer` is called once, on the main thread, with whether access
    // was granted.
    virtual void requestAccess(std::function<void(bool)> answer) = 0;
};

// Reads the video devices in `deviceFolder` (/dev normally; tests pass a folder of their own).
class LinuxCameraAuthorization final : public CameraAuthorization {
public:
    // Tries to open one device node: 0 when it opens, else the errno. Replaceable because
    // file modes do not bind every user (root), so tests cannot always provoke EACCES.
    using DeviceOpener = std::function<int(const QString& path)>;

    explicit LinuxCameraAuthorization(QString deviceFolder = QStringLiteral("/dev"), DeviceOpener opener = {});
    [[nodiscard]] CameraAccess status() const override;
    void requestAccess(std::function<void(bool)> answer) override;

private:
    QString m_deviceFolder;
    DeviceOpener m_opener;
};

// Tries to open a video device node without streaming from it: 0 when it opens, else the
// errno of the attempt.
[[nodiscard]] int openVideoDevice(const QString& path);

// How a camera that failed is reported, from the errno of opening its device node then
// (`openError`, 0 when it opened): "denied" only for a device that exists and that this
// user may not open (EACCES, EPERM). Before the first frame any other outcome means the
// input could not be created or attached: "unavailable". A camera that had been streaming
// and is gone (ENOENT, ENODEV, ENXIO) is "unavailable" too; anything else it does is
// "failed", with its own text.
[[nodiscard]] FrameSourceFailure classifyCameraFailure(int openError, bool wasStreaming);

} // namespace Quillbox
