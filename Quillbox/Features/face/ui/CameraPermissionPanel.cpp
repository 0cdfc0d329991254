#include "CameraPermissionPanel.h"

#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

namespace Quillbox {

CameraPermissionPanel::CameraPermissionPanel(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("cameraPermissionPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("cameraPermissionIcon"));
    icon->setPixmap(QIcon::fromTheme(QStringLiteral("camera-disabled"), QIcon::fromTheme(QStringLiteral("camera-web"))).pixmap(40, 40));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    auto* title = new QLabel(QStringLiteral("Camera Unavailable"), this);
    title->setObjectName(QStringLiteral("cameraPermissionTitle"));
    title->setAlignment(Qt::AlignCenter);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("cameraPermissionMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    // A fixed width, so the layout asks for the height of the wrapped text at the width it
    // is shown at; with only a maximum the second line could be cut off.
    m_message->setFixedWidth(280);
    m_message->setForegroundRole(QPalette::PlaceholderText);
    QFont small = m_message->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    m_message->setFont(small);
    layout->addWidget(m_message, 0, Qt::AlignHCenter);
    layout->addStretch();
}

void CameraPermissionPanel::setMessage(const QString& message)
{
    m_message->setText(message);
}

QString CameraPermissionPanel::message() const
{
    return m_message->text();
}

} // namespace Quillbox
