/*
 * Polls the current stream's activity on a timer, reports its silence with each look, and keeps
 * the time of the last flow, which outlasts the activity object it came from.
 */
#include "manager/silencewatch.h"

#include "manager/standbypolicy.h"
#include "manager/streamactivity.h"

namespace {

// How often the current stream's silence is looked at: well under the shortest
// standby start (250 ms) and the hint's second.
constexpr int silenceCheckIntervalMs = 50;

} // namespace

SilenceWatch::SilenceWatch(QObject* parent) : QObject(parent)
{
    m_clock.start();
    m_timer.setInterval(silenceCheckIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &SilenceWatch::look);
}

SilenceWatch::~SilenceWatch() = default;

void SilenceWatch::watch(GstElement* pipeline)
{
    m_activity = std::make_unique<StreamActivity>(pipeline);
    if (m_activity->watching())
        m_timer.start();
}

void SilenceWatch::adopt(std::unique_ptr<StreamActivity> activity)
{
    m_activity = std::move(activity);
}

void SilenceWatch::forget()
{
    m_activity.reset();
}

bool SilenceWatch::hintDue(qint64 nowMs) const
{
    return m_lastFlowMs >= 0 && StandbyPolicy::showReconnecting(nowMs - m_lastFlowMs);
}

void SilenceWatch::look()
{
    if (!m_activity)
        return;
    const qint64 now = m_clock.elapsed();
    const qint64 silence = m_activity->silenceMs(now);
    // Dated back by the silence: at 12000 with 300 ms of silence, the last flow was at 11700.
    // Until a new stream receives something, the earlier stream's time stands, so the hint's wait
    // runs on across a switch.
    if (m_activity->receivedAnything())
        m_lastFlowMs = now - silence;
    emit looked(now, silence);
}
