#include "manager/standbystage.h"

#include "logging/loghold.h"
#include "manager/streamactivity.h"
#include "pipeline/pipelinehelper.h"
#include "pipeline/soundramp.h"
#include "video/videoelement.h"

#include <QDebug>

namespace {

// Long enough that a sound cut mid-wave does not click, short enough that the
// first words after a switch are not lost.
constexpr int soundFadeMs = 150;

} // namespace

StandbyStage::StandbyStage(std::function<PipelineHelper*(int)> build,
                           std::function<double()> volume, QObject* parent)
    : QObject(parent), m_build(std::move(build)), m_volume(std::move(volume))
{}

StandbyStage::~StandbyStage()
{
    // Its held lines but warnings go with it; nobody is told any more.
    m_log.reset();
    delete m_standby;
    m_activity.reset();
    delete m_retiring;
}

void StandbyStage::setVideoElement(VideoElement* element)
{
    m_videoElement = element;
}

bool StandbyStage::prepare(int index)
{
    // Its making is logged at the switch, as a pipeline made at the failover is.
    auto held = std::make_unique<LogHold>();
    PipelineHelper* helper = nullptr;
    {
        LogHold::ThreadCapture capture(held.get());
        helper = m_build(index);
    }
    if (!helper || !helper->pipeline()) {
        qDebug() << "No standby pipeline for endpoint" << index;
        delete helper;
        return false;
    }
    qDebug() << "Standby pipeline for endpoint" << index;
    helper->holdStreamingLog();
    {
        LogHold::ThreadCapture capture(held.get());
        helper->setMute(true);
        if (m_videoElement)
            m_videoElement->prepareStandby(helper->pipeline());
    }
    m_standby = helper;
    m_index = index;
    m_log = std::move(held);
    m_activity = std::make_unique<StreamActivity>(helper->pipeline());
    return true;
}

void StandbyStage::drop()
{
    if (!m_standby)
        return;
    PipelineHelper* helper = m_standby;
    m_standby = nullptr;
    m_index = -1;
    emit dropping();
    m_log.reset(); // its debug lines are never logged
    delete helper; // leaves its groups
    m_activity.reset();
    emit gone();
    if (m_videoElement)
        m_videoElement->dropStandby();
}

bool StandbyStage::received() const
{
    return m_activity && m_activity->receivedAnything();
}

StandbyStage::Promoted StandbyStage::takeOver(PipelineHelper* current)
{
    // The lines its making would have logged now, as for a pipeline made at the
    // failover, then those of its streams so far.
    if (m_log)
        m_log->release();
    m_log.reset();
    m_standby->releaseStreamingLog();

    dropRetiring();
    stopFadeIn();
    // Faded out, then muted: a sound cut mid-wave clicks.
    m_retiring = current;
    if (m_retiring) {
        m_fadeOut = new SoundRamp(m_retiring->pipeline(), SoundRamp::Direction::Down, soundFadeMs,
                                  {}, this);
        connect(m_fadeOut, &SoundRamp::finished, this, &StandbyStage::retiringFadedOut);
    }
    Promoted next;
    next.helper = m_standby;
    next.activity = std::move(m_activity);
    m_standby = nullptr;
    m_index = -1;
    return next;
}

void StandbyStage::fadeIn(PipelineHelper* helper)
{
    // The ramp only moves the element's volume; the window's mute and volume stay
    // what the window said.
    m_fadeIn = new SoundRamp(
        helper->pipeline(), SoundRamp::Direction::Up, soundFadeMs, [this] { return m_volume(); },
        this);
    connect(m_fadeIn, &SoundRamp::finished, this, &StandbyStage::fadeInFinished);
}

void StandbyStage::promoted()
{
    if (m_videoElement)
        m_videoElement->promoteStandby();
    if (!m_retiring)
        return;
    if (!m_videoElement || !m_videoElement->hasStandby())
        retiringReplaced(); // promoted at once: its picture was there already
}

void StandbyStage::fadeInFinished()
{
    stopFadeIn();
    emit fadedIn();
}

void StandbyStage::stopFadeIn()
{
    if (!m_fadeIn)
        return;
    // Possibly inside its own signal: deleted once that has returned.
    m_fadeIn->stop();
    m_fadeIn->deleteLater();
    m_fadeIn = nullptr;
}

void StandbyStage::retiringReplaced()
{
    if (!m_retiring)
        return;
    m_retiringReplaced = true;
    if (!m_fadeOut)
        dropRetiring();
}

void StandbyStage::retiringFadedOut()
{
    if (m_fadeOut) {
        m_fadeOut->deleteLater();
        m_fadeOut = nullptr;
    }
    if (!m_retiring)
        return;
    m_retiring->setMute(true);
    if (m_retiringReplaced)
        dropRetiring();
}

void StandbyStage::dropRetiring()
{
    if (m_fadeOut) {
        m_fadeOut->stop();
        m_fadeOut->deleteLater();
        m_fadeOut = nullptr;
    }
    m_retiringReplaced = false;
    if (!m_retiring)
        return;
    PipelineHelper* helper = m_retiring;
    m_retiring = nullptr;
    delete helper;
    emit gone();
}
