#pragma once

#include <QWidget>

class QLabel;

namespace Quillbox {

// Shown instead of the preview when the camera cannot be used. Linux has no camera
// privacy page to open, so there is no settings button.
class CameraPermissionPanel final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CameraPermissionPanel)

public:
    explicit CameraPermissionPanel(QWidget* parent = nullptr);
    void setMessage(const QString& message);
    [[nodiscard]] QString message() const;

private:
    QLabel* m_message = nullptr;
};

} // namespace Quillbox
