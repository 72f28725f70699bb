// Watches whether a pipeline's receiving sockets still get anything: counts the
// buffers leaving the "src" pads of its sources "udpvideo" and "udpaudio" (the two
// whose time-outs fail the stream over) and tells, when asked with the current
// time, how long the quietest of them has been silent since it last received.
// A source counts only from its first buffer on: a stream that is still starting
// up (joining, its sockets not yet fed) is not silent, and a stream without audio
// is not silent on its audio socket. The sources' own time-outs are left as they
// are; this only looks earlier.
//
// Threading: made, polled and destroyed on the GUI thread. The probes run on the
// sources' streaming threads, each the only writer of its own atomic counter; the
// GUI thread reads the counters. The counters outlive the probes: the holder
// removes the probes first, and a probe call still running then only writes to a
// counter that is shared with it.
#pragma once

#include "pipeline/gstptr.h"

#include <QtGlobal>

#include <atomic>
#include <memory>
#include <vector>

class StreamActivity
{
public:
    // Starts counting on pipeline's sources.
    explicit StreamActivity(GstElement* pipeline);

    // Takes in what arrived since the last call (as at nowMs) and answers how long
    // the quietest source that has received anything has received nothing since;
    // 0 while all of those flow and while none has received yet.
    qint64 silenceMs(qint64 nowMs);
    // Whether any buffer arrived at all since counting began.
    bool receivedAnything() const;
    // Whether there is any source to watch.
    bool watching() const { return !m_sources.empty(); }

private:
    struct Source
    {
        std::shared_ptr<std::atomic<quint64>> buffers;
        quint64 seen = 0;
        qint64 lastChangeMs = -1; // -1 until its first buffer was taken in
        ScopedPadProbe probe;
    };
    std::vector<Source> m_sources;
};
