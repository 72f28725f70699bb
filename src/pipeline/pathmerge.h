// The merge point of a protected (two-path) endpoint: the same RTP stream, with
// the same SSRC and sequence numbers, arrives on two network paths, and the first
// copy of each sequence number goes on while every later copy is dropped, before
// the jitter buffer or anything else that tracks senders sees the packets. A probe
// on each path's source decides (guard()), so the figures of each path are taken
// where they still mean something:
//   received  RTP packets of the stream that arrived on the path;
//   lost      packets the path's own sequence numbers say never came on it
//             (expected minus received, as RTCP counts it);
//   late      copies that came after the other path's (or an earlier) copy of the
//             same sequence number, and were dropped;
//   garbage   datagrams on the path's port that are not RTP version 2, or are of
//             another sender (SSRC) while the stream's is heard, dropped.
// The merged figures: the packets passed on, and those that neither path brought
// (by the passed sequence numbers). Recent sequence numbers are kept in a window of
// windowPackets; a copy older than the window, or older than the first number
// passed since the stream was taken up, is dropped as late, and a stream whose
// numbers jump back that far (a restarted sender) is taken up anew. One
// sender at a time passes, as on a one-path endpoint: the first heard, until it
// has been silent on both paths for half a second.
//
// Threading: the probes run on the two sources' streaming threads; figures() and
// lastHeardUs() on the GUI thread; everything is under one mutex. The object must
// outlive the pipeline's streaming (drop the probes after the pipeline is in NULL).
#pragma once

#include "pipeline/gstptr.h"

#include <QMutex>
#include <QtGlobal>

#include <array>
#include <vector>

#include <gst/gst.h>

class PathMerge
{
public:
    static constexpr int pathCount = 2;
    static constexpr int windowPackets = 8192;

    struct PathFigures
    {
        quint64 received = 0;
        quint64 lost = 0;
        quint64 late = 0;
        quint64 garbage = 0;
    };
    struct Figures
    {
        std::array<PathFigures, pathCount> paths;
        quint64 passed = 0;
        quint64 lost = 0;
    };

    enum class Verdict
    {
        Pass,
        Late,
        Garbage,
    };

    PathMerge();

    // The probe of path (0 or 1) on the "src" pad of element; empty without one.
    [[nodiscard]] ScopedPadProbe guard(GstElement* element, int path);
    // The decision on one datagram of path, arrived at nowUs (monotonic), with its
    // figures counted: what the probe does with each buffer.
    Verdict take(int path, const guint8* data, gsize size, gint64 nowUs);

    Figures figures() const;
    // When path last brought a packet of the stream (monotonic µs), 0 before any.
    gint64 lastHeardUs(int path) const;

private:
    // The sequence numbers of one path, or of the merged stream, since the current
    // sender was taken up: extended past their 16 bits.
    struct Sequence
    {
        bool started = false;
        qint64 first = 0;
        qint64 highest = 0;
        quint64 received = 0;
        quint64 lostBefore = 0; // of earlier senders
        qint64 extend(quint16 seq) const;
        void count(qint64 extended);
        quint64 lost() const;
        void restart();
    };

    bool seen(qint64 extended) const;
    void mark(qint64 extended);
    void advanceTo(qint64 extended);
    void takeUp(quint32 ssrc);

    mutable QMutex m_lock;
    bool m_locked = false;
    quint32 m_ssrc = 0;
    gint64 m_streamHeardUs = 0;
    std::array<Sequence, pathCount> m_pathSequences;
    std::array<PathFigures, pathCount> m_paths;
    std::array<gint64, pathCount> m_lastHeardUs{};
    Sequence m_merged;
    quint64 m_passed = 0;
    std::vector<quint64> m_window; // one bit per sequence number, by extended % window
    int m_stale = 0;               // copies older than the window since the last pass
};
