/*
 * Builds the face enrollment dialog around a FaceEnrollmentController it owns and redraws it from
 * the controller's state. Buttons forward to the controller; its changed signal and the camera's
 * stateChanged signal both run refresh(), which sets the texts, progress, dots and which parts
 * show. The first show begins the controller, the destructor makes it disappear, and the
 * controller's onClose accepts the dialog on a later turn of the event loop.
 */
#include "FaceEnrollmentView.h"

#include "FaceSheetParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace Quillbox {

FaceEnrollmentView* FaceEnrollmentView::open(QWidget* parent, FaceFlowServices services)
{
    auto* view = new FaceEnrollmentView(std::move(services), parent);
    // So closing the dialog deletes it, and the controller it owns with it.
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->setWindowModality(Qt::WindowModal);
    view->show();
    return view;
}

FaceEnrollmentView::FaceEnrollmentView(FaceFlowServices services, QWidget* parent)
    : QDialog(parent)
    , m_controller(std::make_unique<FaceEnrollmentController>(std::move(services)))
{
    setObjectName(QStringLiteral("faceEnrollmentSheet"));
    auto* layout = new QVBoxLayout(this);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("faceEnrollmentTitle"));
    QFont big = m_title->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.3);
    m_title->setFont(big);
    layout->addWidget(m_title, 0, Qt::AlignHCenter);
    m_explanation = new QLabel(FaceEnrollmentController::explanationText, this);
    m_explanation->setObjectName(QStringLiteral("enrollmentExplanation"));
    m_explanation->setWordWrap(true);
    m_explanation->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_explanation);
    m_camera = new FaceCameraArea(m_controller->camera(), this);
    layout->addWidget(m_camera, 1);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("captureProgress"));
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    layout->addWidget(m_progress);
    m_dots = new QLabel(this);
    m_dots->setObjectName(QStringLiteral("captureDots"));
    m_dots->setTextFormat(Qt::RichText);
    layout->addWidget(m_dots, 0, Qt::AlignHCenter);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("enrollmentStatus"));
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setWordWrap(true);
    layout->addWidget(m_status);
    m_detail = new QLabel(this);
    m_detail->setObjectName(QStringLiteral("enrollmentDetail"));
    m_detail->setAlignment(Qt::AlignCenter);
    m_detail->setWordWrap(true);
    layout->addWidget(m_detail);
    auto* buttons = new QHBoxLayout;
    m_hint = new QLabel(FaceEnrollmentController::autoCaptureHint, this);
    m_startOver = new QPushButton(QStringLiteral("Start Over"), this);
    m_startOver->setObjectName(QStringLiteral("startOverButton"));
    m_captureNow = new QPushButton(QStringLiteral("Capture Now"), this);
    m_captureNow->setObjectName(QStringLiteral("captureNowButton"));
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_done = new QPushButton(QStringLiteral("Done"), this);
    m_done->setObjectName(QStringLiteral("doneButton"));
    m_done->setDefault(true);
    buttons->addWidget(m_hint);
    buttons->addWidget(m_startOver);
    buttons->addStretch();
    buttons->addWidget(m_captureNow);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_done);
    layout->addLayout(buttons);

    connect(m_captureNow, &QPushButton::clicked, this, [this] { m_controller->captureNow(); });
    connect(m_startOver, &QPushButton::clicked, this, [this] { m_controller->startOver(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_controller->cancel(); });
    connect(m_done, &QPushButton::clicked, this, [this] { m_controller->done(); });
    connect(m_controller.get(), &FaceEnrollmentController::changed, this, &FaceEnrollmentView::refresh);
    // The camera's own state changes also refresh, so the camera-dependent visibility below
    // follows a camera that fails or comes up.
    connect(&m_controller->camera(), &FaceCameraController::stateChanged, this, &FaceEnrollmentView::refresh);
    // Queued so accept() runs after the controller's current call returns, not while that call is
    // still on the stack.
    m_controller->onClose = [this] { QMetaObject::invokeMethod(this, &QDialog::accept, Qt::QueuedConnection); };
    refresh();
}

FaceEnrollmentView::~FaceEnrollmentView()
{
    // Tells the controller the sheet is going away before the unique_ptr deletes it.
    m_controller->disappear();
}

void FaceEnrollmentView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // begin() runs on the first show only; showing again after a hide does not restart enrollment.
    if (!m_begun) {
        m_begun = true;
        m_controller->begin();
    }
}

void FaceEnrollmentView::reject()
{
    // Escape and the close button do nothing while the controller disallows cancelling; otherwise
    // the controller cancels before the dialog closes.
    if (!m_controller->cancelEnabled())
        return;
    m_controller->cancel();
    QDialog::reject();
}

void FaceEnrollmentView::refresh()
{
    const bool completed = m_controller->completed();
    m_title->setText(m_controller->title());
    setWindowTitle(m_controller->title());
    // captureProgress() is a fraction: 0.42 becomes 420 of the bar's 1000, and the cast truncates,
    // so 0.4219 also gives 421.
    m_progress->setValue(int(m_controller->captureProgress() * 1000));
    QString dots;
    // The first samples().size() dots are green and the rest grey, e.g. three samples of five give
    // three green and two grey dots.
    for (int i = 0; i < FaceEnrollmentController::sampleCount; ++i)
        dots += i < int(m_controller->samples().size()) ? QStringLiteral("<span style='color:#34c759'>●</span> ")
                                                         : QStringLiteral("<span style='color:#8e8e93'>●</span> ");
    m_dots->setText(dots);
    m_status->setText(m_controller->status());
    // A controller error takes the detail line over both the completed text and the step line.
    if (m_controller->errorMessage())
        m_detail->setText(*m_controller->errorMessage());
    else
        m_detail->setText(completed ? FaceEnrollmentController::completedText : m_controller->stepLine());
    // Without a camera the sheet shows only the camera's panel (what is wrong, what to do)
    // and Cancel: instructions for a capture that cannot happen would only mislead.
    const bool capturing = !completed && !m_controller->camera().isUnavailable();
    for (QWidget* part : std::initializer_list<QWidget*> { m_explanation, m_progress, m_dots, m_status, m_detail })
        part->setVisible(completed || capturing);
    m_captureNow->setVisible(capturing);
    m_captureNow->setEnabled(m_controller->captureNowEnabled());
    // Start Over and the auto-capture hint share a slot: exactly one shows while capturing, chosen
    // by showRetry().
    m_startOver->setVisible(capturing && m_controller->showRetry());
    m_hint->setVisible(capturing && !m_controller->showRetry());
    // Cancel shows until completion and Done only after it.
    m_cancel->setVisible(!completed);
    m_cancel->setEnabled(m_controller->cancelEnabled());
    m_done->setVisible(completed);
    m_camera->refresh();
}

} // namespace Quillbox
