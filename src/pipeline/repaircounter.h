// Counts what a packet-repairing element did, from the RTP sequence numbers on its
// two sides: media packets that reached its input, packets that left it without
// having come in (rebuilt from parity: recovered), and the gaps in the input that
// nothing filled (unrecovered). Only the run since the first media packet counts:
// parity also rebuilds packets from before it, which nobody here lost. A rebuilt
// packet whose original arrives after all (its parity overtook it) was not lost
// either and leaves the recovered count again. A jump of more than a thousand
// numbers is a sender that started again, not a loss.
//
// Threading: the input probe runs on the media source's streaming thread, the
// output probe on whichever thread the element pushes from (the media's or a
// parity source's); the GUI thread reads the totals. One mutex guards all state.
#pragma once

#include "pipeline/gstptr.h"

#include <gst/gst.h>

#include <QtGlobal>

#include <bitset>
#include <mutex>
#include <vector>

class RepairCounter
{
public:
    // A media packet with this sequence number arrived at the element's input.
    void mediaArrived(guint16 sequence);
    // A packet with this sequence number left the element.
    void packetLeft(guint16 sequence);

    quint64 recovered() const;
    quint64 unrecovered() const;

    // Probes on element's "sink" (input) and "src" (output) pads; the counter must
    // outlive the element's streaming threads. False when a pad is missing.
    bool watch(GstElement* element);

private:
    // Removed when the counter goes; the pipeline is stopped before that.
    std::vector<ScopedPadProbe> m_probes;
    static constexpr qint64 restartJump = 1000;

    mutable std::mutex m_mutex;
    // Extended sequence number of sequence, taken as the one nearest the highest.
    qint64 extend(guint16 sequence) const;

    std::bitset<65536> m_seen;    // sequence numbers in or out, half a cycle back
    std::bitset<65536> m_rebuilt; // those of them that only came out
    bool m_started = false;
    qint64 m_first = 0;        // extended sequence number of the run's first input
    qint64 m_highest = 0;      // extended sequence number of the run's highest input
    quint64 m_earlierRuns = 0; // packets expected in runs before a restart
    quint64 m_received = 0;
    quint64 m_recovered = 0;
};
