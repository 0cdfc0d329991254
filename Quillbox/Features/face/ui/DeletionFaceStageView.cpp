/*
 * Builds the deletion challenge's face panel and keeps it in step with its
 * DeletionFaceStageController. The stage is either borrowed from the host, watched through a
 * QPointer that empties when the host deletes it, or owned and begun on the first show. Buttons
 * forward to the stage, its changed signal drives refresh(), and the destructor makes the stage
 * disappear, whichever side owns it.
 */
#include "DeletionFaceStageView.h"
#include "Quillbox/Core/common/PlatformWords.h"

#include "FaceSheetParts.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace Quillbox {

DeletionFaceStageView* DeletionFaceStageView::create(int attemptNumber, DeletionFaceStageController::Callbacks callbacks,
                                                     FaceFlowServices services, QWidget* parent)
{
    // Goes through the private owning constructor, which sets m_beginsOnShow, so the stage begins
    // only once the panel is first shown.
    return new DeletionFaceStageView(
        std::make_unique<DeletionFaceStageController>(attemptNumber, std::move(callbacks), std::move(services)), parent);
}

DeletionFaceStageView::DeletionFaceStageView(DeletionFaceStageController& stage, QWidget* parent)
    : QWidget(parent)
    , m_stage(&stage)
{
    build();
}

// Members are initialised in declaration order, m_owned before m_stage, so m_stage is set from the
// pointer already moved into m_owned.
DeletionFaceStageView::DeletionFaceStageView(std::unique_ptr<DeletionFaceStageController> owned, QWidget* parent)
    : QWidget(parent)
    , m_owned(std::move(owned))
    , m_stage(m_owned.get())
    , m_beginsOnShow(true)
{
    build();
}

DeletionFaceStageView::~DeletionFaceStageView()
{
    if (m_stage) {
        // Disconnected first, so any changed signal the stage sends while disappearing does not
        // call refresh() on a panel being destroyed.
        disconnect(m_stage, nullptr, this, nullptr);
        m_stage->disappear();
    }
}

void DeletionFaceStageView::build()
{
    setObjectName(QStringLiteral("deletionFaceStage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* step = new QLabel(DeletionFaceStageController::stepText, this);
    step->setObjectName(QStringLiteral("faceStageStep"));
    QFont bold = step->font();
    bold.setBold(true);
    step->setFont(bold);
    layout->addWidget(step, 0, Qt::AlignHCenter);
    // The attempt line is read once here; refresh() does not update it.
    auto* attempt = new QLabel(m_stage->attemptLine(), this);
    attempt->setObjectName(QStringLiteral("faceStageAttempt"));
    layout->addWidget(attempt, 0, Qt::AlignHCenter);
    m_camera = new FaceCameraArea(m_stage->camera(), this);
    layout->addWidget(m_camera, 1);
    m_blinkNow = new QLabel(QStringLiteral("Blink now to confirm"), this);
    m_blinkNow->setObjectName(QStringLiteral("blinkNowLabel"));
    layout->addWidget(m_blinkNow, 0, Qt::AlignHCenter);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("faceStageStatus"));
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setWordWrap(true);
    layout->addWidget(m_status);
    m_touchId = new QPushButton(platformTitle(QStringLiteral("Continue with Touch ID")), this);
    m_touchId->setObjectName(QStringLiteral("continueWithTouchIdButton"));
    m_touchId->setDefault(true);
    layout->addWidget(m_touchId, 0, Qt::AlignHCenter);
    m_phrase = new QPushButton(QStringLiteral("Use recovery phrase instead"), this);
    m_phrase->setObjectName(QStringLiteral("useRecoveryPhraseButton"));
    m_phrase->setFlat(true);
    m_phrase->setCursor(Qt::PointingHandCursor);
    QPalette link = m_phrase->palette();
    link.setColor(QPalette::ButtonText, link.color(QPalette::Link));
    m_phrase->setPalette(link);
    layout->addWidget(m_phrase, 0, Qt::AlignHCenter);

    // The callbacks may lead the host to delete this panel: nothing here runs after them.
    connect(m_touchId, &QPushButton::clicked, this, [this] {
        // A host-owned stage may already be gone, leaving the QPointer null.
        if (m_stage)
            m_stage->continueWithTouchId();
    });
    connect(m_phrase, &QPushButton::clicked, this, [this] {
        if (m_stage)
            m_stage->useRecoveryPhrase();
    });
    connect(m_stage, &DeletionFaceStageController::changed, this, &DeletionFaceStageView::refresh);
    refresh();
}

void DeletionFaceStageView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // std::exchange clears the flag on the first show, so hiding and showing again never begins
    // the stage twice; a host-owned stage never has the flag set.
    if (std::exchange(m_beginsOnShow, false) && m_stage)
        m_stage->begin();
}

void DeletionFaceStageView::refresh()
{
    if (!m_stage)
        return;
    const bool awaitingBlink = m_stage->phase() == DeletionFaceStageController::Phase::awaitingBlink;
    m_blinkNow->setVisible(awaitingBlink);
    m_status->setText(m_stage->status());
    QPalette palette = m_status->palette();
    // The status takes the highlight colour only while a blink is awaited, otherwise the panel's
    // normal text colour.
    palette.setColor(QPalette::WindowText, awaitingBlink ? this->palette().color(QPalette::Highlight)
                                                         : this->palette().color(QPalette::WindowText));
    m_status->setPalette(palette);
    // Touch ID and the recovery phrase are offered only while the stage is not finished, so no
    // alternative can start after the outcome.
    const bool alternatives = m_stage->offersAlternatives() && !m_stage->finished();
    m_touchId->setVisible(alternatives);
    m_phrase->setVisible(alternatives);
    m_camera->refresh();
}

} // namespace Quillbox
