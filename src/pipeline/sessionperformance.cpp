/*
 * A timer emits tick, on which the owner calls sample with its byte totals and hands the result to
 * write. Taking a sample changes nothing here and writes nothing, so one can also be taken between
 * ticks without adding a record.
 */
#include "pipeline/sessionperformance.h"

#include "logging/jsonlogger.h"

#include <QDateTime>

SessionPerformance::SessionPerformance(JsonLogger* jsonLogger, const QString& webinarId,
                                       QObject* parent)
    : QObject(parent), m_jsonLogger(jsonLogger), m_webinarId(webinarId), m_timer(this)
{
    // The clock first: a tick never finds fewer seconds than it stands for.
    m_sessionClock.start();
    connect(&m_timer, &QTimer::timeout, this, &SessionPerformance::tick);
    m_timer.start(tickIntervalMs);
}

PerformanceSample SessionPerformance::sample(GstElement* pipeline, quint64 audio0, quint64 audio1,
                                             quint64 video0, quint64 video1) const
{
    PerformanceSample sample;
    sample.localTime = QDateTime::currentDateTime();
    sample.userId = performanceUserId();
    sample.elapsedMs = m_sessionClock.elapsed();
    sample.webinarId = m_webinarId;
    sample.audio0 = audio0;
    sample.audio1 = audio1;
    sample.video0 = video0;
    sample.video1 = video1;
    if (pipeline) {
        GstState current = GST_STATE_VOID_PENDING;
        // The zero timeout makes this return at once; during a state change it gives the state
        // reached so far, not the target.
        gst_element_get_state(pipeline, &current, nullptr, 0);
        sample.sessionStatus = QString::fromLatin1(gst_element_state_get_name(current));
    } else {
        sample.sessionStatus = QString::fromLatin1(noPipelineStatus);
    }
    return sample;
}

void SessionPerformance::write(const PerformanceSample& sample) const
{
    // The logger is tested first, so without one the due check is not made either.
    if (!m_jsonLogger || !performanceRecordIsDue(sample))
        return;
    m_jsonLogger->write(buildPerformanceRecord(sample));
}
