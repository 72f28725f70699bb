/*
 * A timer calls step(), which turns the time since the start into a fraction between 0 and 1, and
 * apply() turns that fraction into a volume on the element. The constructor sets the starting
 * volume before the timer runs, and the last step stops the timer before it emits finished().
 */
#include "pipeline/soundramp.h"

#include <QLoggingCategory>

#include <algorithm>

// Defined with the other volume changes in pipelinehelper.cpp.
Q_DECLARE_LOGGING_CATEGORY(volumeStateLog)

SoundRamp::SoundRamp(GstElement* pipeline, Direction direction, int durationMs,
                     std::function<double()> level, QObject* parent)
    : QObject(parent), m_direction(direction), m_durationMs(std::max(1, durationMs)),
      m_level(std::move(level))
{
    if (pipeline)
        m_volume = binChild(pipeline, "volume");
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(stepIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &SoundRamp::step);
    // Emitted from here, finished() would come before the caller could connect to it.
    if (!m_volume) {
        QTimer::singleShot(0, this, &SoundRamp::finished);
        return;
    }
    // Read before apply(0), which for a fade out writes this same value back.
    if (m_direction == Direction::Down)
        g_object_get(m_volume.get(), "volume", &m_from, nullptr);
    apply(0);
    m_clock.start();
    m_timer.start();
}

SoundRamp::~SoundRamp() = default;

void SoundRamp::step()
{
    const double byTime = double(m_clock.elapsed()) / m_durationMs;
    // With a duration of 200 ms and a first tick at 150 ms, byTime is 0.75 but the fraction goes
    // only to 0.2.
    m_fraction = std::min({1.0, byTime, m_fraction + 1.0 / minimumSteps});
    apply(m_fraction);
    if (m_fraction >= 1.0) {
        m_timer.stop();
        emit finished();
    }
}

void SoundRamp::apply(double fraction)
{
    const double value = m_direction == Direction::Up
                             ? fraction * (m_level ? std::max(0.0, m_level()) : 1.0)
                             : (1.0 - fraction) * m_from;
    g_object_set(m_volume.get(), "volume", value, nullptr);
    if (!volumeStateLog().isDebugEnabled())
        return;
    // Read back, as every change of the element is in this category.
    gdouble now = 0;
    g_object_get(m_volume.get(), "volume", &now, nullptr);
    qCDebug(volumeStateLog).nospace()
        << "Volume ramp " << (m_direction == Direction::Up ? "up" : "down") << ": volume " << now;
}
