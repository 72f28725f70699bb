// Looks at the current stream's silence: every 50 ms while the current pipeline's
// sources are watched, it tells how long the quietest of them has received
// nothing, on its own clock; and it remembers when a stream last flowed, for the
// "Reconnecting…" hint. The pipeline manager decides what the silence means.
//
// Threading: GUI thread only (its timer runs there; StreamActivity's probes count
// on the streaming threads).
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <gst/gst.h>

#include <memory>

class StreamActivity;

class SilenceWatch : public QObject
{
    Q_OBJECT
public:
    explicit SilenceWatch(QObject* parent = nullptr);
    ~SilenceWatch() override;

    // The watch's clock, in milliseconds.
    qint64 nowMs() const { return m_clock.elapsed(); }
    // Counts on pipeline's sources from now on, and looks while there are any.
    void watch(GstElement* pipeline);
    // Counts with activity (a promoted standby's) from now on.
    void adopt(std::unique_ptr<StreamActivity> activity);
    // Stops counting; call once the pipeline counted on is in NULL or gone.
    void forget();
    // Stops looking.
    void stop() { m_timer.stop(); }
    // Whether the hint is due at nowMs: a stream flowed, and not for a while.
    bool hintDue(qint64 nowMs) const;

signals:
    // The current stream has received nothing for silenceMs, as at nowMs.
    void looked(qint64 nowMs, qint64 silenceMs);

private:
    void look();

    QTimer m_timer;
    QElapsedTimer m_clock;
    std::unique_ptr<StreamActivity> m_activity; // of the current pipeline while it plays
    qint64 m_lastFlowMs = -1;                   // when a current stream last received; -1: never
};
