// Lets a pipeline start before the window can take its picture. The video sink
// "glsink" and the GL elements right before it (the uploader) need the window's
// GL context, which a fresh video item only has after a scene-graph
// synchronisation; everything upstream of them (joining the group, receiving,
// buffering) does not. While held, those GL elements keep out of the pipeline's
// state changes and a blocking probe on the pad that feeds them stops the stream
// there, so the pipeline can play at once: the group is joined and the packets
// queue up. The probe stops the decoding thread at the stream's first event,
// before its first frame, so decoding itself waits. release() brings the GL elements up,
// the sink first, and lets the stream through. A hold dropped unreleased leaves
// the GL elements out: only for a pipeline on its way out.
//
// Threading: GUI thread. The probe blocks the streaming thread that feeds the
// uploader; it is removed on the GUI thread, which wakes that thread.
#pragma once

#include "pipeline/gstptr.h"

#include <gst/gst.h>

#include <vector>

class GlBranchHold
{
public:
    GlBranchHold() = default;
    GlBranchHold(GlBranchHold&&) = default;
    GlBranchHold& operator=(GlBranchHold&&) = default;

    // Holds the GL end of the pipeline; empty (holding nothing) when the pipeline
    // has no "glsink" fed by a plain chain of elements in the same bin.
    static GlBranchHold hold(GstElement* pipeline);

    bool isHolding() const { return !m_held.empty(); }
    // Whether this holds the GL end of that pipeline.
    bool holds(GstElement* pipeline) const;
    // The GL elements rejoin the pipeline's state, the pipeline's latency is taken
    // again with them in it, then the stream flows on.
    void release();

private:
    // "glsink" first, then each GL element upstream of it.
    std::vector<GstElementPtr> m_held;
    ScopedPadProbe m_block;
};
