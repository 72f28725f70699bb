// A short fade of a pipeline's sound: moves the "volume" property of its element
// named "volume" from silence up to a level, or from where it stands down to
// silence, in small steps, so a switch between pipelines fades rather than clicks.
// It never touches the element's mute flag (a muted window stays silent through a
// fade in) nor anything the caller keeps about the window's sound; the level of a
// fade in is asked for at every step, so a change made meanwhile is followed.
//
// Threading: GUI thread only (a QTimer steps it). The volume element applies each
// new value on its streaming thread; GObject properties are locked there.
#pragma once

#include "pipeline/gstptr.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <gst/gst.h>

#include <functional>

class SoundRamp : public QObject
{
    Q_OBJECT
public:
    enum class Direction
    {
        Up,   // from 0 to level()
        Down, // from the element's volume now to 0
    };

    // Starts at once: a fade in sets the volume to 0 before it returns. Without a
    // "volume" element in pipeline it does nothing and finishes on the next turn
    // of the event loop.
    SoundRamp(GstElement* pipeline, Direction direction, int durationMs,
              std::function<double()> level = {}, QObject* parent = nullptr);
    ~SoundRamp() override;

    bool running() const { return m_timer.isActive(); }
    // Leaves the volume where it is; finished() does not come.
    void stop() { m_timer.stop(); }

    // However late the timer fires, one step goes at most this far, so a stalled
    // GUI thread still fades instead of jumping.
    static constexpr int minimumSteps = 5;
    static constexpr int stepIntervalMs = 10;

signals:
    // The volume has reached its end value.
    void finished();

private:
    void step();
    void apply(double fraction);

    GstElementPtr m_volume;
    Direction m_direction;
    int m_durationMs;
    std::function<double()> m_level;
    double m_from = 0;
    double m_fraction = 0;
    QElapsedTimer m_clock;
    QTimer m_timer;
};
