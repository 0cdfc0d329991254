/*
 * Builds the face unlock dialog around a FaceUnlockController it owns. Buttons forward to the
 * controller, its changed signal runs refresh(), the first show begins the scan and the destructor
 * makes the controller disappear. The controller closes the dialog through a queued onClose, and
 * Escape or the close button cancel only while the controller allows closing by gesture.
 */
#include "FaceUnlockView.h"

#include "FaceSheetParts.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace Quillbox {

FaceUnlockView* FaceUnlockView::open(QWidget* parent, FaceFlowServices services, std::function<void()> onUnlocked)
{
    auto* view = new FaceUnlockView(std::move(services), parent);
    view->setAttribute(Qt::WA_DeleteOnClose);
    // Set before show(), because showing is what begins the controller, so the unlock callback is
    // in place before any frame is handled.
    view->controller().onUnlocked = std::move(onUnlocked);
    view->setWindowModality(Qt::WindowModal);
    view->show();
    return view;
}

FaceUnlockView::FaceUnlockView(FaceFlowServices services, QWidget* parent)
    : QDialog(parent)
    , m_controller(std::make_unique<FaceUnlockController>(std::move(services)))
{
    setObjectName(QStringLiteral("faceUnlockSheet"));
    setWindowTitle(QStringLiteral("Face Unlock"));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Face Unlock"), this);
    title->setObjectName(QStringLiteral("faceUnlockTitle"));
    QFont big = title->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.3);
    title->setFont(big);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    m_camera = new FaceCameraArea(m_controller->camera(), this);
    layout->addWidget(m_camera, 1);
    m_verified = new QLabel(this);
    m_verified->setObjectName(QStringLiteral("faceVerifiedIcon"));
    m_verified->setPixmap(QIcon::fromTheme(QStringLiteral("emblem-ok-symbolic"), QIcon::fromTheme(QStringLiteral("dialog-ok"))).pixmap(32, 32));
    layout->addWidget(m_verified, 0, Qt::AlignHCenter);
    m_blinkNow = new QLabel(QStringLiteral("Blink now to confirm"), this);
    m_blinkNow->setObjectName(QStringLiteral("blinkNowLabel"));
    layout->addWidget(m_blinkNow, 0, Qt::AlignHCenter);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("faceStatus"));
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setWordWrap(true);
    layout->addWidget(m_status);
    m_detail = new QLabel(this);
    m_detail->setObjectName(QStringLiteral("faceDetail"));
    m_detail->setAlignment(Qt::AlignCenter);
    m_detail->setWordWrap(true);
    layout->addWidget(m_detail);
    auto* buttons = new QHBoxLayout;
    m_usePassword = new QPushButton(QIcon::fromTheme(QStringLiteral("dialog-password")), QStringLiteral("Use Password"), this);
    m_usePassword->setObjectName(QStringLiteral("usePasswordButton"));
    m_scanAgain = new QPushButton(QIcon::fromTheme(QStringLiteral("view-refresh")), QStringLiteral("Scan Again"), this);
    m_scanAgain->setObjectName(QStringLiteral("scanAgainButton"));
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    buttons->addWidget(m_usePassword);
    buttons->addStretch();
    buttons->addWidget(m_scanAgain);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, [this] { m_controller->cancel(); });
    connect(m_usePassword, &QPushButton::clicked, this, [this] { m_controller->usePassword(); });
    connect(m_scanAgain, &QPushButton::clicked, this, [this] { m_controller->restartScan(); });
    connect(m_controller.get(), &FaceUnlockController::changed, this, &FaceUnlockView::refresh);
    // Closing is a queued step: the controller may still be in the middle of its work.
    m_controller->onClose = [this] { QMetaObject::invokeMethod(this, &QDialog::accept, Qt::QueuedConnection); };
    refresh();
}

FaceUnlockView::~FaceUnlockView()
{
    // Tells the controller the sheet is gone before the unique_ptr deletes it, whether the dialog
    // closed itself or its parent deleted it.
    m_controller->disappear();
}

void FaceUnlockView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only the first show begins the scan; showing again after a hide does not restart it.
    if (!m_begun) {
        m_begun = true;
        m_controller->begin();
    }
}

void FaceUnlockView::reject()
{
    // Escape and the window's close button.
    if (!m_controller->closableByGesture())
        return;
    // Cancel runs before the dialog closes, so the controller stops before the window goes.
    m_controller->cancel();
    QDialog::reject();
}

void FaceUnlockView::refresh()
{
    using Phase = FaceUnlockController::Phase;
    const Phase phase = m_controller->phase();
    // The tick shows from the moment unlocking starts and stays once it has finished.
    m_verified->setVisible(phase == Phase::unlocking || phase == Phase::finished);
    m_blinkNow->setVisible(phase == Phase::awaitingBlink);
    m_status->setText(m_controller->status());
    QPalette palette = m_status->palette();
    // As in the deletion stage, the status is highlighted only while a blink is awaited.
    palette.setColor(QPalette::WindowText, phase == Phase::awaitingBlink ? this->palette().color(QPalette::Highlight)
                                                                         : this->palette().color(QPalette::WindowText));
    m_status->setPalette(palette);
    // An error message replaces the on-device note; with none, the note shows.
    m_detail->setText(m_controller->errorMessage().value_or(FaceUnlockController::noteText));
    m_cancel->setEnabled(m_controller->cancelEnabled());
    // Use Password follows the cancel rule, since usePassword() is cancel().
    m_usePassword->setEnabled(m_controller->cancelEnabled());
    // Scan Again is off when the camera is unavailable, while unlocking and after finishing.
    m_scanAgain->setEnabled(m_controller->scanAgainEnabled());
    m_camera->refresh();
}

} // namespace Quillbox
